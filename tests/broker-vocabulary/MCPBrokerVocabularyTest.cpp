// Error codes, the error object's archive and the broker interface's admissions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "broker-vocabulary/MCPBrokerErrorCode.h"
#include "broker-vocabulary/MCPBrokerInterfaces.h"
#include "broker-vocabulary/MCPBrokerService.h"
#include "broker-vocabulary/MCPBrokerServiceProxy.h"
#include "broker-vocabulary/MCPBrokerXPCError.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ListenerEndpoint.h"
#include "platform/ipc/detail/Archive.h"

namespace orvane {
namespace {

using nlohmann::json;

// Covers each code, 0, one past the last, a negative value and both int64 extremes, so no value
// wraps onto a code.
TEST(MCPBrokerErrorCodeTest, RawValuesMapToCodesAndBack) {
  const struct {
    std::int64_t raw;
    std::optional<MCPBrokerErrorCode> code;
  } cases[] = {
      {1, MCPBrokerErrorCode::appNotRunning},
      {2, MCPBrokerErrorCode::unauthorized},
      {3, MCPBrokerErrorCode::registrationConflict},
      {4, MCPBrokerErrorCode::internalError},
      {0, std::nullopt},
      {5, std::nullopt},
      {-1, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(brokerErrorCode(c.raw), c.code);
    if (c.code) {
      // Valid codes round-trip: rawValue gives back the number they came from.
      EXPECT_EQ(rawValue(*c.code), c.raw);
    }
  }
  // The service name is pinned because client and peer both connect by it.
  EXPECT_EQ(MCPBrokerConstants::serviceName, "com.halvik.orvane.mcp-broker");
}

// Archives a value as a message would carry it.
json archive(const ipc::Value& value) {
  ipc::detail::ArchiveWriter writer;
  return writer.encode(value);
}

// Decodes an archive where a broker reply admits an error object.
std::optional<ipc::Value> decodeError(const json& archived) {
  ipc::detail::ArchiveReader reader({});
  // Returns empty when the archive is refused for the error class.
  return reader.decodeValue(archived, ipc::ValueClasses::optionalOf<MCPBrokerXPCError>());
}

TEST(MCPBrokerXPCErrorTest, ArchivesOnlyTheCodeAndDecodesEveryCode) {
  for (std::int64_t raw = 1; raw <= 4; ++raw) {
    SCOPED_TRACE(raw);
    const auto code = *brokerErrorCode(raw);
    const json archived = archive(std::make_shared<MCPBrokerXPCError>(code));
    // The archive holds exactly the class tag and the integer code, nothing else.
    EXPECT_EQ(archived, (json{{"$class", "MCPBrokerXPCError"}, {"code", raw}}));

    const auto decoded = decodeError(archived);
    ASSERT_TRUE(decoded.has_value());
    const auto error = ipc::valueAs<MCPBrokerXPCError>(*decoded);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), code);
  }
  EXPECT_TRUE(MCPBrokerXPCError::supportsSecureCoding());
}

TEST(MCPBrokerXPCErrorTest, RefusesArchivesWithoutAValidCode) {
  // Out-of-range, missing, string and floating codes are all refused; 3.0 shows the code must be
  // an integer, not merely equal to one.
  const json refused[] = {
      {{"$class", "MCPBrokerXPCError"}, {"code", 0}},
      {{"$class", "MCPBrokerXPCError"}, {"code", 7}},
      {{"$class", "MCPBrokerXPCError"}, {"code", -1}},
      {{"$class", "MCPBrokerXPCError"}},
      {{"$class", "MCPBrokerXPCError"}, {"code", "3"}},
      {{"$class", "MCPBrokerXPCError"}, {"code", 3.0}},
  };
  for (const auto& archived : refused) {
    SCOPED_TRACE(archived.dump());
    EXPECT_FALSE(decodeError(archived).has_value());
  }
}

TEST(MCPBrokerInterfacesTest, AdmitsOnlyEndpointsAndBrokerErrors) {
  const auto interface = MCPBrokerInterfaces::service();
  // Each call returns a new object, so interfaces compare unequal as pointers.
  EXPECT_NE(interface, MCPBrokerInterfaces::service()) << "each call builds a fresh interface";
  EXPECT_EQ(interface->protocolName(), "MCPBrokerService");

  const std::string endpoint(ipc::ListenerEndpoint::kClassName);
  const std::string error(MCPBrokerXPCError::kClassName);
  // Methods are looked up by their keyed selectors; the bare "currentAppEndpoint" without a colon
  // is not one.
  const auto* registerMethod = interface->method("registerAppEndpoint:withReply:");
  const auto* unregisterMethod = interface->method("unregisterAppEndpoint:");
  const auto* currentMethod = interface->method("currentAppEndpoint:");
  ASSERT_TRUE(registerMethod && unregisterMethod && currentMethod);
  EXPECT_EQ(interface->method("currentAppEndpoint"), nullptr);

  ASSERT_EQ(registerMethod->arguments.size(), 1u);
  EXPECT_THAT(registerMethod->arguments[0].classNames, testing::ElementsAre(endpoint));
  // Registration needs a real endpoint, while every reply slot below admits none, e.g. no error
  // when a call succeeds.
  EXPECT_FALSE(registerMethod->arguments[0].allowsNone);
  EXPECT_TRUE(unregisterMethod->arguments.empty());
  EXPECT_TRUE(currentMethod->arguments.empty());

  for (const auto* method : {registerMethod, unregisterMethod}) {
    ASSERT_TRUE(method->reply.has_value());
    ASSERT_EQ(method->reply->size(), 1u);
    EXPECT_THAT((*method->reply)[0].classNames, testing::ElementsAre(error));
    EXPECT_TRUE((*method->reply)[0].allowsNone);
  }
  ASSERT_TRUE(currentMethod->reply.has_value());
  ASSERT_EQ(currentMethod->reply->size(), 2u);
  EXPECT_THAT((*currentMethod->reply)[0].classNames, testing::ElementsAre(endpoint));
  EXPECT_THAT((*currentMethod->reply)[1].classNames, testing::ElementsAre(error));
  // Both slots of the current-endpoint reply may be absent, so each can be sent without the other.
  EXPECT_TRUE((*currentMethod->reply)[0].allowsNone && (*currentMethod->reply)[1].allowsNone);
}

TEST(MCPBrokerServiceProxyTest, OffersTheServiceOnlyOverItsInterface) {
  auto connection = ipc::Connection::create(std::string(MCPBrokerConstants::serviceName));
  // A proxy is offered only when the connection's remote interface is the broker's: none set and
  // another protocol both give null.
  EXPECT_EQ(MCPBrokerServiceProxy::from(connection->remoteObjectProxy({})), nullptr);
  connection->setRemoteObjectInterface(std::make_shared<ipc::Interface>("SomethingElse"));
  EXPECT_EQ(MCPBrokerServiceProxy::from(connection->remoteObjectProxy({})), nullptr);
  connection->setRemoteObjectInterface(MCPBrokerInterfaces::service());
  EXPECT_NE(MCPBrokerServiceProxy::from(connection->remoteObjectProxy({})), nullptr);
}

}  // namespace
}  // namespace orvane
