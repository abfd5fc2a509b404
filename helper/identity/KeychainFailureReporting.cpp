/*
 * Wraps another credentials provider so that a key store error thrown by either of its two calls
 * is first written to the report function, prefixed "keychain: ", and then rethrown unchanged.
 * Results and every other exception pass straight through.
 */
#include "helper/identity/KeychainFailureReporting.h"

#include <string>
#include <utility>

#include "helper/identity/KeychainClientKeyStoreError.h"

namespace orvane {

namespace {

// Calls `step`; a key store error is reported, then rethrown as it was.
template <typename Step>
auto reportingKeychainFailure(const KeychainFailureReporting::Report& report, Step step) -> decltype(step()) {
  // The helper's return type follows the step's, so one helper serves both the presentation call
  // and the signature call.
  try {
    return step();
  } catch (const KeychainClientKeyStoreError& error) {
    report("keychain: " + error.cause());
    // A bare throw rethrows the original object, so callers still catch the exact
    // KeychainClientKeyStoreError rather than a copy.
    throw;
  }
}

}  // namespace

KeychainFailureReporting::KeychainFailureReporting(std::shared_ptr<MCPXPCClientCredentialProviding> credentials,
                                                   Report report)
    : credentials_(std::move(credentials)), report_(std::move(report)) {}

MCPAuthenticationPresentation KeychainFailureReporting::authenticationPresentation() {
  return reportingKeychainFailure(report_, [&] { return credentials_->authenticationPresentation(); });
}

Data KeychainFailureReporting::signature(const Data& transcript) {
  return reportingKeychainFailure(report_, [&] { return credentials_->signature(transcript); });
}

}  // namespace orvane
