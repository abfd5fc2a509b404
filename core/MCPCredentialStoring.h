// A store of secret data items by account name. The helper's keychain store
// implements it; the client key store reaches the keychain only through it.
#pragma once

#include <optional>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane {

class MCPCredentialStoring {
 public:
  virtual ~MCPCredentialStoring() = default;

  // The item's data, or none when there is no item for the account. Throws
  // the store's own error on any other failure.
  virtual std::optional<Data> data(const std::string& account) = 0;
  // Afterwards the account's item holds the data (added or replaced). Throws.
  virtual void setData(const Data& data, const std::string& account) = 0;
  // Afterwards no item remains for the account; a missing item is no
  // failure. Throws.
  virtual void removeData(const std::string& account) = 0;
};

}  // namespace orvane
