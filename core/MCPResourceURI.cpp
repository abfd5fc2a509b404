/*
 * Maps each resource to its URI text and back, searching the cases in resource-list order.
 */
#include "core/MCPResourceURI.h"

namespace orvane {

std::optional<MCPResourceURI> MCPResourceURI::fromRawValue(std::string_view rawValue) {
  for (MCPResourceURI uri : allCases) {
    if (uri.rawValue() == rawValue) return uri;
  }
  return std::nullopt;
}

std::string_view MCPResourceURI::rawValue() const {
  switch (value_) {
    case status: return "orvane://status";
    case capabilities: return "orvane://capabilities";
    case activity: return "orvane://activity";
  }
  // Reached only for a value no case names. An empty URI matches no case.
  return {};
}

}  // namespace orvane
