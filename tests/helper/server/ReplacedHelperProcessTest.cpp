// OrvaneMCP from a copy of the signed Orvane.app, beside that bundle's broker
// (socket-activated in the test's runtime directory) and its stand-in app: an
// update that renames a new file over the helper while it runs leaves it
// refused by the broker, and the helper says so once on its standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "broker-vocabulary/MCPBrokerConstants.h"
#include "helper/server/ReplacedExecutableNotice.h"
#include "tests/helper/server/HelperExchange.h"
#include "tests/helper/server/HelperProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kAppBundle = ORVANE_TEST_APP_BUNDLE;
// Made before any thread starts; every child inherits it.
const fs::path& kRuntimeDirectory = processRuntimeDirectory();

const std::string kAppNotRunningLine =
    "OrvaneMCP: APP_NOT_RUNNING: Orvane is not running or its MCP integration is unavailable.";
const std::string kReplacedLine = "OrvaneMCP: " + std::string(ReplacedExecutableNotice::kMessage);

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class ReplacedHelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kAppBundle, bundle_, fs::copy_options::recursive);
    const int socket = listeningSocket(kRuntimeDirectory / std::string(MCPBrokerConstants::serviceName));
    broker_ = std::make_unique<ChildProcess>(ChildOptions{
        .arguments = {(bundle_ / "Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker").string()},
        .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string()},
        .activationSocket = socket});
    ::close(socket);
  }

  void TearDown() override {
    if (app_) {
      EXPECT_TRUE(app_->running()) << "the app ended on its own";
      app_->kill(SIGTERM);
    }
    broker_->kill(SIGTERM);
  }

  // Starts the stand-in app and waits until the broker has its endpoint.
  void startApp() {
    app_ = std::make_unique<ChildProcess>(ChildOptions{
        .arguments = {(bundle_ / "Contents/MacOS/Orvane").string(), "--trust-new-clients"},
        .environment = {"XDG_RUNTIME_DIR=" + kRuntimeDirectory.string(), "XDG_STATE_HOME=" + state_.path().string()}});
    const auto line = app_->readLine();
    ASSERT_EQ(json::parse(line.value_or("null")), json({{"event", "registered"}}));
  }

  fs::path helperPath() const { return bundle_ / "Contents/Helpers/OrvaneMCP"; }

  // A helper from the bundle's path, initialised as an MCP client does.
  std::unique_ptr<HelperProcess> startHelper() const {
    auto helper = std::make_unique<HelperProcess>(helperPath().string());
    initialize(*helper);
    return helper;
  }

  // A status tool call: "success" or its error code.
  static std::string callStatus(HelperProcess& helper, int id) {
    const std::string code =
        toolErrorCode(ask(helper, id, "tools/call", {{"name", "orvane_get_status"}, {"arguments", json::object()}}));
    return code.empty() ? "success" : code;
  }

  // Ends the helper's input; its standard error, as lines, after a clean exit.
  static std::vector<std::string> endAndReadErrors(HelperProcess& helper) {
    helper.closeInput();
    EXPECT_EQ(helper.waitForExit(), 0);
    return linesOf(helper.readErrorOutput());
  }

  ScratchDirectory scratch_{"orvane-replaced-helper"};
  const fs::path bundle_ = scratch_.path() / "Orvane.app";
  ScratchDirectory state_{"orvane-app-state"};
  std::unique_ptr<ChildProcess> broker_;
  std::unique_ptr<ChildProcess> app_;
};

// The update: a new file renamed over the helper's while it runs. The broker
// then refuses it although the app runs; the helper answers APP_NOT_RUNNING
// as before, and tells once why. Started again from the new file, it is let
// through.
TEST_F(ReplacedHelperProcessTest, AHelperWhoseFileWasReplacedSaysSoOnce) {
  startApp();
  auto helper = startHelper();
  const fs::path update = helperPath().string() + ".new";
  fs::copy_file(helperPath(), update);
  fs::rename(update, helperPath());

  EXPECT_EQ(callStatus(*helper, 1), "APP_NOT_RUNNING");
  EXPECT_EQ(callStatus(*helper, 2), "APP_NOT_RUNNING");
  EXPECT_EQ(endAndReadErrors(*helper),
            (std::vector<std::string>{kAppNotRunningLine, kReplacedLine, kAppNotRunningLine}));

  auto restarted = startHelper();
  EXPECT_NE(callStatus(*restarted, 3), "APP_NOT_RUNNING") << "the broker lets the new file through";
  restarted->closeInput();
  EXPECT_EQ(restarted->waitForExit(), 0);
}

// Without an update the same answer comes without that line: the app is
// simply not running.
TEST_F(ReplacedHelperProcessTest, AHelperWhoseFileStaysWritesNoSuchLine) {
  auto helper = startHelper();
  EXPECT_EQ(callStatus(*helper, 1), "APP_NOT_RUNNING");
  EXPECT_EQ(callStatus(*helper, 2), "APP_NOT_RUNNING");
  EXPECT_EQ(endAndReadErrors(*helper), (std::vector<std::string>{kAppNotRunningLine, kAppNotRunningLine}));
}

}  // namespace
}  // namespace orvane::testing
