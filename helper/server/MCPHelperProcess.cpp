#include "helper/server/MCPHelperProcess.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>

#include "helper/link-module/LinkModuleRuntimeClient.h"
#include "helper/server/MCPDiagnostics.h"
#include "helper/server/MCPServerAdapter.h"
#include "helper/server/ReplacedExecutableNotice.h"
#include "platform/support/Executor.h"

namespace orvane {

namespace {

// Until standard input has something to read, has ended or is unusable;
// reading it tells which.
void waitForInput() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (::poll(&input, 1, -1) < 0 && errno == EINTR) {
  }
}

// Whether this thread keeps SIGPIPE blocked: main() blocks it before any
// thread starts, and so every thread of the process does.
bool sigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

}  // namespace

MCPHelperProcess::~MCPHelperProcess() { shutDown(); }

int MCPHelperProcess::run() {
  // Before anything can fail for want of the app: an update may replace this
  // file later, and then only the path taken now tells.
  ReplacedExecutableNotice::recordOwnPath();
  try {
    transport_ = std::make_shared<mcp::StdioTransport>(
        STDIN_FILENO, STDOUT_FILENO, mcp::StdioTransport::ThreadStart::onStartThreads,
        sigpipeBlocked() ? mcp::StdioTransport::Sigpipe::blockedInEveryThread
                         : mcp::StdioTransport::Sigpipe::mayReachSenders);
    server_ = buildServer();
    // Nothing is served before the client's first line. Waiting for it here,
    // as any program reading its input does, lets the client run (it may
    // share this CPU) and lets starting find that line.
    waitForInput();
    // Starting reads the line and delivers it from this thread, run as one of
    // the shared pool's handlers: the server takes it up right after, on this
    // thread, instead of waking a pool thread for it. What it posts
    // meanwhile is run here too, this thread being lent to the pool.
    support::OnDemandThreadPool::Lending lending(support::sharedPool());
    support::sharedPool().runAsHandler([this] { server_->start(transport_); });
    lending.runReady();
    // Only now, with that answer out, is the transport's threads' start paid
    // for. Until initialised the server answers every line at once, so this
    // thread never waits on the app before it gets here.
    transport_->startThreads();
  } catch (const std::exception& error) {
    MCPDiagnostics::report(error.what());
    shutDown();
    return EXIT_FAILURE;
  } catch (...) {
    MCPDiagnostics::report("The server could not be started.");
    shutDown();
    return EXIT_FAILURE;
  }

  server_->waitForEndOfInput();
  // Answers still in flight get a bounded time; a client that ended its input
  // and no longer reads cannot hold the process.
  server_->waitUntilCompleted(std::chrono::steady_clock::now() + endOfInputBound);
  const auto outputFailure = server_->outputFailure();
  if (outputFailure) {
    MCPDiagnostics::report(std::system_error(*outputFailure, "standard output").what());
  }
  shutDown();
  return outputFailure ? EXIT_FAILURE : EXIT_SUCCESS;
}

std::shared_ptr<mcp::Server> MCPHelperProcess::buildServer() {
  // The app is reached through the link module, loaded by the first call that
  // needs it; a module that cannot be loaded is a diagnostic line each time.
  runtime_ = MCPHelperRuntime::create(LinkModuleRuntimeClient::factory(&MCPDiagnostics::report),
                                      LinkModuleRuntimeClient::availabilityProbe(&MCPDiagnostics::report));
  std::shared_ptr<mcp::Server> server;
  std::exception_ptr failure;
  {
    // The set-up runs on the shared pool while this thread would only wait
    // for it: lent to the pool, this thread runs it there itself, instead of
    // waking a pool thread to run it and being woken in turn.
    support::OnDemandThreadPool::Lending lending(support::sharedPool());
    asio::co_spawn(mainExecutor_, MCPServerAdapter::makeServer(runtime_),
                   [&](std::exception_ptr error, std::shared_ptr<mcp::Server> built) {
                     failure = error;
                     server = std::move(built);
                   });
    mainExecutor_.poll();
    lending.runReady();
  }
  mainExecutor_.restart();
  mainExecutor_.run();
  if (failure) std::rethrow_exception(failure);
  return server;
}

void MCPHelperProcess::shutDown() {
  if (std::exchange(shutDown_, true)) return;
  if (server_) server_->stop();
  // After the server, so that no handler reaches it any more, and before the
  // executor that its strand runs on: ends the status subscription and
  // releases the connection to the app.
  if (runtime_) runtime_->stop();
  support::OnDemandThreadPool& executor = support::sharedPool();
  executor.stop();
  executor.join();
}

}  // namespace orvane
