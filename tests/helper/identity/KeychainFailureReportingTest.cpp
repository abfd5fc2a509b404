/*
 * Tests the wrapper that reports keychain failures from a credential provider. FailingCredentials
 * throws one scripted exception from both steps. The wrapper must write exactly one explanatory
 * line for each keychain error, none for other errors or for success, and rethrow the very
 * exception object it caught.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helper/identity/KeychainClientKeyStoreError.h"
#include "helper/identity/KeychainFailureReporting.h"
#include "helper/identity/ParentProcessIdentityError.h"
#include "platform/keychain/KeychainStatus.h"

namespace orvane {
namespace {

// Credentials whose every step throws the given error, or succeeds without one.
class FailingCredentials final : public MCPXPCClientCredentialProviding {
 public:
  // A null exception_ptr makes both steps succeed with fixed values.
  explicit FailingCredentials(std::exception_ptr failure) : failure_(std::move(failure)) {}
  MCPAuthenticationPresentation authenticationPresentation() override {
    if (failure_) std::rethrow_exception(failure_);
    return {"orvane-client-1", "Client", Data(65, 4), {}};
  }
  Data signature(const Data&) override {
    if (failure_) std::rethrow_exception(failure_);
    return Data{0x30};
  }

 private:
  std::exception_ptr failure_;
};

TEST(KeychainFailureReportingTest, AKeychainFailureIsNamedOnceAndPassesOnUnchanged) {
  // Each case pairs an error with the one line expected for it. The lock cases differ by errno: a
  // timeout and a missing file give different advice. A non-keychain error or no error must
  // produce no line.
  const struct {
    const char* name;
    std::exception_ptr failure;
    const char* expectedLine;  // null: nothing is reported
  } cases[] = {
      {"locked", std::make_exception_ptr(KeychainClientKeyStoreError::keychain(keychain::statusInteractionNotAllowed)),
       "keychain: the keyring is locked; unlock it (logging in to the desktop session usually does) and try again"},
      {"no Secret Service", std::make_exception_ptr(KeychainClientKeyStoreError::keychain(keychain::statusNotAvailable)),
       "keychain: no Secret Service answered on the session bus (is a keyring such as gnome-keyring running in this "
       "login session?)"},
      {"another status", std::make_exception_ptr(KeychainClientKeyStoreError::keychain(keychain::statusInternalError)),
       "keychain: the Secret Service failed (status -26276)"},
      {"a damaged item", std::make_exception_ptr(KeychainClientKeyStoreError::invalidStoredPrivateKey()),
       "keychain: the keyring item of this MCP client's signing key (service \"com.halvik.orvane.mcp.client-key\") "
       "holds no valid key; remove the item to have a new key made, then approve the client again"},
      {"a stopped helper holds the key creation lock",
       std::make_exception_ptr(KeychainClientKeyStoreError::keyCreationLock(ETIMEDOUT)),
       "keychain: another OrvaneMCP of this user held the lock for creating client keys (orvane-client-keys.lock in "
       "the runtime directory) longer than making a key takes; end any stopped OrvaneMCP and try again"},
      {"no runtime directory", std::make_exception_ptr(KeychainClientKeyStoreError::keyCreationLock(ENOENT)),
       "keychain: the lock for creating client keys (orvane-client-keys.lock in the runtime directory, "
       "$XDG_RUNTIME_DIR or /run/user/<uid>) cannot be opened as a regular file of this user: No such file or "
       "directory"},
      {"not the keychain", std::make_exception_ptr(ParentProcessIdentityError::executablePathUnavailable()), nullptr},
      {"no failure", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // The callback appends every line it gets, so a repeated report would show up as two entries.
    KeychainFailureReporting credentials(std::make_shared<FailingCredentials>(c.failure),
                                         [&](std::string_view line) { lines.emplace_back(line); });
    const std::vector<std::function<void()>> steps = {[&] { credentials.authenticationPresentation(); },
                                                      [&] { credentials.signature(Data{1, 2}); }};
    for (const auto& step : steps) {
      // Cleared per step, so each step must report on its own, and exactly once.
      lines.clear();
      if (!c.failure) {
        EXPECT_NO_THROW(step());
      } else {
        // The very error, not a copy or another type.
        try {
          step();
          ADD_FAILURE() << "no error";
        } catch (...) {
          // Inside the handler, current_exception refers to the object being handled. It equals
          // c.failure only if the wrapper rethrew the stored exception itself.
          EXPECT_TRUE(std::current_exception() == c.failure);
        }
      }
      EXPECT_EQ(lines, c.expectedLine ? std::vector<std::string>{c.expectedLine} : std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace orvane
