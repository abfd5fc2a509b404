/*
 * Builds a decoding error's message once, at construction, from its case and member name.
 */
#include "core/MCPDecodingError.h"

namespace orvane {

// The body reads key_ because key has already been moved into it. what() hands out this stored
// text.
MCPDecodingError::MCPDecodingError(Case kind, std::string key) : kind_(kind), key_(std::move(key)) {
  switch (kind_) {
    case Case::dataCorrupted: description_ = "The data is not a JSON object."; break;
    case Case::keyNotFound: description_ = "The member \"" + key_ + "\" is missing."; break;
    case Case::typeMismatch: description_ = "The member \"" + key_ + "\" has the wrong type."; break;
  }
}

}  // namespace orvane
