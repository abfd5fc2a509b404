/*
 * Checks the JSON records. A trusted client and a pairing request must decode from bytes, and each
 * kind of bad input must raise MCPDecodingError with its case and key. Records nested past the
 * shared bound must be refused before they are built. An authentication presentation must encode
 * to compact JSON that keeps only its present optionals.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/MCPAuthenticationPresentation.h"
#include "core/MCPDecodingError.h"
#include "core/MCPPairingRequest.h"
#include "core/MCPTrustedClient.h"
#include "platform/support/BoundedJson.h"

namespace orvane {
namespace {

// Copies the characters byte for byte, so an embedded NUL stays in the input.
Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

TEST(RecordsTest, TrustedClientAndPairingRequestDecodeTheirMembers) {
  // The keys may come in any order and the extra "since" member is ignored; the constructor takes
  // the client identifier first, then the display name.
  EXPECT_EQ(MCPTrustedClient::decode(bytes(
                R"({"displayName":"Editor","clientIdentifier":"orvane-client-1","since":3})")),
            MCPTrustedClient("orvane-client-1", "Editor"));
  // Each of the three keys is filled; the check at the end of the next test shows
  // requestIdentifier is required.
  EXPECT_EQ(MCPPairingRequest::decode(bytes(
                R"({"requestIdentifier":"r","clientIdentifier":"c","displayName":"d"})")),
            MCPPairingRequest("r", "c", "d"));
  // Equality also compares the display name, not only the identifier.
  EXPECT_NE(MCPTrustedClient("a", "b"), MCPTrustedClient("a", "c"));
}

TEST(RecordsTest, UndecodableJsonIsRefusedWithItsReason) {
  using Case = MCPDecodingError::Case;
  struct Row {
    std::string json;
    Case kind;
    std::string key;
  };
  // Bad syntax, trailing text, text after a NUL, a top level that is not an object, and invalid
  // UTF-8 are all corrupted data with an empty key. A missing member, or one that is null or of
  // the wrong type, names its key.
  const Row rows[] = {
      {"", Case::dataCorrupted, ""},
      {"not json", Case::dataCorrupted, ""},
      {R"(["clientIdentifier","displayName"])", Case::dataCorrupted, ""},
      {"\"text\"", Case::dataCorrupted, ""},
      {"{\"clientIdentifier\":\"\xff\",\"displayName\":\"d\"}", Case::dataCorrupted, ""},
      {R"({"clientIdentifier":"c"} trailing)", Case::dataCorrupted, ""},
      {std::string(R"({"clientIdentifier":"c","displayName":"d"})") + '\0' + "garbage", Case::dataCorrupted, ""},
      {R"({"displayName":"d"})", Case::keyNotFound, "clientIdentifier"},
      {R"({"clientIdentifier":"c","displayName":null})", Case::typeMismatch, "displayName"},
      {R"({"clientIdentifier":7,"displayName":"d"})", Case::typeMismatch, "clientIdentifier"},
  };
  for (const Row& row : rows) {
    try {
      MCPTrustedClient::decode(bytes(row.json));
      ADD_FAILURE() << "decoded: " << row.json;
    } catch (const MCPDecodingError& error) {
      EXPECT_EQ(error.kind(), row.kind) << row.json;
      EXPECT_EQ(error.key(), row.key) << row.json;
    }
  }
  // Without requestIdentifier a pairing request is refused; only the error type is checked here.
  EXPECT_THROW(MCPPairingRequest::decode(bytes(R"({"clientIdentifier":"c","displayName":"d"})")),
               MCPDecodingError);
}

// A member nested so that the record reaches the bound decodes; one level
// more, or far more, is refused unbuilt as corrupted data.
TEST(RecordsTest, RecordsNestedPastTheJsonBoundAreCorrupted) {
  // Builds a record whose total depth is exactly depth: the record's own object plus depth - 1
  // nested arrays in the extra member.
  const auto withMember = [](int depth) {
    const int memberDepth = depth - 1;  // the record's own object is one level
    return bytes(R"({"clientIdentifier":"c","displayName":"d","extra":)" + std::string(memberDepth, '[') +
                 std::string(memberDepth, ']') + "}");
  };
  // At exactly the bound, the extra member is ignored and the record decodes equal to one built
  // directly.
  EXPECT_EQ(MCPTrustedClient::decode(withMember(support::maxJsonNestingDepth)), MCPTrustedClient("c", "d"));
  // One level past the bound and 100,000 levels both end in dataCorrupted.
  for (const int depth : {support::maxJsonNestingDepth + 1, 100'000}) {
    try {
      MCPTrustedClient::decode(withMember(depth));
      ADD_FAILURE() << "decoded at depth " << depth;
    } catch (const MCPDecodingError& error) {
      EXPECT_EQ(error.kind(), MCPDecodingError::Case::dataCorrupted) << depth;
    }
  }
}

TEST(RecordsTest, PresentationEncodesFieldNamesBase64KeyAndOnlyPresentOptionals) {
  MCPAuthenticationPresentation presentation{
      .clientIdentifier = "orvane-client-ab",
      .displayName = "Editor",
      .publicKey = {0x04, 0xfb, 0xff},
      .codeIdentity = {.executablePath = "/usr/bin/editor",
                       .bundleIdentifier = std::nullopt,
                       .teamIdentifier = "TEAM1",
                       .signingIdentifier = "",
                       .codeHash = "00ff",
                       .isTeamSigned = false}};
  const Data encoded = presentation.encodedJSON();
  const std::string text(encoded.begin(), encoded.end());
  // The encoder escapes each forward slash, so the raw text holds \/ where the path has /.
  EXPECT_NE(text.find(R"("executablePath":"\/usr\/bin\/editor")"), std::string::npos) << text;
  // No space anywhere: the output is compact.
  EXPECT_EQ(text.find(' '), std::string::npos) << text;

  // Parsed back, the key is base64 text, bundleIdentifier is absent because it was nullopt, and
  // the empty signingIdentifier is kept as an empty string.
  const nlohmann::json decoded = nlohmann::json::parse(text);
  EXPECT_EQ(decoded, nlohmann::json::parse(R"({
      "clientIdentifier": "orvane-client-ab", "displayName": "Editor", "publicKey": "BPv/",
      "codeIdentity": {"executablePath": "/usr/bin/editor", "teamIdentifier": "TEAM1",
                       "signingIdentifier": "", "codeHash": "00ff", "isTeamSigned": false}})"));
}

TEST(RecordsTest, PresentationWithInvalidUtf8CannotBeEncoded) {
  MCPAuthenticationPresentation presentation;
  // The display name ends in a byte that is not valid UTF-8 on its own, so encoding throws a json
  // exception instead of producing output.
  presentation.displayName = "bad \xc3";
  EXPECT_THROW(presentation.encodedJSON(), nlohmann::json::exception);
}

}  // namespace
}  // namespace orvane
