// Errors, data values and records as they are written and read.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/Error.h"
#include "mcp/JsonRpc.h"
#include "mcp/Methods.h"
#include "mcp/Records.h"
#include "mcp/Value.h"

namespace orvane::mcp {
namespace {

// Encodes with the same JSON-RPC encoder the server writes with, so every expected string below
// has its output form, including object keys in sorted order.
std::string text(const Value& value) { return jsonrpc::encode(value); }

// Each row pairs a factory call with its numeric code and its encoded object. The message is the
// kind's label, then ": " and the detail when one is given, and "data.detail" appears only when a
// detail was passed. invalidParams("") keeps an empty detail, which differs from none: it still
// writes "data" and a message ending in ": ".
TEST(ErrorTest, CodeMessageAndObjectFollowTheKindAndDetail) {
  struct Case {
    Error error;
    int code;
    std::string object;
  };
  const std::vector<Case> cases = {
      {Error::parseError("Invalid message format"), -32700,
       R"({"code":-32700,"data":{"detail":"Invalid message format"},"message":"Parse error: Invalid JSON: Invalid message format"})"},
      {Error::parseError(), -32700, R"({"code":-32700,"message":"Parse error: Invalid JSON"})"},
      {Error::invalidRequest("Server is not initialized"), -32600,
       R"({"code":-32600,"data":{"detail":"Server is not initialized"},"message":"Invalid Request: Server is not initialized"})"},
      {Error::methodNotFound("Unknown method: x/y"), -32601,
       R"({"code":-32601,"data":{"detail":"Unknown method: x/y"},"message":"Method not found: Unknown method: x/y"})"},
      {Error::invalidParams(), -32602, R"({"code":-32602,"message":"Invalid params"})"},
      {Error::invalidParams(""), -32602, R"({"code":-32602,"data":{"detail":""},"message":"Invalid params: "})"},
      {Error::internalError("APP_BUSY: slow"), -32603,
       R"({"code":-32603,"data":{"detail":"APP_BUSY: slow"},"message":"Internal error: APP_BUSY: slow"})"},
  };
  for (const auto& row : cases) {
    // Prints the expected object on failure, so a failing row can be told apart from the others.
    SCOPED_TRACE(row.object);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(text(row.error.toJson()), row.object);
    // what() must give the same text as message(), so code that catches std::exception reports
    // what the client would read.
    EXPECT_EQ(std::string(row.error.what()), row.error.message());
  }
}

// Only a lowercase "data:" prefix at the very start, followed by a ";base64," marker and complete
// padding at the end, is read as a data value. For example, "SGk" has 3 characters, not a multiple
// of 4, and "S=Gk" has padding in the middle, so both are refused. Parameters such as
// ";charset=utf-8" stay part of the media type.
TEST(DataValueTest, ReadsOnlyBase64DataURLs) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // none: not a data value
    // none: the URL names no media type, as in "data:;base64,".
    std::optional<std::string> mediaType;
  };
  const std::vector<Case> cases = {
      {"data:text/plain;base64,SGk=", "Hi", "text/plain"},
      {"data:image/png;base64,AAEC", std::string("\x00\x01\x02", 3), "image/png"},
      {"data:text/plain;charset=utf-8;base64,SGk=", "Hi", "text/plain;charset=utf-8"},
      {"data:;base64,SGk=", "Hi", std::nullopt},
      {"data:;base64,", "", std::nullopt},
      {"data:text/plain,Hi", std::nullopt, std::nullopt},
      {"data:text/plain;base64,SGk", std::nullopt, std::nullopt},
      {"data:text/plain;base64,S=Gk", std::nullopt, std::nullopt},
      {"DATA:text/plain;base64,SGk=", std::nullopt, std::nullopt},
      {"see data:text/plain;base64,SGk=", std::nullopt, std::nullopt},
      {"data:", std::nullopt, std::nullopt},
      // Media types are remembered for the process's life: a long one (a
      // client could send megabytes) is not, and its text stays a string.
      {"data:" + std::string(255, 'a') + ";base64,SGk=", "Hi", std::string(255, 'a')},
      {"data:" + std::string(256, 'a') + ";base64,SGk=", std::nullopt, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const auto data = parseDataURL(row.text);
    // Asserting that both sides agree first means *row.bytes below is only read when the row
    // expects a data value.
    ASSERT_EQ(data.has_value(), row.bytes.has_value());
    if (!data) continue;
    // A data URL that parses becomes a binary Value, not a string.
    ASSERT_TRUE(data->is_binary());
    const auto& binary = data->get_binary();
    // Compares as std::string with explicit lengths, so the row "\x00\x01\x02" (length 3) is not
    // cut short at its first NUL.
    EXPECT_EQ(std::string(binary.begin(), binary.end()), *row.bytes);
    // Gives nullopt when the URL named no media type, even though writing such a value later names
    // text/plain (see the next test).
    EXPECT_EQ(dataMediaType(*data), row.mediaType);
  }
}

TEST(DataValueTest, WritesDataValuesAsDataURLs) {
  EXPECT_EQ(dataURL(makeDataValue({'H', 'i'}, "image/png")), "data:image/png;base64,SGk=");
  // The same 256-character bound holds when writing: an over-long media type throws rather than
  // being cut short.
  EXPECT_THROW(makeDataValue({'H', 'i'}, std::string(256, 'a')), std::length_error);
  // With no media type given, the URL is written with text/plain.
  EXPECT_EQ(dataURL(makeDataValue({'H', 'i'})), "data:text/plain;base64,SGk=");
  // No bytes give an empty payload after the comma, and a data value nested in an object is
  // written as a plain JSON string.
  EXPECT_EQ(text(Value{{"a", makeDataValue({}, "application/json")}}),
            R"({"a":"data:application/json;base64,"})");
}

// decodingDataURLs walks arrays and objects and replaces string values in data URL form. Object
// keys stay text even when they look like data URLs.
TEST(DataValueTest, DecodingReplacesNestedStringsButNotKeys) {
  const Value input = Value::parse(
      R"({"data:;base64,SGk=":["data:a/b;base64,SGk=",{"x":"data:;base64,SGk="}],"n":1,"s":"text"})");
  const Value decoded = decodingDataURLs(input);
  // The key is still present exactly as it was written.
  EXPECT_TRUE(decoded.contains("data:;base64,SGk="));
  EXPECT_EQ(decoded["data:;base64,SGk="][0], makeDataValue({'H', 'i'}, "a/b"));
  // A URL without a media type equals makeDataValue called with none.
  EXPECT_EQ(decoded["data:;base64,SGk="][1]["x"], makeDataValue({'H', 'i'}));
  // Numbers and strings that are not data URLs pass through unchanged.
  EXPECT_EQ(decoded["n"], 1);
  EXPECT_EQ(decoded["s"], "text");
}

// Sets every optional member of Tool, so one encoding checks how each of them is written.
// inputSchema is left at its default, which is written as {}.
Tool fullTool() {
  // Built member by member: g++ 12 warns falsely on a designated initialiser here.
  Tool tool;
  tool.name = "t";
  tool.title = "T";
  tool.description = "d";
  tool.annotations.readOnlyHint = true;
  // A hint that is set to false is still written, because being set differs from being unset.
  tool.annotations.openWorldHint = false;
  tool.outputSchema = Value{{"type", "object"}};
  tool.icons = std::vector<Icon>{{.src = "https://x/i.png", .mimeType = "image/png", .sizes = std::vector<std::string>{"48x48"}}};
  // meta is written under the key "_meta".
  tool.meta = Value{{"k", "v"}};
  return tool;
}

// Optional members that are unset are left out. inputSchema, and the arrays "tools" and "content",
// are written even when empty. The schema is parsed and then re-encoded, which is why its keys
// come out sorted in the expected text.
TEST(RecordsTest, WritesOnlyTheMembersThatAreSet) {
  const Value schema = Value::parse(
      R"({"type":"object","properties":{"language":{"type":"string","enum":["system","ru"]}},"required":["language"],"additionalProperties":false})");
  struct Case {
    const char* name;
    Value value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"tool with name, description and schema",
       Tool{.name = "orvane_set_language",
            .description = "Change the Orvane interface language.",
            .inputSchema = schema},
       R"({"description":"Change the Orvane interface language.","inputSchema":{"additionalProperties":false,"properties":{"language":{"enum":["system","ru"],"type":"string"}},"required":["language"],"type":"object"},"name":"orvane_set_language"})"},
      {"tool with every member",
       fullTool(),
       R"({"_meta":{"k":"v"},"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"d","icons":[{"mimeType":"image/png","sizes":["48x48"],"src":"https://x/i.png"}],"inputSchema":{},"name":"t","outputSchema":{"type":"object"},"title":"T"})"},
      {"tools/list result",
       ListTools::Result{.tools = {Tool{.name = "a"}}},
       R"({"tools":[{"inputSchema":{},"name":"a"}]})"},
      {"tools/list result with cursor",
       ListTools::Result{.tools = {}, .nextCursor = "c"},
       R"({"nextCursor":"c","tools":[]})"},
      {"failed tool result",
       CallTool::Result{.content = {Content{"Orvane is busy."}},
                        .structuredContent = Value{{"schemaVersion", 1}},
                        .isError = true},
       R"({"content":[{"text":"Orvane is busy.","type":"text"}],"isError":true,"structuredContent":{"schemaVersion":1}})"},
      {"bare tool result", CallTool::Result{.content = {}}, R"({"content":[]})"},
      {"resources/list result",
       ListResources::Result{.resources = {Resource{.name = "Orvane status",
                                                    .uri = "orvane://status",
                                                    .description = "Current session.",
                                                    .mimeType = "application/json"}}},
       R"({"resources":[{"description":"Current session.","mimeType":"application/json","name":"Orvane status","uri":"orvane://status"}]})"},
      {"resources/read result",
       ReadResource::Result{.contents = {ResourceContents{
                                .uri = "orvane://status", .mimeType = "application/json", .text = "{}"}}},
       R"({"contents":[{"mimeType":"application/json","text":"{}","uri":"orvane://status"}]})"},
      {"empty result", Empty{}, "{}"},
      {"update notification", ResourceUpdatedNotification::Parameters{.uri = "orvane://status"},
       R"({"uri":"orvane://status"})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text(row.value), row.expected);
  }
}

// Encoding a record to Value and reading it back with get<T> must give an equal record, including
// members such as title and nextCursor.
TEST(RecordsTest, ReadsBackWhatItWrites) {
  const Tool tool = fullTool();
  EXPECT_EQ(Value(tool).get<Tool>(), tool);
  // An empty array as structuredContent and an explicit isError false must both survive the round
  // trip.
  const CallTool::Result result{.content = {Content{"x"}}, .structuredContent = Value::array(), .isError = false};
  EXPECT_EQ(Value(result).get<CallTool::Result>(), result);
  const ListResources::Result resources{.resources = {Resource{.name = "n", .uri = "u", .title = "t"}}, .nextCursor = "c"};
  EXPECT_EQ(Value(resources).get<ListResources::Result>(), resources);
  const ReadResource::Result read{.contents = {ResourceContents{.uri = "u", .text = "t"}}};
  EXPECT_EQ(Value(read).get<ReadResource::Result>(), read);
}

// Returns "decoded" when get<T> succeeds. Otherwise it returns the detail of the Error thrown, or
// "" when there is no detail, and it checks that the kind is invalidParams. Any other exception
// type leaves the function and fails the test.
template <class T>
std::string decodeFailure(const char* json) {
  try {
    (void)Value::parse(json).get<T>();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::invalidParams);
    return error.detail().value_or("");
  }
  return "decoded";
}

// null parameters and extra members such as "_meta" are accepted. "arguments": null counts as
// absent, while "uri": null is reported as missing rather than as the wrong type. Parameters that
// are not an object are refused whole.
TEST(MethodParametersTest, DecodesParametersOrNamesTheFault) {
  struct Case {
    const char* json;
    // A pointer to one instantiation of decodeFailure lets each row choose its own parameter type.
    std::string (*decode)(const char*);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"null", decodeFailure<ListTools::Parameters>, "decoded"},
      {R"({"cursor":"c","_meta":{}})", decodeFailure<ListTools::Parameters>, "decoded"},
      {R"({"cursor":1})", decodeFailure<ListTools::Parameters>, R"(Member "cursor" must be a string)"},
      {"[]", decodeFailure<ListResources::Parameters>, "Parameters must be an object"},
      {R"({"name":"t"})", decodeFailure<CallTool::Parameters>, "decoded"},
      {R"({"name":"t","arguments":null})", decodeFailure<CallTool::Parameters>, "decoded"},
      {"{}", decodeFailure<CallTool::Parameters>, R"(Missing member "name")"},
      {R"({"name":"t","arguments":[1]})", decodeFailure<CallTool::Parameters>, R"(Member "arguments" must be an object)"},
      {R"({"uri":"orvane://status"})", decodeFailure<ReadResource::Parameters>, "decoded"},
      {R"({"uri":null})", decodeFailure<ReadResource::Parameters>, R"(Missing member "uri")"},
      {R"({"uri":true})", decodeFailure<ResourceSubscribe::Parameters>, R"(Member "uri" must be a string)"},
      {"{}", decodeFailure<ResourceUnsubscribe::Parameters>, R"(Missing member "uri")"},
      {"3", decodeFailure<Empty>, "Parameters must be an object"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(row.decode(row.json), row.expected);
  }
}

// Arguments turn data URLs into data values while they are decoded. Plain strings stay strings.
TEST(MethodParametersTest, ToolArgumentsReadDataURLsAsDataValues) {
  const auto params = Value::parse(
      R"({"name":"t","arguments":{"blob":"data:image/png;base64,AAEC","plain":"x"}})")
                          .get<CallTool::Parameters>();
  ASSERT_TRUE(params.arguments.has_value());
  EXPECT_EQ((*params.arguments)["blob"], makeDataValue({0, 1, 2}, "image/png"));
  EXPECT_EQ((*params.arguments)["plain"], "x");
}

}  // namespace
}  // namespace orvane::mcp
