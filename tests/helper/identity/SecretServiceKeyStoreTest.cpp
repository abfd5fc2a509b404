/*
 * Tests the per-client key store kept in the desktop Secret Service: KeychainClientKeyStore
 * creates or loads a P-256 key for a client identifier through ClientPrivateKeyCredentialStore,
 * and UserKeyCreationLock keeps separate processes from creating competing keys. The fixture
 * checks first that a Secret Service answers and skips the test (or fails it, when one is
 * required). It also removes the item of every identifier it handed out. Several tests start the
 * probe program with "public-key" so that separate processes reach the same item, some of them at
 * the same time. Other tests check raw item writes, that key buffers are zeroed, the credentials
 * that wrap the store, and the error reported without a service.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/ClientPrivateKeyCredentialStore.h"
#include "helper/identity/KeychainClientKeyStore.h"
#include "helper/identity/MCPHelperCredentials.h"
#include "helper/identity/UserKeyCreationLock.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/support/Uuid.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SecretServiceRequirement.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::Bytes;

// Every item in these tests lives under this service name, which the key store itself uses.
const std::string kService(KeychainClientKeyStore::service);

// Each test uses client identifiers of its own and removes their items afterwards.
class SecretServiceKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::processRuntimeDirectory();  // where the key creation lock is, for this process and its probes
    // A lookup of a fixed account serves only as a reachability check: found and not found both
    // mean a service answered, and only statusNotAvailable leads to a skip.
    crypto::SecureBytes probe;
    if (keychain::SecretServiceKeychain().copyMatching({kService, "probe"}, probe, std::pmr::get_default_resource()) ==
        keychain::statusNotAvailable) {
      // When the test command requires a Secret Service, its absence is a failure rather than a
      // skip.
      if (testing::secretServiceRequired()) FAIL() << "No Secret Service is reachable under the test command.";
      GTEST_SKIP() << "No Secret Service is reachable; run the tests under scripts/with-keyring.sh.";
    }
  }
  // Removes the item of each recorded identifier, whether the test created it or not; removing an
  // absent item does not throw, as the replacement test shows.
  void TearDown() override {
    for (const std::string& identifier : identifiers_) {
      items_.removeData(KeychainClientKeyStore::privateKeyCredentialKey(identifier));
    }
  }
  std::string newIdentifier() {
    // A random UUID keeps tests and repeated runs from sharing items; emplace_back records it for
    // TearDown and returns the stored string.
    return identifiers_.emplace_back("test-client-" + support::Uuid::random().lowercaseString());
  }
  std::string account(const std::string& identifier) {
    // The account name under which the client's private-key item is stored.
    return KeychainClientKeyStore::privateKeyCredentialKey(identifier);
  }

  ClientPrivateKeyCredentialStore items_{kService};
  std::vector<std::string> identifiers_;
};

json probePublicKey(const std::string& identifier, const std::map<std::string, std::string>& environment = {}) {
  std::vector<std::string> entries;
  // The environment map is passed on to the probe as NAME=value entries.
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  const testing::ProgramResult result = testing::runProgram({ORVANE_TEST_PROBE, "public-key", identifier}, entries);
  // Empty output parses as an empty object, so a probe that printed nothing fails the test's
  // checks instead of throwing from the parser.
  return json::parse(result.out.empty() ? "{}" : result.out);
}

TEST_F(SecretServiceKeyStoreTest, TheFirstProcessCreatesTheKeyAndOthersUseTheSame) {
  const std::string identifier = newIdentifier();
  // The item does not exist before the first probe runs, so that probe must create it.
  EXPECT_EQ(items_.data(account(identifier)), std::nullopt);

  const json first = probePublicKey(identifier);
  ASSERT_TRUE(first.contains("publicKey")) << first;
  // 130 hex digits are 65 bytes, the size of an uncompressed P-256 public key.
  EXPECT_EQ(first["publicKey"].get<std::string>().size(), 130u);
  // A second process finds the stored item and reports the same key instead of making a new one.
  EXPECT_EQ(probePublicKey(identifier), first);

  KeychainClientKeyStore store(identifier);
  const Data publicKey = store.publicKey();
  EXPECT_EQ(testing::hex(publicKey), first["publicKey"]);
  const Bytes transcript = {'t', 'r', 'a', 'n', 's'};
  EXPECT_TRUE(testing::isValidP256Signature(publicKey, store.sign(transcript), transcript));
  // The stored item is 32 bytes, which is not the 65-byte public key.
  EXPECT_EQ(items_.data(account(identifier))->size(), 32u);
}

TEST_F(SecretServiceKeyStoreTest, WritingAnExistingItemReplacesIt) {
  const std::string name = account(newIdentifier());
  items_.setData({1, 2, 3}, name);
  // A raw add on an account that already exists reports statusDuplicateItem and leaves the old
  // bytes in place, whereas setData replaces them.
  EXPECT_EQ(keychain::SecretServiceKeychain().add({kService, name}, Bytes{4},
                                                  keychain::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
            keychain::statusDuplicateItem);
  EXPECT_EQ(items_.data(name), (Data{1, 2, 3}));
  items_.setData({7, 0, 7}, name);
  EXPECT_EQ(items_.data(name), (Data{7, 0, 7}));

  items_.removeData(name);
  EXPECT_EQ(items_.data(name), std::nullopt);
  EXPECT_NO_THROW(items_.removeData(name));
}

// As helpers of one client that start together on first use: every process
// presents the key that ends up stored.
TEST_F(SecretServiceKeyStoreTest, ProcessesStartedTogetherOnAFreshItemAgreeOnOneKey) {
  // Three rounds, each with a fresh identifier, give the six simultaneous probes several chances
  // to race on creating the item.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string identifier = newIdentifier();
    std::vector<std::unique_ptr<testing::ChildProcess>> probes;
    for (int i = 0; i < 6; ++i) {
      probes.push_back(std::make_unique<testing::ChildProcess>(
          testing::ChildOptions{.arguments = {ORVANE_TEST_PROBE, "public-key", identifier}}));
    }
    std::vector<std::string> reported;
    // A probe that ends without a line is recorded as "no output", so the comparison below fails
    // instead of the test stopping early.
    for (const auto& probe : probes) reported.push_back(probe->readLine().value_or("no output"));
    // The expected key is read only after every probe has reported, so it is the key that ended up
    // stored, and every process must have presented that key.
    const std::string expected =
        json{{"publicKey", testing::hex(KeychainClientKeyStore(identifier).publicKey())}}.dump();
    for (const std::string& line : reported) EXPECT_EQ(line, expected);
  }
}

TEST_F(SecretServiceKeyStoreTest, RawKeyBuffersAreZeroAfterEachOperation) {
  // Records for each block returned to it whether the block was all zeros.
  testing::InspectingResource readMemory;
  std::vector<bool> releasedZero;
  KeychainClientKeyStore store(
      std::make_shared<ClientPrivateKeyCredentialStore>(kService, std::make_shared<keychain::SecretServiceKeychain>(),
                                                        &readMemory),
      newIdentifier(), std::make_shared<UserKeyCreationLock>(), [&](std::span<const std::uint8_t> buffer) {
        // The store hands each raw key buffer to this callback when it is done with it, and the
        // test records whether the buffer was all zeros at that point.
        releasedZero.push_back(std::all_of(buffer.begin(), buffer.end(), [](auto byte) { return byte == 0; }));
      });
  store.publicKey();  // creates
  store.sign({1});    // loads
  // Across the creation and the load, three raw buffers reach the callback and one block of item
  // memory goes back to the resource, all of them zeroed.
  EXPECT_EQ(releasedZero, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(readMemory.releasedZero(), std::vector<bool>{true});
}

TEST_F(SecretServiceKeyStoreTest, CredentialsKeepTheClientsKeyInTheHelpersService) {
  const MCPCodeIdentity identity{
      "/usr/bin/client-" + support::Uuid::random().lowercaseString(), {}, {}, {}, "0a", false};
  const std::string identifier = MCPHelperCredentials::clientIdentifier(identity);
  // Recorded by hand because the identifier does not come from newIdentifier, so TearDown still
  // removes its item.
  identifiers_.push_back(identifier);
  MCPHelperCredentials credentials([&] { return identity; });
  const MCPAuthenticationPresentation presentation = credentials.authenticationPresentation();
  EXPECT_EQ(presentation.clientIdentifier, identifier);
  // A store opened directly under the same identifier reads the key the credentials presented, so
  // both use the same service and account.
  EXPECT_EQ(KeychainClientKeyStore(identifier).publicKey(), presentation.publicKey);
  EXPECT_EQ(items_.data(account(identifier))->size(), 32u);
}

TEST_F(SecretServiceKeyStoreTest, WithoutASecretServiceTheStatusPassesThrough) {
  // A bus address that names no socket makes the Secret Service unreachable; the keychain status
  // then appears unchanged inside the probe's error text.
  const json reported = probePublicKey(newIdentifier(), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(reported, (json{{"error", "keychain(-25291)"}}));
}

}  // namespace
}  // namespace orvane
