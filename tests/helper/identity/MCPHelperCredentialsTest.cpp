/*
 * Tests the helper's credentials. The client identifier comes from hashing a joined text of the
 * code identity, and the display name is chosen from the bundle or the file name.
 * MCPHelperCredentials must resolve the parent identity and key once, cache only success, and sign
 * without blocking presentation. CredentialsFixture supplies a parent-identity function that
 * counts its calls and an in-memory item store, and rows can break and repair both.
 * expectedIdentifier recomputes the identifier independently with OpenSSL.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "IdentityTestSupport.h"
#include "helper/identity/KeychainClientKeyStoreError.h"
#include "helper/identity/MCPHelperCredentials.h"
#include "helper/identity/ParentProcessIdentityError.h"

namespace orvane {
namespace {

using testing::Bytes;

// Only a deadlock ever reaches it.
constexpr auto kBound = std::chrono::seconds(60);

// A signed code identity with team, signing and bundle identifiers and a code hash, used as the
// usual parent.
MCPCodeIdentity teamSigned() {
  return {"/Applications/Client.app/Contents/MacOS/Client",
          "com.example.client",
          "TEAM123456",
          "com.example.client.mcp",
          "c0de",
          true};
}

MCPCodeIdentity unsignedIdentity() {
  return {"/usr/local/bin/client", std::nullopt, std::nullopt, std::nullopt, "feed", false};
}

// The identifier is a fixed 14-character prefix followed by the 64 hex digits of SHA-256 over the
// UTF-8 bytes of the joined text.
std::string expectedIdentifier(const std::string& joined) {
  return "orvane-client-" +
         testing::sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
}

// A signed identity joins the signed marker, team, signing identifier and bundle identifier. An
// unsigned one joins the unsigned marker, path and code hash. A separator follows every element
// but the last, an absent element is empty, and fields outside the chosen set leave the hash
// unchanged.
TEST(MCPHelperCredentialsTest, ClientIdentifiersHashTheElementsThatIdentifyTheClient) {
  struct Row {
    const char* name;
    MCPCodeIdentity identity;
    std::string joined;
  };
  // Applies the change to a copy, so each row starts from an untouched base identity.
  auto with = [](MCPCodeIdentity identity, auto change) {
    change(identity);
    return identity;
  };
  const std::string us = "\x1f";  // the separator
  const std::string signedText = "signed" + us + "TEAM123456" + us + "com.example.client.mcp" + us;
  const std::string unsignedText = "unsigned" + us + "/usr/local/bin/client" + us;
  const std::vector<Row> rows = {
      {"team-signed", teamSigned(), signedText + "com.example.client"},
      {"team-signed: path and code hash don't count",
       with(teamSigned(), [](auto& i) { i.executablePath = "/elsewhere/Client", i.codeHash = "0ther"; }),
       signedText + "com.example.client"},
      {"team-signed without a bundle: empty last element",
       with(teamSigned(), [](auto& i) { i.bundleIdentifier.reset(); }), signedText},
      {"team-signed flag with absent identifiers", MCPCodeIdentity{"/x", {}, {}, {}, {}, true},
       "signed" + us + us + us},
      {"unsigned", unsignedIdentity(), unsignedText + "feed"},
      {"unsigned: signing and team identifiers don't count",
       with(unsignedIdentity(),
            [](auto& i) { i.teamIdentifier = "", i.signingIdentifier = "id", i.bundleIdentifier = "b"; }),
       unsignedText + "feed"},
      {"unsigned without a code hash: empty last element",
       with(unsignedIdentity(), [](auto& i) { i.codeHash.reset(); }), unsignedText},
      {"unsigned with another code hash", with(unsignedIdentity(), [](auto& i) { i.codeHash = "beef"; }),
       unsignedText + "beef"},
      {"non-ASCII path hashed as UTF-8",
       with(unsignedIdentity(), [](auto& i) { i.executablePath = "/Programme/\xc3\xa9"; }),
       "unsigned" + us + "/Programme/\xc3\xa9" + us + "feed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string identifier = MCPHelperCredentials::clientIdentifier(row.identity);
    EXPECT_EQ(identifier, expectedIdentifier(row.joined));
    // 14 prefix characters plus 64 hex digits of a 32-byte digest.
    ASSERT_EQ(identifier.size(), 14u + 64u);
    // Everything after the prefix must be lowercase hex.
    EXPECT_EQ(identifier.find_first_not_of("0123456789abcdef", 14), std::string::npos);
  }
}

// A present, non-empty bundle identifier wins; otherwise the last path component is used. With
// neither, a fixed fallback is used, and an empty path and "/" both count as having no file name.
TEST(MCPHelperCredentialsTest, DisplayNamesPreferTheBundleThenTheFileName) {
  struct Row {
    std::optional<std::string> bundle;
    std::string path;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"com.example.client", "/usr/bin/client", "com.example.client"},
      {"", "/usr/bin/client", "client"},
      {std::nullopt, "/usr/bin/client", "client"},
      {std::nullopt, "client", "client"},
      {std::nullopt, "", "Local MCP client"},
      {std::nullopt, "/", "Local MCP client"},
      {"", "", "Local MCP client"},
  };
  for (const Row& row : rows) {
    MCPCodeIdentity identity{row.path, row.bundle, {}, {}, {}, false};
    EXPECT_EQ(MCPHelperCredentials::displayName(identity), row.expected) << '"' << row.path << '"';
  }
}

// Credentials over an in-memory store and a parent identity that counts its calls.
struct CredentialsFixture {
  std::shared_ptr<testing::InMemoryCredentialStore> items = std::make_shared<testing::InMemoryCredentialStore>();
  std::atomic<int> parentCalls = 0;
  std::function<MCPCodeIdentity()> parent = [] { return teamSigned(); };
  // The comma expression counts each call before delegating to parent, which rows may swap out.
  // credentials is declared last, so the members its lambdas use already exist.
  MCPHelperCredentials credentials{[this] { return ++parentCalls, parent(); }, [this] { return items; },
                                   std::make_shared<testing::InProcessCreationLock>()};
};

// Two presentations and a signature call the parent identity once and write the key once, so the
// first resolution is reused.
TEST(MCPHelperCredentialsTest, ResolvesOnceAndPresentsTheClientWithItsKey) {
  CredentialsFixture fixture;
  const MCPAuthenticationPresentation presentation = fixture.credentials.authenticationPresentation();
  EXPECT_EQ(presentation.clientIdentifier, MCPHelperCredentials::clientIdentifier(teamSigned()));
  EXPECT_EQ(presentation.displayName, "com.example.client");
  EXPECT_EQ(presentation.codeIdentity, teamSigned());
  ASSERT_EQ(presentation.publicKey.size(), 65u);
  // The key item's account is built from the client identifier that is presented.
  EXPECT_TRUE(fixture.items->items().contains("p256-signing-key." + presentation.clientIdentifier));

  EXPECT_EQ(fixture.credentials.authenticationPresentation(), presentation);
  const Bytes transcript = {'c', 'h', 'a', 'l'};
  EXPECT_TRUE(
      testing::isValidP256Signature(presentation.publicKey, fixture.credentials.signature(transcript), transcript));
  EXPECT_EQ(fixture.parentCalls, 1);
  EXPECT_EQ(fixture.items->writeCount(), 1);
}

// Signing before any presentation must resolve the identity and create the key itself. The key
// presented afterwards verifies that signature.
TEST(MCPHelperCredentialsTest, ASignatureFirstResolvesAndCreatesTheKey) {
  CredentialsFixture fixture;
  const Bytes transcript = {};
  const Data signature = fixture.credentials.signature(transcript);
  EXPECT_EQ(fixture.items->items().size(), 1u);
  const MCPAuthenticationPresentation presentation = fixture.credentials.authenticationPresentation();
  EXPECT_TRUE(testing::isValidP256Signature(presentation.publicKey, signature, transcript));
  EXPECT_EQ(fixture.parentCalls, 1);
}

// Each row breaks one stage, calls both entry points, then repairs it. Both failures reach the
// parent, giving two calls. After the repair, one resolution succeeds and the next call reuses it,
// giving three calls in all.
TEST(MCPHelperCredentialsTest, OnlySuccessIsCached) {
  struct Row {
    const char* name;
    std::function<void(CredentialsFixture&)> breakIt;
    std::function<void(CredentialsFixture&)> repair;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"parent identity fails",
       [](CredentialsFixture& f) {
         f.parent = []() -> MCPCodeIdentity { throw ParentProcessIdentityError::executablePathUnavailable(); };
       },
       [](CredentialsFixture& f) { f.parent = [] { return teamSigned(); }; }, "executablePathUnavailable"},
      {"keychain read fails",
       [](CredentialsFixture& f) { f.items->failReads([] { throw KeychainClientKeyStoreError::keychain(-25308); }); },
       [](CredentialsFixture& f) { f.items->failReads({}); }, "keychain(-25308)"},
      {"keychain add fails",
       [](CredentialsFixture& f) { f.items->failWrites([] { throw KeychainClientKeyStoreError::keychain(-25291); }); },
       [](CredentialsFixture& f) { f.items->failWrites({}); }, "keychain(-25291)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CredentialsFixture fixture;
    row.breakIt(fixture);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { fixture.credentials.authenticationPresentation(); }, [&] { fixture.credentials.signature({1}); }}) {
      try {
        call();
        ADD_FAILURE() << "resolved";
      } catch (const std::exception& error) {
        // The failing stage's error text reaches the caller unchanged through the credentials.
        EXPECT_EQ(std::string(error.what()), row.error);
      }
    }
    EXPECT_EQ(fixture.parentCalls, 2) << "each failed call starts again";
    row.repair(fixture);
    EXPECT_EQ(fixture.credentials.authenticationPresentation().codeIdentity, teamSigned());
    fixture.credentials.authenticationPresentation();
    EXPECT_EQ(fixture.parentCalls, 3);
  }
}

// Signing holds only the key store's lock, so a signature that waits on the
// keychain never keeps the presentation from being read.
TEST(MCPHelperCredentialsTest, ASignatureInProgressDoesNotHoldTheCredentialsLock) {
  CredentialsFixture fixture;
  // Resolving first caches the presentation, so the later presenting call needs no keychain read.
  fixture.credentials.authenticationPresentation();

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // The hook signals the first read once, then holds every read until release is set. once is
  // shared through a pointer so copies of the lambda still signal only once, and kBound limits the
  // wait.
  fixture.items->onRead([&entered, released, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] { entered.set_value(); });
    released.wait_for(kBound);
  });
  auto signing = std::async(std::launch::async, [&] { return fixture.credentials.signature({1}); });
  // Confirms the signature is blocked inside a keychain read before presenting starts.
  ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);

  auto presenting = std::async(std::launch::async, [&] { return fixture.credentials.authenticationPresentation(); });
  // Presenting must finish while signing is still blocked; if signing held the credentials lock,
  // this would wait out kBound and fail.
  EXPECT_EQ(presenting.wait_for(kBound), std::future_status::ready);
  // Released only after the check, so signing then completes and yields a DER signature beginning
  // 0x30.
  release.set_value();
  EXPECT_EQ(signing.get().front(), 0x30);
  presenting.get();
}

}  // namespace
}  // namespace orvane
