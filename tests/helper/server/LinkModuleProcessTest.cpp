// OrvaneMCP and its app link module as real processes: what a fresh helper
// loads, and a module that is missing or not the one built with the helper.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/helper/server/HelperExchange.h"
#include "tests/helper/server/HelperProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kModuleName = "OrvaneMCPLink.so";
// A runtime directory of our own: no broker answers there.
[[maybe_unused]] const fs::path& kRuntimeDirectory = processRuntimeDirectory();

std::string memoryMap(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(maps), {});
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void flipOneByte(const fs::path& file) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  const auto middle = static_cast<std::streamoff>(fs::file_size(file) / 2);
  stream.seekg(middle);
  const char byte = static_cast<char>(stream.get() ^ 0x01);
  stream.seekp(middle);
  stream.put(byte);
}

TEST(LinkModuleProcessTest, FreshHelperAnswersWithoutLoadingTheAppLink) {
  HelperProcess helper;
  initialize(helper);
  EXPECT_TRUE(ask(helper, 1, "tools/list").at("result").contains("tools"));
  const std::string maps = memoryMap(helper.pid());
  for (const char* library : {"libcrypto", "libssl", "libsecret", "libglib", "libgio", "libicu", "libplist",
                              "OrvaneMCPLink"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(), 0);
}

// A copy of the helper in a directory of its own, with whatever module the
// case puts beside it. Without a broker the intact module's call ends in
// APP_NOT_RUNNING; a refused module fails the call with INTERNAL_ERROR and a
// diagnostic, on every call, and the helper goes on serving.
TEST(LinkModuleProcessTest, OnlyTheModuleBuiltWithTheHelperIsLoaded) {
  ASSERT_FALSE(fs::exists(ORVANE_TEST_MARKER_FILE));
  {
    // The marker module marks its loading; refused below, it never may.
    void* marker = ::dlopen(ORVANE_TEST_MARKER_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(marker, nullptr) << ::dlerror();
    ASSERT_TRUE(fs::remove(ORVANE_TEST_MARKER_FILE));
  }
  struct Case {
    const char* name;
    const char* module;  // copied beside the helper; null: none
    bool flipByte;
    const char* errorCode;
    const char* diagnostic;  // in each refused call's diagnostic; null: none expected
  };
  const Case cases[] = {
      {"intact", ORVANE_LINK_MODULE, false, "APP_NOT_RUNNING", nullptr},
      {"missing", nullptr, false, "INTERNAL_ERROR", "cannot be opened"},
      {"one byte changed", ORVANE_LINK_MODULE, true, "INTERNAL_ERROR", "is not the one this helper was built with"},
      {"another module", ORVANE_TEST_MARKER_MODULE, false, "INTERNAL_ERROR", "is not the one this helper was built with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory directory("orvane-link-module");
    const fs::path executable = directory.copy(ORVANE_MCP_EXECUTABLE, "OrvaneMCP");
    if (c.module != nullptr) {
      const fs::path module = directory.copy(c.module, kModuleName);
      if (c.flipByte) flipOneByte(module);
    }
    HelperProcess helper(executable.string());
    initialize(helper);
    const json call = {{"name", "orvane_get_status"}, {"arguments", json::object()}};
    EXPECT_EQ(toolErrorCode(ask(helper, 1, "tools/call", call)), c.errorCode);
    EXPECT_EQ(toolErrorCode(ask(helper, 2, "tools/call", call)), c.errorCode);
    EXPECT_TRUE(ask(helper, 3, "tools/list").at("result").contains("tools"));

    const std::string maps = memoryMap(helper.pid());
    EXPECT_EQ(maps.find("memfd:OrvaneMCPLink") != std::string::npos, c.diagnostic == nullptr) << maps;
    helper.closeInput();
    EXPECT_EQ(helper.waitForExit(), 0);
    const std::string errors = helper.readErrorOutput();
    if (c.diagnostic != nullptr) {
      const std::string line = "OrvaneMCP: The app link module " + (directory.path() / kModuleName).string();
      EXPECT_EQ(occurrences(errors, line), 2u) << errors;
      EXPECT_EQ(occurrences(errors, c.diagnostic), 2u) << errors;
    } else {
      EXPECT_EQ(errors.find("app link module"), std::string::npos) << errors;
    }
    EXPECT_FALSE(fs::exists(ORVANE_TEST_MARKER_FILE));
  }
}

}  // namespace
}  // namespace orvane::testing
