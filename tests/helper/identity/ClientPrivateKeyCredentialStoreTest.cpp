/*
 * Tests the client private key credential store against an in-memory keychain whose next calls can
 * be forced to return chosen statuses. ScriptedKeychain logs every call with its "service/account"
 * key, and for add and update also notes when the accessibility is afterFirstUnlockThisDeviceOnly.
 * The write test checks that setData tries add first and calls update only after a duplicate
 * status. The read and removal test checks which statuses become errors, that a missing item is
 * not an error, and that read bytes passed through zeroed memory.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/ClientPrivateKeyCredentialStore.h"
#include "helper/identity/KeychainClientKeyStoreError.h"
#include "platform/keychain/KeychainStatus.h"

namespace orvane {
namespace {

using Error = KeychainClientKeyStoreError;
using testing::Bytes;
using namespace keychain;

// A keychain in memory that behaves as the real one, except for the statuses
// a test scripts for its next calls (a locked keyring, a failing update).
class ScriptedKeychain final : public GenericPasswordKeychain {
 public:
  // Tests seed and inspect entries directly under the same "service/account" string that key()
  // builds.
  std::map<std::string, Bytes> items;   // by service + "/" + account
  // Each call pops one status before doing any work, so a forced call never touches items;
  // {statusDuplicateItem, statusInteractionNotAllowed} makes add report a duplicate and the
  // following update fail.
  std::deque<KeychainStatus> scripted;  // forced statuses of the next calls, in order
  std::vector<std::string> calls;       // "add", "copy", "update", "remove", with their attributes

  KeychainStatus add(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                     KeychainAccessibility accessibility) override {
    record("add", query, accessibility);
    if (auto status = forced()) return *status;
    // A real duplicate yields the same status a test can force, which is what leads the store on
    // to update.
    if (items.contains(key(query))) return statusDuplicateItem;
    items[key(query)] = Bytes(secret.begin(), secret.end());
    return statusSuccess;
  }
  KeychainStatus copyMatching(const GenericPasswordQuery& query, crypto::SecureBytes& secret,
                              std::pmr::memory_resource* resource) override {
    calls.push_back("copy " + key(query));
    if (auto status = forced()) return *status;
    const auto item = items.find(key(query));
    if (item == items.end()) return statusItemNotFound;
    // The copy is made in the caller's resource, so the fixture's InspectingResource sees every
    // buffer a read fills.
    secret = crypto::SecureBytes(item->second, resource);
    return statusSuccess;
  }
  KeychainStatus update(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                        KeychainAccessibility accessibility) override {
    record("update", query, accessibility);
    if (auto status = forced()) return *status;
    if (!items.contains(key(query))) return statusItemNotFound;
    items[key(query)] = Bytes(secret.begin(), secret.end());
    return statusSuccess;
  }
  KeychainStatus remove(const GenericPasswordQuery& query) override {
    calls.push_back("remove " + key(query));
    if (auto status = forced()) return *status;
    // erase returns how many entries went, so zero maps to statusItemNotFound.
    return items.erase(key(query)) ? statusSuccess : statusItemNotFound;
  }

 private:
  static std::string key(const GenericPasswordQuery& query) { return query.service + "/" + query.account; }
  void record(const char* call, const GenericPasswordQuery& query, KeychainAccessibility accessibility) {
    calls.push_back(std::string(call) + " " + key(query) +
                    (accessibility == KeychainAccessibility::afterFirstUnlockThisDeviceOnly ? " thisDeviceOnly" : ""));
  }
  // An empty script returns nullopt, letting the call fall through to the in-memory behaviour.
  std::optional<KeychainStatus> forced() {
    if (scripted.empty()) return std::nullopt;
    const KeychainStatus status = scripted.front();
    scripted.pop_front();
    return status;
  }
};

struct StoreFixture {
  std::shared_ptr<ScriptedKeychain> keychain = std::make_shared<ScriptedKeychain>();
  testing::InspectingResource memory;
  // Declared after keychain and memory so both exist when the store is built from them.
  ClientPrivateKeyCredentialStore store{"service", keychain, &memory};
};

// Only the store's error type is caught and turned into its what() text; any other exception
// escapes and fails the test.
template <typename Operation>
std::string outcomeOf(Operation operation) {
  try {
    operation();
    return "done";
  } catch (const Error& error) {
    return error.what();
  }
}

TEST(ClientPrivateKeyCredentialStoreTest, WritesAddAndUpdateOnlyAfterADuplicate) {
  struct Row {
    const char* name;
    bool existing;
    std::deque<KeychainStatus> scripted;
    std::string outcome;
    std::vector<std::string> calls;
    std::optional<Bytes> stored;
  };
  const std::string add = "add service/account thisDeviceOnly";
  const std::string update = "update service/account thisDeviceOnly";
  const Bytes newValue = {1, 2, 3}, oldValue = {9};
  // In "failed update after a duplicate" the item exists, add is forced to a duplicate, update is
  // forced to fail, so the error surfaces and oldValue is left stored.
  const std::vector<Row> rows = {
      {"new item", false, {}, "done", {add}, newValue},
      {"existing item is updated", true, {}, "done", {add, update}, newValue},
      {"failed update after a duplicate",
       true,
       {statusDuplicateItem, statusInteractionNotAllowed},
       "keychain(-25308)",
       {add, update},
       oldValue},
      {"failed add is not followed by an update", true, {statusNotAvailable}, "keychain(-25291)", {add}, oldValue},
      {"failed add of a new item", false, {statusInternalError}, "keychain(-26276)", {add}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StoreFixture fixture;
    if (row.existing) fixture.keychain->items["service/account"] = oldValue;
    fixture.keychain->scripted = row.scripted;
    EXPECT_EQ(outcomeOf([&] { fixture.store.setData(newValue, "account"); }), row.outcome);
    EXPECT_EQ(fixture.keychain->calls, row.calls);
    const auto item = fixture.keychain->items.find("service/account");
    // A missing item compares as nullopt, matching rows whose add never stored anything.
    EXPECT_EQ(item == fixture.keychain->items.end() ? std::nullopt : std::optional<Bytes>(item->second), row.stored);
  }
}

TEST(ClientPrivateKeyCredentialStoreTest, ReadsAndRemovalsAcceptOnlyTheirStatuses) {
  StoreFixture fixture;
  // An absent item reads as nullopt rather than an error.
  EXPECT_EQ(fixture.store.data("account"), std::nullopt);
  fixture.keychain->items["service/account"] = {0, 7, 0};
  EXPECT_EQ(fixture.store.data("account"), (Data{0, 7, 0}));
  for (KeychainStatus status : {statusInteractionNotAllowed, statusNotAvailable, statusInternalError}) {
    // One scripted status covers the single copy call that data() makes, so each status is tested
    // alone.
    fixture.keychain->scripted = {status};
    EXPECT_EQ(outcomeOf([&] { fixture.store.data("account"); }), Error::keychain(status).what());
  }

  // Removing an absent item succeeds, so statusItemNotFound is accepted on removal.
  EXPECT_EQ(outcomeOf([&] { fixture.store.removeData("missing"); }), "done");
  fixture.keychain->scripted = {statusInteractionNotAllowed};
  // The forced failure stops before erase, so the item survives and the unscripted retry below
  // removes it.
  EXPECT_EQ(outcomeOf([&] { fixture.store.removeData("account"); }), "keychain(-25308)");
  EXPECT_TRUE(fixture.keychain->items.contains("service/account"));
  EXPECT_EQ(outcomeOf([&] { fixture.store.removeData("account"); }), "done");
  EXPECT_FALSE(fixture.keychain->items.contains("service/account"));

  // What was read passed through memory that was zeroed before release.
  const std::vector<bool> released = fixture.memory.releasedZero();
  // An empty list would mean no read used the inspected memory, so the zeroing check below would
  // prove nothing.
  ASSERT_FALSE(released.empty());
  for (bool zero : released) EXPECT_TRUE(zero);
}

}  // namespace
}  // namespace orvane
