// The MCP server: JSON-RPC 2.0 dispatch with initialisation, per-method
// handlers that each run in a task of their own, cancellation and
// notifications. Created once by the helper; every member is thread-safe.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

#include "mcp/Error.h"
#include "mcp/Methods.h"
#include "mcp/Transport.h"
#include "mcp/Value.h"

namespace orvane::mcp {

// What a handler learns about its request besides the parameters.
struct RequestContext {
  // Requested when the client cancels the request ("notifications/cancelled")
  // or the server stops. A handler that ends with
  // orvane::support::CancellationError gets no response written.
  std::stop_token stopToken;
};

template <class M>
concept Method = requires {
  { M::name } -> std::convertible_to<std::string_view>;
  typename M::Parameters;
  typename M::Result;
};

template <class N>
concept Notification = requires {
  { N::name } -> std::convertible_to<std::string_view>;
  typename N::Parameters;
};

// A handler gets the decoded parameters and returns the result, or throws:
// Error is answered as that error, orvane::support::CancellationError with no
// response, any other std::exception as Error::internalError(what()).
template <Method M>
using Handler = std::function<asio::awaitable<typename M::Result>(typename M::Parameters,
                                                                  RequestContext)>;
// A handler on raw parameters ({} when the request had none); strings in them
// that are Base64 data URLs arrive as data values.
using RawHandler = std::function<asio::awaitable<Value>(Value params, RequestContext)>;

class Server {
 public:
  // The read-ahead bound: lines read and not yet done with (their answers not
  // yet written out). While it is reached the input is not read, so a client
  // that writes without reading costs a bounded amount; reading resumes as
  // answers go out. One line of any length is always taken.
  static constexpr std::size_t maxLinesInFlight = 64;
  static constexpr std::size_t maxBytesInFlight = 8 * 1024 * 1024;

  struct Info {
    std::string name;
    std::string version;
    std::optional<std::string> title = std::nullopt;
  };

  // Each group is announced when set, with the flags that are set.
  struct Capabilities {
    struct Tools {
      std::optional<bool> listChanged = std::nullopt;
    };
    struct Resources {
      std::optional<bool> subscribe = std::nullopt;
      std::optional<bool> listChanged = std::nullopt;
    };
    struct Prompts {
      std::optional<bool> listChanged = std::nullopt;
    };
    struct Logging {};
    struct Completions {};

    std::optional<Tools> tools = std::nullopt;
    std::optional<Resources> resources = std::nullopt;
    std::optional<Prompts> prompts = std::nullopt;
    std::optional<Logging> logging = std::nullopt;
    std::optional<Completions> completions = std::nullopt;
  };

  struct Configuration {
    // Before "initialize" has been handled, refuse every request but
    // "initialize" and "ping".
    bool strict = false;
  };

  Server(Info info, std::optional<std::string> instructions, Capabilities capabilities,
         Configuration configuration);
  // Stops the server.
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers the handler of one method, replacing any earlier one.
  Server& withMethodHandler(std::string method, RawHandler handler);

  template <Method M>
  Server& withMethodHandler(Handler<M> handler);

  // Registers a method whose result never changes, replacing any earlier
  // handler: the result is made and encoded once, by the first request for
  // it (not at start-up, which no client waits on for it), and every request
  // is answered from that text at once, after its parameters have been
  // decoded as M's (failing as a handler of M would).
  template <Method M>
  Server& withConstantResult(std::function<typename M::Result()> result);

  // Connects the transport and starts the message loop. Throws
  // std::system_error when the transport cannot connect, Error when the
  // server was started before.
  void start(std::shared_ptr<Transport> transport);

  // Blocks until the input has ended or failed or the client closed it (lines
  // may still be unread while reading is held back), the output has failed,
  // or stop() was called.
  void waitForEndOfInput();

  // Blocks until the message loop has completed: the input ended or failed
  // and every line read has been answered and written out with what else was
  // queued, or the output failed, or stop() was called. The second form gives
  // up at the deadline and says whether the loop completed.
  void waitUntilCompleted();
  bool waitUntilCompleted(std::chrono::steady_clock::time_point deadline);

  // The error that ended the output (the client closed its end, a full
  // device...), once it has failed; the loop is then over.
  std::optional<std::error_code> outputFailure() const;

  // Ends the message loop, cancels the requests in flight and disconnects the
  // transport; their answers and whatever is still queued are no longer
  // written. Returns once no line is being written any more. Safe at any
  // time, also more than once.
  void stop();

  // Queues a notification for the client; never blocks. Throws
  // std::system_error when it cannot be: not started or stopped, the output
  // failed, or the client has not read what was queued (ENOBUFS).
  void notify(std::string_view method, Value params);

  template <Notification N>
  void notify(const typename N::Parameters& params) {
    notify(N::name, Value(params));
  }

 private:
  // Takes the raw parameters as they arrived; decodes them itself.
  using DecodedHandler = std::function<asio::awaitable<Value>(Value params, RequestContext)>;
  Server& registerHandler(std::string method, DecodedHandler handler);
  // The text of a result as answers carry it.
  static std::string encodeResult(const Value& result);
  // Shared by the requests that ask for it, from any thread.
  class ConstantResult {
   public:
    ConstantResult(std::function<std::string()> encode, std::function<void(const Value& params)> checkParameters)
        : encode_(std::move(encode)), checkParameters_(std::move(checkParameters)) {}

    // The encoded result, made by the first call.
    const std::string& text() const;
    // Throws as decoding the parameters does.
    void checkParameters(const Value& params) const { checkParameters_(params); }

   private:
    const std::function<std::string()> encode_;
    const std::function<void(const Value& params)> checkParameters_;
    mutable std::once_flag encoded_;
    mutable std::string text_;  // written once, under encoded_
  };
  Server& registerConstantResult(std::string method, std::shared_ptr<const ConstantResult> result);

  struct State;
  std::shared_ptr<State> state_;
};

template <Method M>
Server& Server::withMethodHandler(Handler<M> handler) {
  return registerHandler(
      std::string(M::name),
      [handler = std::move(handler)](Value params,
                                     RequestContext context) -> asio::awaitable<Value> {
        // Decoding throws Error::invalidParams. No temporaries live across
        // the co_await: g++ 12 mishandles them in coroutines.
        auto decoded = params.template get<typename M::Parameters>();
        auto pending = handler(std::move(decoded), std::move(context));
        typename M::Result result = co_await std::move(pending);
        co_return Value(result);
      });
}

template <Method M>
Server& Server::withConstantResult(std::function<typename M::Result()> result) {
  return registerConstantResult(
      std::string(M::name),
      std::make_shared<const ConstantResult>(
          [result = std::move(result)] { return encodeResult(Value(result())); },
          [](const Value& params) { [[maybe_unused]] auto decoded = params.template get<typename M::Parameters>(); }));
}

}  // namespace orvane::mcp
