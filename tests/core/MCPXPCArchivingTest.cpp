// The app link's message classes on the IPC layer's keyed archives: each
// travels under its own class name and comes back equal; archives that lack a
// field, mistype one or come under another class name are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/MCPXPCAppService.h"
#include "core/MCPXPCHelperCallback.h"
#include "core/MCPXPCInterfaces.h"
#include "platform/ipc/detail/Archive.h"

namespace orvane {
namespace {

using nlohmann::json;

// A fixed instant built from a seconds count; it serves as the deadline field, which must come
// back unchanged.
const Date kDeadline = Date(std::chrono::seconds(1'800'000'000));
// The byte sequence used for every data field, so equality after decoding shows the data travelled
// byte for byte.
const Data kBytes = {0x7b, 0x7d, 0x00, 0xff};

// The result is a JSON object with the class name under "$class" and each field under its own key;
// the refusal test reads and edits these keys directly.
json archive(const ipc::Value& value) {
  ipc::detail::ArchiveWriter writer;
  return writer.encode(value);
}

// Only T's class is admitted. A refused archive yields no value and so comes back as nullptr,
// which the refusal cases test with the ! operator.
template <class T>
std::shared_ptr<const T> decode(const json& archived) {
  ipc::detail::ArchiveReader reader({});
  const auto value = reader.decodeValue(archived, ipc::ValueClasses::of<T>());
  return value ? ipc::valueAs<T>(*value) : nullptr;
}

// Archives one message, checks the class name stored at the top, decodes the archive with only
// that class admitted, and compares the result with the original using the message's own equality.
template <class T>
void expectRoundTrip(const T& message) {
  SCOPED_TRACE(std::string(T::kClassName));
  const json archived = archive(std::make_shared<T>(message));
  EXPECT_EQ(archived.at("$class"), std::string(T::kClassName));
  const auto decoded = decode<T>(archived);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, message);
}

TEST(MCPXPCArchivingTest, EveryMessageClassComesBackEqualUnderItsOwnName) {
  expectRoundTrip(MCPXPCAuthenticationHello(1, "c0nnection", kBytes));
  expectRoundTrip(MCPXPCAuthenticationChallenge(1, "challenge", kBytes));
  expectRoundTrip(MCPXPCAuthenticationProof(1, "challenge", kBytes));
  // Both result shapes: trusted with the first optional filled, approval required with the second;
  // each absent optional must come back absent.
  expectRoundTrip(MCPXPCAuthenticationResult(1, MCPXPCAuthenticationState::trusted, kBytes, std::nullopt));
  expectRoundTrip(MCPXPCAuthenticationResult(1, MCPXPCAuthenticationState::approvalRequired, std::nullopt, kBytes));
  expectRoundTrip(MCPXPCRequest(1, "request", "orvane_get_status", kBytes, kDeadline));
  expectRoundTrip(MCPXPCResponse(1, kBytes, std::nullopt));
  expectRoundTrip(MCPXPCResponse(1, kBytes, MCPXPCError("APP_BUSY", "Busy.", true)));
  // A response with neither member still archives and returns equal; whether it is acceptable is
  // decided by validation, not by the archive.
  expectRoundTrip(MCPXPCResponse(1, std::nullopt, std::nullopt));
  expectRoundTrip(MCPXPCError("CLIENT_REVOKED", "", false));
  expectRoundTrip(MCPXPCSubscription(1, "subscription", "orvane://status", kDeadline));
  expectRoundTrip(MCPXPCCancellation(1, "request"));
  expectRoundTrip(MCPXPCEvent(1, "subscription", kBytes));
  expectRoundTrip(MCPXPCClose(1, MCPXPCCloseReason::clientRevoked, "Revoked."));
  expectRoundTrip(MCPXPCClose(1, MCPXPCCloseReason::normal, std::nullopt));
  // A schema version or reason that no case names still travels: refusing it
  // is the codec's decision, with its own error.
  expectRoundTrip(MCPXPCEvent(2, "subscription", kBytes));
  // Reason 9 is past the six named reasons but fits the field's storage, so it travels; the
  // refusal test shows that 256 and -1 do not.
  expectRoundTrip(MCPXPCClose(1, static_cast<MCPXPCCloseReason>(9), std::nullopt));
}

// Starts from valid archives and breaks one key at a time; every case must decode to nullptr.
TEST(MCPXPCArchivingTest, RefusesArchivesThatLackOrMistypeAField) {
  const json hello = archive(std::make_shared<MCPXPCAuthenticationHello>(1, "c", kBytes));
  const json response = archive(std::make_shared<MCPXPCResponse>(1, kBytes, MCPXPCError("A", "B", false)));
  const json close = archive(std::make_shared<MCPXPCClose>(1, MCPXPCCloseReason::normal, std::nullopt));
  const json request = archive(std::make_shared<MCPXPCRequest>(1, "r", "a", kBytes, kDeadline));
  // Takes the archive by value, so each case edits its own copy and the shared originals stay
  // intact for the other cases.
  auto without = [](json archived, const char* key) {
    archived.erase(key);
    return archived;
  };
  auto with = [](json archived, const char* key, json value) {
    archived[key] = std::move(value);
    return archived;
  };
  // Each case has a name for the trace and a check that returns true when the decoder refused the
  // edited archive.
  const struct {
    const char* name;
    std::function<bool()> refused;
  } cases[] = {
      {"hello without schemaVersion", [&] { return !decode<MCPXPCAuthenticationHello>(without(hello, "schemaVersion")); }},
      {"hello without presentation", [&] { return !decode<MCPXPCAuthenticationHello>(without(hello, "presentationJSON")); }},
      {"hello with text for bytes", [&] { return !decode<MCPXPCAuthenticationHello>(with(hello, "presentationJSON", "{}")); }},
      {"hello with a number for its identifier", [&] { return !decode<MCPXPCAuthenticationHello>(with(hello, "connectionIdentifier", 7)); }},
      {"request without deadline", [&] { return !decode<MCPXPCRequest>(without(request, "deadline")); }},
      {"response with text for its payload", [&] { return !decode<MCPXPCResponse>(with(response, "payloadJSON", "x")); }},
      {"response whose error lacks its flag",
       [&] { return !decode<MCPXPCResponse>(with(response, "error", without(response.at("error"), "retryable"))); }},
      {"response whose error is another class",
       [&] { return !decode<MCPXPCResponse>(with(response, "error", archive(std::make_shared<MCPXPCCancellation>(1, "r")))); }},
      {"close with a negative reason", [&] { return !decode<MCPXPCClose>(with(close, "reason", -1)); }},
      {"close with a reason beyond its storage", [&] { return !decode<MCPXPCClose>(with(close, "reason", 256)); }},
      {"a hello where a request is allowed", [&] { return !decode<MCPXPCRequest>(hello); }},
  };
  // Every case runs even after a failure, because EXPECT does not stop the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.refused());
  }
}

// The shape of one method in an interface: argument classes, and reply
// classes (each allowing none) or none for a one-way method.
struct Shape {
  std::vector<std::string> arguments;
  // Absent for a one-way method; an empty vector means a reply with no arguments, as
  // closed:withReply: has.
  std::optional<std::vector<std::string>> reply;
};

// Looks the selector up and compares arguments and reply slots position by position. Each position
// must admit exactly one class, arguments must not allow none, and every reply slot must allow
// none.
void expectShape(const ipc::Interface& interface, const std::string& selector, const Shape& shape) {
  SCOPED_TRACE(selector);
  const auto* method = interface.method(selector);
  ASSERT_NE(method, nullptr);
  ASSERT_EQ(method->arguments.size(), shape.arguments.size());
  for (std::size_t i = 0; i < shape.arguments.size(); ++i) {
    EXPECT_THAT(method->arguments[i].classNames, testing::ElementsAre(shape.arguments[i]));
    EXPECT_FALSE(method->arguments[i].allowsNone);
  }
  // Whether a reply exists must agree before its size is compared, so a one-way method is not
  // taken for one with an empty reply.
  ASSERT_EQ(method->reply.has_value(), shape.reply.has_value());
  if (!shape.reply) return;
  ASSERT_EQ(method->reply->size(), shape.reply->size());
  for (std::size_t i = 0; i < shape.reply->size(); ++i) {
    EXPECT_THAT((*method->reply)[i].classNames, testing::ElementsAre((*shape.reply)[i]));
    EXPECT_TRUE((*method->reply)[i].allowsNone);
  }
}

TEST(MCPXPCInterfacesTest, AppServiceAndHelperCallbackAdmitTheirMessageClasses) {
  const auto app = MCPXPCInterfaces::appService();
  // Pointer inequality: two calls give two distinct interface objects.
  EXPECT_NE(app, MCPXPCInterfaces::appService()) << "each call builds a fresh interface";
  EXPECT_EQ(app->protocolName(), "MCPXPCAppService");
  // The authentication methods reply with two slots, the next handshake message and an error, and
  // either may be empty.
  expectShape(*app, "beginAuthentication:withReply:",
              {{"MCPXPCAuthenticationHello"}, {{"MCPXPCAuthenticationChallenge", "MCPXPCError"}}});
  expectShape(*app, "completeAuthentication:withReply:",
              {{"MCPXPCAuthenticationProof"}, {{"MCPXPCAuthenticationResult", "MCPXPCError"}}});
  // perform: and subscribe: reply with a single response slot and have no separate error slot.
  expectShape(*app, "perform:withReply:", {{"MCPXPCRequest"}, {{"MCPXPCResponse"}}});
  expectShape(*app, "subscribe:withReply:", {{"MCPXPCSubscription"}, {{"MCPXPCResponse"}}});
  // cancel: and close: are one-way: they have no reply at all.
  expectShape(*app, "cancel:", {{"MCPXPCCancellation"}, std::nullopt});
  expectShape(*app, "close:", {{"MCPXPCClose"}, std::nullopt});
  // receive: belongs to the helper callback and must not be found on the app service.
  EXPECT_EQ(app->method("receive:"), nullptr);

  const auto callback = MCPXPCInterfaces::helperCallback();
  EXPECT_EQ(callback->protocolName(), "MCPXPCHelperCallback");
  expectShape(*callback, "receive:", {{"MCPXPCEvent"}, std::nullopt});
  // closed:withReply: has a reply with no arguments, which is not the same as having no reply.
  expectShape(*callback, "closed:withReply:", {{"MCPXPCClose"}, std::vector<std::string>{}});
  // The callback must not offer the app service's perform:withReply:.
  EXPECT_EQ(callback->method("perform:withReply:"), nullptr);
}

}  // namespace
}  // namespace orvane
