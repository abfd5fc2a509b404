/*
 * Pins the tool catalogue as an MCP client receives it. It checks the exact JSON for one whole
 * tool and for each input schema, and that the catalogue follows MCPToolName::allCases in count
 * and order. It also checks that each tool writes only its name, description and schema, that
 * tools() returns one shared vector, and that the tool list is one page with no cursor.
 */
#include <gtest/gtest.h>

#include "helper/server/MCPToolAdapter.h"

namespace orvane {
namespace {

using mcp::Value;

// What the MCP library writes for a tool: sorted keys, unset members left out.
std::string wire(const mcp::Tool& tool) { return Value(tool).dump(); }

TEST(MCPToolAdapterTest, SetLanguageToolReachesTheClientExactlyAsDocumented) {
  // Position 5 of the catalogue is the language tool. Keys in the expected text are sorted, while
  // the enum values keep their declared order.
  EXPECT_EQ(
      wire(MCPToolAdapter::tools().at(5)),
      R"({"description":"Change the Orvane interface language.","inputSchema":{"additionalProperties":false,"properties":{"language":{"enum":["system","ru","en","de","fr","zh-Hans","ja","ko","es"],"type":"string"},"requestId":{"maxLength":128,"minLength":1,"type":"string"}},"required":["language"],"type":"object"},"name":"orvane_set_language"})");
}

TEST(MCPToolAdapterTest, InputSchemasOfEachTool) {
  struct Row {
    MCPToolName tool;
    std::string schema;
  };
  const std::string requestId = R"("requestId":{"maxLength":128,"minLength":1,"type":"string"})";
  // Every tool but getStatus has the same optional requestId property of 1 to 128 characters. Each
  // required array keeps its declared order, for example "mode" before "duration", rather than
  // being sorted.
  const Row rows[] = {
      {MCPToolName::getStatus,
       R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})"},
      {MCPToolName::setSession,
       R"({"additionalProperties":false,"properties":{"duration":{"enum":["minutes30","hours1","hours2","hours4","hours8","indefinite"],"type":"string"},"mode":{"enum":["system","display"],"type":"string"},)" +
           requestId + R"(},"required":["mode","duration"],"type":"object"})"},
      {MCPToolName::stopSession,
       R"({"additionalProperties":false,"properties":{)" + requestId +
           R"(},"required":[],"type":"object"})"},
      {MCPToolName::setBatteryThreshold,
       R"({"additionalProperties":false,"properties":{"percent":{"maximum":30,"minimum":10,"type":"integer"},)" +
           requestId + R"(},"required":["percent"],"type":"object"})"},
      {MCPToolName::setLaunchAtLogin,
       R"({"additionalProperties":false,"properties":{"enabled":{"type":"boolean"},)" + requestId +
           R"(},"required":["enabled"],"type":"object"})"},
  };
  for (const Row& row : rows) {
    const Value schema = MCPToolAdapter::inputSchema(row.tool);
    EXPECT_EQ(schema.dump(), row.schema) << row.tool.rawValue();
    // The schema built on its own must equal the one stored in the catalogue for that tool.
    EXPECT_EQ(schema, MCPToolAdapter::tools().at(row.tool).inputSchema) << row.tool.rawValue();
  }
  const Value percent =
      MCPToolAdapter::inputSchema(MCPToolName::setBatteryThreshold)["properties"]["percent"];
  // The bounds 10 and 30 must be JSON integers, so that a client reads the percent as a whole
  // number.
  EXPECT_TRUE(percent["minimum"].is_number_integer());
  EXPECT_TRUE(percent["maximum"].is_number_integer());
}

TEST(MCPToolAdapterTest, CatalogueHasOnlyNameDescriptionAndSchema) {
  const std::vector<mcp::Tool>& tools = MCPToolAdapter::tools();
  ASSERT_EQ(tools.size(), MCPToolName::allCases.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, MCPToolName::allCases[i].rawValue());
    const Value written = Value(tools[i]);
    // Exactly three members are written: name, description and inputSchema.
    EXPECT_EQ(written.size(), 3u) << written.dump();
    for (const char* unset : {"title", "annotations", "outputSchema", "icons", "_meta"}) {
      EXPECT_FALSE(written.contains(unset)) << unset << " in " << written.dump();
    }
  }
  // Reference identity shows that tools() hands back the same vector on every call.
  EXPECT_EQ(&MCPToolAdapter::tools(), &tools) << "built once";
}

TEST(MCPToolAdapterTest, ToolListIsEveryToolInOnePageWithoutNextCursor) {
  const auto result = MCPToolAdapter::toolListResult();
  EXPECT_EQ(result.tools, MCPToolAdapter::tools());
  // The absence of nextCursor tells the client that no further page follows.
  EXPECT_FALSE(Value(result).contains("nextCursor")) << Value(result).dump();
}

TEST(MCPToolAdapterTest, ObjectSchemaKeepsRequiredOrder) {
  // The required names are kept in the given order, "b" then "a", even though "a" has no property
  // entry; additionalProperties false and type object are added.
  EXPECT_EQ(MCPToolAdapter::objectSchema({{"b", {{"type", "string"}}}}, {"b", "a"}).dump(),
            R"({"additionalProperties":false,"properties":{"b":{"type":"string"}},"required":["b","a"],"type":"object"})");
}

}  // namespace
}  // namespace orvane
