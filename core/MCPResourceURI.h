// The three resources of the MCP helper, by their URIs. Used by the resource
// list, the read dispatch and the capabilities document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/RawValueTable.h"

namespace orvane {

class MCPResourceURI {
 public:
  enum Case : std::uint8_t {
    status,
    capabilities,
    activity,
  };

  // Every case, in resource-list order.
  static const std::array<MCPResourceURI, 3> allCases;

  constexpr MCPResourceURI(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  // The case whose raw value equals the text exactly, or none.
  static constexpr std::optional<MCPResourceURI> fromRawValue(std::string_view rawValue) {
    return caseWithRawValue(kRawValues, rawValue);
  }
  // The resource's URI, such as "orvane://status".
  constexpr std::string_view rawValue() const { return rawValueOf(kRawValues, value_); }

 private:
  // Each case's raw value, every case once, in declaration order.
  static constexpr RawValueTable<Case, 3> kRawValues = {{
      {status, "orvane://status"},
      {capabilities, "orvane://capabilities"},
      {activity, "orvane://activity"},
  }};
  static_assert(listsCasesInOrder(kRawValues));

  Case value_;
};

inline constexpr std::array<MCPResourceURI, 3> MCPResourceURI::allCases = casesOf<MCPResourceURI>(kRawValues);

}  // namespace orvane
