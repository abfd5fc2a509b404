#include "helper/server/MCPHelperProcess.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>

#include "helper/server/MCPDiagnostics.h"
#include "helper/server/MCPServerAdapter.h"
#include "platform/support/Executor.h"

namespace orvane {

MCPHelperProcess::~MCPHelperProcess() { shutDown(); }

int MCPHelperProcess::run() {
  try {
    transport_ = std::make_shared<mcp::StdioTransport>(STDIN_FILENO, STDOUT_FILENO,
                                                       mcp::StdioTransport::ThreadStart::onStartThreads);
    server_ = buildServer();
    // Starting reads the client's first line, when it is there already, and
    // delivers it from this thread; lent to the shared pool, this thread goes
    // on to answer it there, instead of waking a pool thread for it.
    support::OnDemandThreadPool::Lending lending(support::sharedPool());
    server_->start(transport_);
    lending.runReady();
    // Only now, with that answer out (or its request waiting for the app),
    // is the transport's threads' start paid for.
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
  runtime_ = MCPHelperRuntime::create(MCPHelperRuntime::defaultClientFactory(),
                                      MCPHelperRuntime::defaultAvailabilityProbe());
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
