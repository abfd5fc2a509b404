/*
 * Tests the keychain-backed client key store over the in-memory credential store. The tests cover
 * identifier checks that come before any keychain read, creating a key on first use and loading it
 * later, rejecting stored values that are no key, and passing store errors through. They also
 * check that every raw-key buffer is zeroed and that stores racing to create a key agree on one.
 * KeyStoreFixture wires a store to shared items, a counting creation lock and a recorder of
 * released buffers. failureOf turns an outcome into text, so rows compare results as strings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/KeychainClientKeyStore.h"
#include "helper/identity/KeychainClientKeyStoreError.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using Error = KeychainClientKeyStoreError;
using testing::Bytes;

// Concatenates count copies of unit; a count of 0 or less gives an empty string.
std::string repeated(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// The key store over an in-memory item store, with the raw-key seam recording
// each buffer's size and whether it was all zero when released.
struct KeyStoreFixture {
  // One entry per buffer the store passes to the release callback: its byte count, and whether
  // every byte was zero at that moment.
  struct Released {
    std::size_t size;
    bool zero;
  };

  // Members are initialised in declaration order, so items, creationLock, account, releasedMutex
  // and released all exist before store is built. identifier is read for account first and moved
  // only afterwards, into store.
  explicit KeyStoreFixture(std::string identifier = "client")
      : items(std::make_shared<testing::InMemoryCredentialStore>()),
        creationLock(std::make_shared<testing::InProcessCreationLock>()),
        account(KeychainClientKeyStore::privateKeyCredentialKey(identifier)),
        store(items, std::move(identifier), creationLock, [this](std::span<const std::uint8_t> buffer) {
          // Tests that call one store from several threads can run this callback concurrently,
          // hence the lock.
          std::lock_guard guard(releasedMutex);
          released.push_back({buffer.size(), std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; })});
        }) {}

  std::vector<Released> takeReleased() {
    std::lock_guard guard(releasedMutex);
    // Hands back what was recorded so far and empties the list, so a test can discard the releases
    // made during its setup.
    return std::exchange(released, {});
  }

  std::shared_ptr<testing::InMemoryCredentialStore> items;
  std::shared_ptr<testing::InProcessCreationLock> creationLock;
  std::string account;
  std::mutex releasedMutex;  // guards released
  std::vector<Released> released;
  // Declared last, so it is built after the members its release callback uses and destroyed before
  // them.
  KeychainClientKeyStore store;
};

// A creation lock that another process holds past the wait.
class UnavailableCreationLock final : public KeyCreationLocking {
 public:
  // Always throws a timeout, so every key creation through this lock fails, while code that
  // doesn't need the lock is unaffected.
  void lock() override { throw Error::keyCreationLock(ETIMEDOUT); }
  // lock never succeeds, so any unlock means the store released a lock it never held; ADD_FAILURE
  // records that without throwing from a noexcept function.
  void unlock() noexcept override { ADD_FAILURE() << "unlocked without being held"; }
};

template <typename Operation>
std::string failureOf(Operation operation) {
  // Returns "success" if the call returns, or the what() text of a KeychainClientKeyStoreError;
  // exceptions of other types propagate to the test.
  try {
    operation();
    return "success";
  } catch (const Error& error) {
    return error.what();
  }
}

// Each row builds a fresh store. A rejected identifier must fail both calls with
// invalidClientIdentifier and read nothing. An accepted one must create exactly one item, named
// from the identifier as given. Per the row names, the 256 limit counts user-perceived characters:
// a letter with its accent, a multi-scalar flag or family, or a carriage return and line feed pair
// each count as one.
TEST(KeychainClientKeyStoreTest, IdentifiersAreCheckedInUserPerceivedCharactersBeforeTheKeychain) {
  struct Row {
    const char* name;
    std::string identifier;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"empty", "", false},
      {"blanks, tabs and newlines", " \t\r\n \x0b\x0c", false},
      {"next line, ideographic space, line and paragraph separators", "\xc2\x85\xe3\x80\x80\xe2\x80\xa8\xe2\x80\xa9",
       false},
      {"blanks around text are kept", "  client \n", true},
      {"256 letters", repeated("a", 256), true},
      {"257 letters", repeated("a", 257), false},
      {"256 letters with a combining accent each", repeated("e\xcc\x81", 256), true},
      {"257 letters with a combining accent each", repeated("e\xcc\x81", 257), false},
      {"256 flags of two scalars each", repeated("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 256), true},
      {"256 families of five scalars each",
       repeated("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 256), true},
      {"256 carriage return and line feed pairs after a letter", "x" + repeated("\r\n", 255), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KeyStoreFixture fixture(row.identifier);
    int reads = 0;
    // Counting reads shows that a rejected identifier fails before the item store is touched.
    fixture.items->onRead([&] { ++reads; });
    EXPECT_EQ(failureOf([&] { fixture.store.publicKey(); }), row.accepted ? "success" : "invalidClientIdentifier");
    EXPECT_EQ(failureOf([&] { fixture.store.sign({1, 2, 3}); }), row.accepted ? "success" : "invalidClientIdentifier");
    if (row.accepted) {
      ASSERT_EQ(fixture.items->items().size(), 1u);
      // The account is a fixed prefix plus the identifier unchanged, so the blanks around the text
      // stay in the name.
      EXPECT_EQ(fixture.items->items().begin()->first, "p256-signing-key." + row.identifier);
    } else {
      EXPECT_EQ(reads, 0);
      EXPECT_TRUE(fixture.items->items().empty());
    }
  }
}

// The public key is an uncompressed P-256 point of 65 bytes: the tag 0x04 plus two 32-byte
// coordinates. The stored item is the 32-byte private scalar.
TEST(KeychainClientKeyStoreTest, FirstUseCreatesTheKeyAndLaterUsesLoadIt) {
  KeyStoreFixture fixture;
  const Data publicKey = fixture.store.publicKey();
  ASSERT_EQ(publicKey.size(), 65u);
  EXPECT_EQ(publicKey[0], 0x04);
  ASSERT_EQ(fixture.items->items().size(), 1u);
  EXPECT_EQ(fixture.items->items().at(fixture.account).size(), 32u);
  EXPECT_EQ(fixture.items->writeCount(), 1);
  EXPECT_EQ(fixture.creationLock->takenCount(), 1);

  EXPECT_EQ(fixture.store.publicKey(), publicKey);
  // A second store over the same items and identifier finds the stored key, so it presents the
  // same public key and writes nothing.
  KeychainClientKeyStore another(fixture.items, "client", fixture.creationLock);
  EXPECT_EQ(another.publicKey(), publicKey);
  EXPECT_EQ(another.publicIdentity("Name"), (MCPClientPublicIdentity{"client", "Name", publicKey}));
  EXPECT_EQ(fixture.items->writeCount(), 1);

  // Signatures are over SHA-256 of the transcript as given, empty included.
  for (const Bytes& transcript : {Bytes{}, Bytes{'t', 'r'}, Bytes(1 << 20, 0x5a)}) {
    SCOPED_TRACE(transcript.size());
    const Data signature = fixture.store.sign(transcript);
    EXPECT_EQ(signature[0], 0x30) << "DER SEQUENCE";
    // Verified with OpenSSL directly, independently of the store's own crypto.
    EXPECT_TRUE(testing::isValidP256Signature(publicKey, signature, transcript));
    // Appending one zero byte must break verification, which shows the signature covers the whole
    // transcript.
    Bytes other = transcript;
    other.push_back(0);
    EXPECT_FALSE(testing::isValidP256Signature(publicKey, signature, other));
  }
  EXPECT_EQ(fixture.items->writeCount(), 1);
  // A key that is found is used without the creation lock.
  EXPECT_EQ(fixture.creationLock->takenCount(), 1);
}

// Each row seeds the account with a value the store must reject. The values are the wrong length,
// a zero scalar, or the value the test names the group order, which is outside the valid scalar
// range. Two attempts per call show the failure repeats rather than being repaired, the value
// stays exactly as stored, and nothing is written.
TEST(KeychainClientKeyStoreTest, StoredValuesThatAreNoKeyFailEveryTimeAndStayInPlace) {
  Bytes order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
  const std::vector<std::pair<const char*, Bytes>> rows = {
      {"empty", {}},
      {"31 bytes", Bytes(31, 0x11)},
      {"33 bytes", Bytes(33, 0x11)},
      {"zero scalar", Bytes(32, 0)},
      {"the group order", order},
  };
  for (const auto& [name, value] : rows) {
    SCOPED_TRACE(name);
    KeyStoreFixture fixture;
    fixture.items->put(fixture.account, value);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(failureOf([&] { fixture.store.publicKey(); }), "invalidStoredPrivateKey");
      EXPECT_EQ(failureOf([&] { fixture.store.sign({1}); }), "invalidStoredPrivateKey");
    }
    EXPECT_EQ(fixture.items->items().at(fixture.account), value);
    EXPECT_EQ(fixture.items->writeCount(), 0);
  }
}

// Errors from the item store reach the caller as thrown, keychain or not. After each scripted
// failure is cleared, the same store works again.
TEST(KeychainClientKeyStoreTest, StoreErrorsPassUnchangedAndAFailedAddStoresNothing) {
  KeyStoreFixture fixture;
  fixture.items->failReads([] { throw Error::keychain(-25308); });
  EXPECT_EQ(failureOf([&] { fixture.store.publicKey(); }), "keychain(-25308)");
  // A non-keychain exception isn't wrapped: EXPECT_THROW sees std::runtime_error itself.
  fixture.items->failReads([] { throw std::runtime_error("other store failure"); });
  EXPECT_THROW(fixture.store.sign({}), std::runtime_error);
  // An empty function clears the scripted failure, since the store only calls a callback that is
  // set.
  fixture.items->failReads({});

  fixture.items->failWrites([] { throw Error::keychain(-25291); });
  EXPECT_EQ(failureOf([&] { fixture.store.publicKey(); }), "keychain(-25291)");
  // A key is generated before the add, but a failed add leaves no item behind.
  EXPECT_TRUE(fixture.items->items().empty());
  fixture.items->failWrites({});

  // A creation lock that can't be had fails creating alone: nothing is
  // stored, and a key that is there is used without it.
  KeychainClientKeyStore unlockable(fixture.items, "client", std::make_shared<UnavailableCreationLock>());
  // With no key stored, creating is needed and the lock throws. Once the fixture's own store has
  // added a key, the same unlockable store answers with it, so a lookup never takes the lock.
  EXPECT_EQ(failureOf([&] { unlockable.publicKey(); }), "keyCreationLock(" + std::to_string(ETIMEDOUT) + ")");
  EXPECT_TRUE(fixture.items->items().empty());
  const Data stored = fixture.store.publicKey();
  EXPECT_EQ(unlockable.publicKey(), stored);

  // The store is usable after every failure.
  const Data publicKey = fixture.store.publicKey();
  EXPECT_EQ(fixture.store.publicKey(), publicKey);
}

// Each row arranges a state, discards the releases made while arranging, then acts. Every buffer
// released during the act must be all zero, and the sizes must match the row in order. Creating
// releases two 32-byte buffers and loading releases one. An invalid 33-byte value releases one of
// 33 bytes, and a failed add still releases both creation buffers.
TEST(KeychainClientKeyStoreTest, BuffersThatHeldTheRawKeyAreZeroAfterEveryOperation) {
  struct Row {
    const char* name;
    std::function<void(KeyStoreFixture&)> arrange;
    std::function<void(KeyStoreFixture&)> act;
    std::vector<std::size_t> sizes;  // of the released buffers
  };
  const auto publicKey = [](KeyStoreFixture& f) { failureOf([&] { f.store.publicKey(); }); };
  const auto sign = [](KeyStoreFixture& f) { failureOf([&] { f.store.sign({1, 2}); }); };
  const std::vector<Row> rows = {
      // A new key: its raw form and the copy handed to the store.
      {"create", [](KeyStoreFixture&) {}, publicKey, {32, 32}},
      {"load and sign", [](KeyStoreFixture& f) { f.store.publicKey(); }, sign, {32}},
      {"invalid stored value", [](KeyStoreFixture& f) { f.items->put(f.account, Bytes(33, 0x7f)); }, sign, {33}},
      {"failed add",
       [](KeyStoreFixture& f) { f.items->failWrites([] { throw Error::keychain(-25291); }); },
       publicKey,
       {32, 32}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KeyStoreFixture fixture;
    row.arrange(fixture);
    fixture.takeReleased();
    row.act(fixture);
    const auto released = fixture.takeReleased();
    // ASSERT ends the row on a count mismatch before the loop indexes row.sizes.
    ASSERT_EQ(released.size(), row.sizes.size());
    for (std::size_t i = 0; i < released.size(); ++i) {
      EXPECT_EQ(released[i].size, row.sizes[i]);
      EXPECT_TRUE(released[i].zero) << "buffer " << i;
    }
  }
}

// Two stores over the same items, as two helpers of one client that start
// together: both find no key before either has stored one.
TEST(KeychainClientKeyStoreTest, StoresThatBothFindNoKeyAgreeOnTheOneCreated) {
  const auto items = std::make_shared<testing::InMemoryCredentialStore>();
  const auto creationLock = std::make_shared<testing::InProcessCreationLock>();
  std::mutex mutex;  // guards reads
  std::condition_variable bothRead;
  int reads = 0;
  // Each of the first two reads waits until both reads have started, so both stores see no key
  // before either adds one. kWaitBound limits the wait so a store that reads only once can't hang
  // the test.
  items->onRead([&] {
    std::unique_lock guard(mutex);
    // Every read after the first two returns at once, so later lookups under the creation lock
    // aren't held.
    if (++reads > 2) return;
    bothRead.notify_all();
    bothRead.wait_for(guard, testing::kWaitBound, [&] { return reads >= 2; });
  });
  KeychainClientKeyStore first(items, "client", creationLock);
  KeychainClientKeyStore second(items, "client", creationLock);
  const Bytes transcript = {'t', 'r'};

  auto firstKey = std::async(std::launch::async, [&] { return first.publicKey(); });
  auto secondKey = std::async(std::launch::async, [&] { return second.publicKey(); });
  const Data presented[] = {testing::settled(std::move(firstKey)), testing::settled(std::move(secondKey))};
  EXPECT_EQ(presented[0], presented[1]);
  EXPECT_EQ(items->writeCount(), 1);
  // Both stores found no key, so each took the creation lock. With a single write and equal keys,
  // the second store, once it held the lock, used the key the first had stored.
  EXPECT_EQ(creationLock->takenCount(), 2);
  // Each signs with the key it presented.
  EXPECT_TRUE(testing::isValidP256Signature(presented[0], first.sign(transcript), transcript));
  EXPECT_TRUE(testing::isValidP256Signature(presented[1], second.sign(transcript), transcript));
}

// Eight threads make the first publicKey call on one store at the same time. All must get the same
// key, and only one write may happen; with no hook here, the overlap depends on scheduling.
TEST(KeychainClientKeyStoreTest, ConcurrentFirstUsesCreateOneKey) {
  KeyStoreFixture fixture;
  std::vector<std::future<Data>> keys;
  for (int i = 0; i < 8; ++i) keys.push_back(std::async(std::launch::async, [&] { return fixture.store.publicKey(); }));
  const Data first = keys.front().get();
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i].get(), first);
  EXPECT_EQ(fixture.items->writeCount(), 1);
}

}  // namespace
}  // namespace orvane
