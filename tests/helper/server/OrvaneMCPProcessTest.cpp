// Drives the built OrvaneMCP over pipes, as an MCP client does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/helper/server/HelperProcess.h"

namespace orvane::testing {
namespace {

using nlohmann::json;

std::string initializeRequest(int id, const std::string& version) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "initialize"},
              {"params",
               {{"protocolVersion", version},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "test-client"}, {"version", "1.0"}}}}}}
      .dump();
}

std::string request(int id, const std::string& method, json params = nullptr) {
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return message.dump();
}

std::string nextLine(HelperProcess& helper) {
  const auto line = helper.readLine();
  if (!line) throw std::runtime_error("the helper's output ended");
  return *line;
}

// Starts a helper and completes the initialisation exchange.
void initialize(HelperProcess& helper) {
  helper.send(initializeRequest(0, "2025-06-18"));
  ASSERT_EQ(json::parse(nextLine(helper))["id"], 0);
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// Ends the input and expects a clean exit with nothing more on either stream.
void expectCleanEnd(HelperProcess& helper) {
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(), 0);
  EXPECT_EQ(helper.readRemainingOutput(), "");
  EXPECT_EQ(helper.readErrorOutput(), "");
}

const std::string kSetLanguageTool =
    R"({"description":"Change the Orvane interface language.","inputSchema":{"additionalProperties":false,"properties":{"language":{"enum":["system","ru","en","de","fr","zh-Hans","ja","ko","es"],"type":"string"},"requestId":{"maxLength":128,"minLength":1,"type":"string"}},"required":["language"],"type":"object"},"name":"orvane_set_language"})";
const std::string kStatusSchema =
    R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},"name":"orvane_get_status")";

TEST(OrvaneMCPProcessTest, EmptyInputExitsZeroWithBothStreamsEmpty) {
  HelperProcess helper;
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, ServerThatCannotStartWritesOneLineAndExitsOne) {
  for (const auto& options : {HelperProcess::Options{.closeStandardInput = true},
                              HelperProcess::Options{.closeStandardOutput = true}}) {
    HelperProcess helper(options);
    helper.closeInput();
    EXPECT_EQ(helper.waitForExit(), 1);
    const std::string error = helper.readErrorOutput();
    EXPECT_TRUE(error.starts_with("OrvaneMCP: ")) << error;
    EXPECT_GT(error.size(), std::string("OrvaneMCP: \n").size()) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_EQ(helper.readRemainingOutput(), "");
  }
}

TEST(OrvaneMCPProcessTest, StrictInitialisation) {
  HelperProcess helper;
  helper.send(request(1, "ping"));
  EXPECT_EQ(nextLine(helper), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  helper.send(request(2, "tools/list"));
  EXPECT_EQ(nextLine(helper),
            R"({"error":{"code":-32600,"data":{"detail":"Server is not initialized"},)"
            R"("message":"Invalid Request: Server is not initialized"},"id":2,"jsonrpc":"2.0"})");

  // Initialised as soon as "initialize" is handled, without waiting for
  // "notifications/initialized".
  helper.send(initializeRequest(3, "2025-11-25"));
  EXPECT_EQ(json::parse(nextLine(helper))["result"]["protocolVersion"], "2025-11-25");
  helper.send(request(4, "tools/list"));
  EXPECT_EQ(json::parse(nextLine(helper))["result"]["tools"].size(), 6u);

  helper.send(initializeRequest(5, "2025-11-25"));
  EXPECT_EQ(nextLine(helper),
            R"({"error":{"code":-32600,"data":{"detail":"Server is already initialized"},)"
            R"("message":"Invalid Request: Server is already initialized"},"id":5,"jsonrpc":"2.0"})");
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, InitializeAnswersTheServerAndNegotiatesTheVersion) {
  struct Row {
    std::string requested;
    std::string answered;
  };
  for (const Row& row : {Row{"2024-11-05", "2024-11-05"}, Row{"2025-03-26", "2025-03-26"},
                         Row{"2025-06-18", "2025-06-18"}, Row{"2099-01-01", "2025-11-25"},
                         Row{"", "2025-11-25"}}) {
    HelperProcess helper;
    helper.send(initializeRequest(7, row.requested));
    EXPECT_EQ(nextLine(helper),
              R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}},)"
              R"("instructions":"Control the running Orvane app. Orvane is never launched automatically.",)"
              R"("protocolVersion":")" + row.answered +
                  R"(","serverInfo":{"name":"OrvaneMCP","title":"Orvane","version":"2.0.2"}}})")
        << "requested \"" << row.requested << '"';
    expectCleanEnd(helper);
  }
}

TEST(OrvaneMCPProcessTest, ToolsListReturnsTheSixToolsInOnePage) {
  HelperProcess helper;
  initialize(helper);
  helper.send(request(1, "tools/list"));
  const std::string plain = nextLine(helper);
  helper.send(request(2, "tools/list", {{"cursor", "next-page"}}));
  const std::string withCursor = nextLine(helper);
  helper.send(request(3, "tools/list"));
  const std::string again = nextLine(helper);

  EXPECT_NE(plain.find(kSetLanguageTool), std::string::npos) << plain;
  EXPECT_NE(plain.find(kStatusSchema), std::string::npos) << plain;

  const json result = json::parse(plain)["result"];
  EXPECT_EQ(result.size(), 1u) << "no nextCursor, no _meta: " << result.dump();
  std::vector<std::string> names;
  for (const json& tool : result["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool.size(), 3u) << "only description, inputSchema and name: " << tool.dump();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"orvane_get_status", "orvane_set_session",
                                             "orvane_stop_session", "orvane_set_battery_threshold",
                                             "orvane_set_launch_at_login", "orvane_set_language"}));
  EXPECT_EQ(json::parse(withCursor)["result"], result);
  EXPECT_EQ(json::parse(again)["result"], result);
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, BadInputAndUnknownMethodsGetTheirExactErrorsAndServingGoesOn) {
  struct Row {
    std::string input;
    std::string answer;
  };
  const Row rows[] = {
      {"this is not json",
       R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":)",
       R"({"error":{"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"},"id":null,"jsonrpc":"2.0"})"},
      {request(11, "prompts/list"),
       R"({"error":{"code":-32601,"data":{"detail":"Unknown method: prompts/list"},"message":"Method not found: Unknown method: prompts/list"},"id":11,"jsonrpc":"2.0"})"},
      {request(12, "logging/setLevel", {{"level", "debug"}}),
       R"({"error":{"code":-32601,"data":{"detail":"Unknown method: logging/setLevel"},"message":"Method not found: Unknown method: logging/setLevel"},"id":12,"jsonrpc":"2.0"})"},
  };
  HelperProcess helper;
  initialize(helper);
  for (const Row& row : rows) {
    helper.send(row.input);
    EXPECT_EQ(nextLine(helper), row.answer) << row.input;
  }
  helper.send(request(13, "ping"));
  EXPECT_EQ(nextLine(helper), R"({"id":13,"jsonrpc":"2.0","result":{}})");
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, CancellingARequestThatIsNotInFlightWritesNothing) {
  HelperProcess helper;
  initialize(helper);
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":21}})");
  helper.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"x","reason":"gone"}})");
  helper.send(request(22, "ping"));
  EXPECT_EQ(nextLine(helper), R"({"id":22,"jsonrpc":"2.0","result":{}})");
  expectCleanEnd(helper);
}

TEST(OrvaneMCPProcessTest, ManyRequestsInFlightEachGetTheirOwnWholeLine) {
  HelperProcess helper;
  initialize(helper);
  helper.send(request(1, "tools/list"));
  const json toolsResult = json::parse(nextLine(helper))["result"];

  constexpr int kRequests = 400;
  std::string burst;
  for (int id = 100; id < 100 + kRequests; ++id) {
    burst += request(id, id % 2 == 0 ? "tools/list" : "ping") + "\n";
  }
  // Written from a second thread: the answers fill the output pipe long
  // before the requests are all written.
  bool writeFailed = false;
  std::jthread writer([&] {
    try {
      helper.write(burst);
    } catch (const std::exception&) {
      writeFailed = true;
    }
  });
  std::set<int> answered;
  try {
    for (int i = 0; i < kRequests; ++i) {
      const std::string line = nextLine(helper);
      const json answer = json::parse(line);  // throws when lines interleave
      const int id = answer.at("id");
      EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
      EXPECT_EQ(answer.at("result"), id % 2 == 0 ? toolsResult : json::object()) << line;
    }
  } catch (...) {
    ::kill(helper.pid(), SIGKILL);  // lets the writer's blocked write fail, so it can be joined
    throw;
  }
  writer.join();
  EXPECT_FALSE(writeFailed);
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(*answered.begin(), 100);
  EXPECT_EQ(*answered.rbegin(), 100 + kRequests - 1);
  expectCleanEnd(helper);
}

}  // namespace
}  // namespace orvane::testing
