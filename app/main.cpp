// Orvane: a small stand-in for the Orvane app, for tests and demos. It serves
// the app's XPC service on an anonymous listener registered with the broker,
// pairs and authenticates MCP helpers, holds the status that the tools change,
// and is driven by commands on standard input (see README.md).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/BrokerRegistration.h"
#include "app/Diagnostics.h"
#include "app/EventOutput.h"
#include "app/StandInApp.h"
#include "app/TrustedClientStore.h"
#include "platform/ipc/Listener.h"

namespace {

using namespace orvane;
using namespace orvane::app;

constexpr std::chrono::milliseconds kMaximumReplyDelay = std::chrono::minutes(10);
constexpr const char* kUsage =
    "usage: Orvane [--trust-new-clients] [--delay-replies <ms, up to 600000>] [--no-reply <step>]\n"
    "              [--error-and-payload <step>] [--malformed <step>]\n"
    "  <step>: hello, proof, perform or subscribe; for --malformed also event or close\n"
    "commands on standard input: approve <clientIdentifier> | close <clientIdentifier> <reason 0-5> | quit\n";

std::optional<StandInApp::Options> parseOptions(int argc, char** argv) {
  StandInApp::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--trust-new-clients") {
      options.trustNewClients = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (flag == "--delay-replies") {
      std::size_t end = 0;
      long long milliseconds = -1;
      try {
        milliseconds = std::stoll(value, &end);
      } catch (const std::exception&) {
      }
      if (milliseconds < 0 || milliseconds > kMaximumReplyDelay.count() || end != value.size()) return std::nullopt;
      options.faults.replyDelay = std::chrono::milliseconds(milliseconds);
      continue;
    }
    const auto step = faultStepNamed(value);
    if (!step) return std::nullopt;
    const bool replyStep = *step != FaultStep::event && *step != FaultStep::close;
    if (flag == "--no-reply" && replyStep) {
      options.faults.noReply.insert(*step);
    } else if (flag == "--error-and-payload" && replyStep) {
      options.faults.errorAndPayload.insert(*step);
    } else if (flag == "--malformed") {
      options.faults.malformed.insert(*step);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// One command line; an unknown or malformed one gets a line on standard error.
void runCommand(const std::string& line, StandInApp& app) {
  std::istringstream words(line);
  std::string command, clientIdentifier, reason, extra;
  words >> command >> clientIdentifier >> reason >> extra;
  if (command == "approve" && !clientIdentifier.empty() && reason.empty()) return app.approve(clientIdentifier);
  if (command == "close" && !clientIdentifier.empty() && reason.size() == 1 && extra.empty()) {
    if (const auto closeReason = closeReasonFromIndex(reason[0] - '0')) return app.close(clientIdentifier, *closeReason);
  }
  if (command == "quit" && clientIdentifier.empty()) {
    ::kill(::getpid(), SIGTERM);
    return;
  }
  if (command.empty()) return;
  reportLine("unknown command: " + line.substr(0, 200));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  // SIGTERM and SIGINT are taken by sigwait below; every thread started
  // from here on inherits the mask.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const auto statePath = TrustedClientStore::defaultPath();
  if (!statePath) {
    reportLine("neither XDG_STATE_HOME nor HOME names an absolute directory");
    return 1;
  }
  std::optional<TrustedClientStore> store;
  try {
    store.emplace(*statePath);
  } catch (const TrustedClientStoreError& error) {
    reportLine(error.what());
    return 1;
  }

  const auto output = std::make_shared<EventOutput>(STDOUT_FILENO);
  const auto app = std::make_shared<StandInApp>(std::move(*store), *options, output);
  std::shared_ptr<ipc::Listener> listener;
  try {
    listener = ipc::Listener::anonymous();
  } catch (const ipc::ListenerError& error) {
    reportLine(std::string("cannot listen: ") + error.what());
    return 1;
  }
  listener->setDelegate(app->listenerDelegate());
  listener->activate();
  const auto registration =
      std::make_shared<BrokerRegistration>(listener, [output] { output->emit({{"event", "registered"}}); });
  registration->start();

  // End of input changes nothing: the app runs on until a signal or quit.
  std::thread([app] {
    for (std::string line; std::getline(std::cin, line);) runCommand(line, *app);
  }).detach();

  int signal = 0;
  while (sigwait(&endSignals, &signal) != 0) {
  }
  registration->stop();
  listener->invalidate();
  app->endConnections();
  output->drain(std::chrono::seconds(1));
  // The input thread may sit in a read for ever; end without unwinding it.
  std::_Exit(EXIT_SUCCESS);
}
