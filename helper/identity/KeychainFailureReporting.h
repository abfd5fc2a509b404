// Credentials that say why the keychain failed them: the cause goes to a
// diagnostics writer, the error on unchanged. The app link module makes one.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "helper/app-link/MCPXPCClientCredentialProviding.h"

namespace orvane {

// The XPC client answers any credentials failure as a protocol violation and
// drops the error; this writes "keychain: " and the error's cause first, once
// per failure, so that a locked or absent keyring is named somewhere a user
// can look. Other failures pass without a word. Any thread, as the wrapped ones.
class KeychainFailureReporting final : public MCPXPCClientCredentialProviding {
 public:
  // Takes one line without its line feed; must not throw.
  using Report = std::function<void(std::string_view)>;

  KeychainFailureReporting(std::shared_ptr<MCPXPCClientCredentialProviding> credentials, Report report);

  MCPAuthenticationPresentation authenticationPresentation() override;
  Data signature(const Data& transcript) override;

 private:
  const std::shared_ptr<MCPXPCClientCredentialProviding> credentials_;
  const Report report_;
};

}  // namespace orvane
