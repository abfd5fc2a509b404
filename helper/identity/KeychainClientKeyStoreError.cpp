#include "helper/identity/KeychainClientKeyStoreError.h"

namespace orvane {

KeychainClientKeyStoreError::KeychainClientKeyStoreError(Case kind, std::int32_t status)
    : kind_(kind), status_(status) {
  switch (kind_) {
    case Case::keychain: description_ = "keychain(" + std::to_string(status_) + ")"; break;
    case Case::invalidClientIdentifier: description_ = "invalidClientIdentifier"; break;
    case Case::invalidStoredPrivateKey: description_ = "invalidStoredPrivateKey"; break;
  }
}

}  // namespace orvane
