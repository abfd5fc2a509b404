#include "mcp/Server.h"

#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp/JsonCoding.h"
#include "mcp/JsonRpc.h"
#include "mcp/LoopProgress.h"
#include "mcp/Protocol.h"
#include "platform/support/Cancellation.h"
#include "platform/support/DebugCheck.h"
#include "platform/support/Executor.h"

namespace orvane::mcp {
namespace {

using jsonrpc::IncomingMessage;
using LineSlot = std::shared_ptr<LoopProgress::LineSlot>;

// Called exactly once per message with its answer's text, or none for no
// answer.
using Responder = std::function<void(std::optional<std::string> response)>;

// Gathers the answers of one batch; the member that finishes last writes
// them, in the order of the members, as one array (the text that encoding
// the array as a whole gives).
class BatchCollector {
 public:
  BatchCollector(std::size_t size, std::function<void(std::string)> write)
      : answers_(size), remaining_(size), write_(std::move(write)) {}

  void answer(std::size_t index, std::optional<std::string> response) {
    std::vector<std::optional<std::string>> answers;
    {
      std::lock_guard lock(mutex_);
      answers_[index] = std::move(response);
      if (--remaining_ > 0) return;
      answers = std::move(answers_);
    }
    std::string array;
    for (auto& answer : answers) {
      if (!answer) continue;
      array += array.empty() ? '[' : ',';
      array += *answer;
    }
    // A batch of notifications only is not answered at all.
    if (array.empty()) return;
    array += ']';
    write_(std::move(array));
  }

 private:
  std::mutex mutex_;  // guards answers_ and remaining_
  std::vector<std::optional<std::string>> answers_;
  std::size_t remaining_;
  const std::function<void(std::string)> write_;
};

std::string errorText(const Value& id, const Error& error) {
  return jsonrpc::encode(jsonrpc::errorResponse(id, error));
}

bool isBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

Value capabilitiesJson(const Server::Capabilities& capabilities) {
  Value json = Value::object();
  if (capabilities.tools) {
    Value tools = Value::object();
    coding::putOptional(tools, "listChanged", capabilities.tools->listChanged);
    json["tools"] = std::move(tools);
  }
  if (capabilities.resources) {
    Value resources = Value::object();
    coding::putOptional(resources, "subscribe", capabilities.resources->subscribe);
    coding::putOptional(resources, "listChanged", capabilities.resources->listChanged);
    json["resources"] = std::move(resources);
  }
  if (capabilities.prompts) {
    Value prompts = Value::object();
    coding::putOptional(prompts, "listChanged", capabilities.prompts->listChanged);
    json["prompts"] = std::move(prompts);
  }
  if (capabilities.logging) json["logging"] = Value::object();
  if (capabilities.completions) json["completions"] = Value::object();
  return json;
}

}  // namespace

struct Server::State : std::enable_shared_from_this<State> {
  State(Info info, std::optional<std::string> instructions, Capabilities capabilities,
        Configuration configuration)
      : info(std::move(info)),
        instructions(std::move(instructions)),
        capabilities(std::move(capabilities)),
        configuration(configuration),
        strand(asio::make_strand(support::sharedExecutor())),
        progress(std::make_shared<LoopProgress>(maxLinesInFlight, maxBytesInFlight)) {}

  std::shared_ptr<Transport> currentTransport() {
    std::lock_guard lock(transportMutex);
    return transport;
  }

  // Queues one message's text for the client; it counts as unwritten until it
  // is out and keeps `slot` (the line it answers, if any) until then.
  void send(std::string text, LineSlot slot) {
    const std::shared_ptr<Transport> current = currentTransport();
    if (!current) throw std::system_error(std::make_error_code(std::errc::not_connected));
    progress->beginWrite();
    try {
      current->send(std::move(text),
                    [progress = progress, slot = std::move(slot)] { progress->finishWrite(); });
    } catch (...) {
      progress->finishWrite();
      throw;
    }
  }

  // Sends an answer; one that cannot be written is dropped.
  void write(std::string text, LineSlot slot) {
    try {
      send(std::move(text), std::move(slot));
    } catch (...) {
      // The client has gone, stopped reading or the server stopped: nobody
      // is left to tell.
    }
  }

  // --- On the strand ---

  void handleLine(std::string line, LineSlot slot) {
    ORVANE_DCHECK(strand.running_in_this_thread());
    if (stopped.load() || isBlank(line)) return;
    auto self = shared_from_this();
    Responder single = [self, slot](std::optional<std::string> response) {
      if (response) self->write(std::move(*response), slot);
    };
    auto parsed = jsonrpc::parseLine(line);
    std::string().swap(line);  // the parsed value is all that is kept
    if (!parsed) return single(errorText(nullptr, jsonrpc::invalidMessageError()));
    if (!parsed->is_array()) return dispatch(*parsed, std::move(single));
    if (parsed->empty()) {
      return single(errorText(nullptr, Error::invalidRequest("Batch array must not be empty")));
    }
    auto batch = std::make_shared<BatchCollector>(
        parsed->size(), [self, slot](std::string answers) { self->write(std::move(answers), slot); });
    for (std::size_t index = 0; index < parsed->size(); ++index) {
      dispatch((*parsed)[index], [batch, index](std::optional<std::string> response) {
        batch->answer(index, std::move(response));
      });
    }
  }

  void handleLineTooLong(LineSlot slot) {
    ORVANE_DCHECK(strand.running_in_this_thread());
    if (stopped.load()) return;
    write(errorText(nullptr, jsonrpc::invalidMessageError()), std::move(slot));
  }

  void dispatch(const Value& message, Responder respond) {
    IncomingMessage incoming = jsonrpc::classify(message);
    switch (incoming.kind) {
      case IncomingMessage::Kind::invalid:
        return respond(errorText(incoming.id, jsonrpc::invalidMessageError()));
      case IncomingMessage::Kind::response:
        return respond(std::nullopt);
      case IncomingMessage::Kind::notification:
        handleNotification(incoming);
        return respond(std::nullopt);
      case IncomingMessage::Kind::request:
        return handleRequest(std::move(incoming), std::move(respond));
    }
  }

  void handleNotification(const IncomingMessage& incoming) {
    ORVANE_DCHECK(strand.running_in_this_thread());
    // "notifications/initialized" and notifications without meaning here are
    // accepted silently.
    if (incoming.method != "notifications/cancelled" || !incoming.params.is_object()) return;
    const auto requestId = incoming.params.find("requestId");
    if (requestId == incoming.params.end()) return;
    if (!requestId->is_string() && !requestId->is_number_integer()) return;
    const std::string key = requestId->dump();
    for (auto& [serial, request] : inFlight) {
      if (request.idKey == key) request.stopSource.request_stop();
    }
  }

  void handleRequest(IncomingMessage incoming, Responder respond) {
    ORVANE_DCHECK(strand.running_in_this_thread());
    const Value& id = incoming.id;
    if (incoming.method == "initialize") {
      if (initialized) {
        return respond(errorText(id, Error::invalidRequest("Server is already initialized")));
      }
      try {
        Value result = initializeResult(incoming.params);
        initialized = true;
        return respond(jsonrpc::encode(jsonrpc::resultResponse(id, std::move(result))));
      } catch (const Error& error) {
        return respond(errorText(id, error));
      }
    }
    if (incoming.method == "ping") {
      return respond(jsonrpc::encode(jsonrpc::resultResponse(id, Value::object())));
    }
    if (configuration.strict && !initialized) {
      return respond(errorText(id, Error::invalidRequest("Server is not initialized")));
    }

    Registered registered;
    {
      std::lock_guard lock(handlersMutex);
      if (auto found = handlers.find(incoming.method); found != handlers.end()) {
        registered = found->second;
      }
    }
    if (registered.constant) return respond(constantAnswer(id, incoming.params, *registered.constant));
    DecodedHandler handler = std::move(registered.handler);
    if (!handler) {
      return respond(errorText(id, Error::methodNotFound("Unknown method: " + incoming.method)));
    }

    const std::uint64_t serial = nextSerial++;
    InFlight& request = inFlight[serial];
    request.idKey = id.dump();
    // A task of its own, queued rather than started here: co_spawn would
    // otherwise run the handler inline, on the strand, and hold it up until
    // the handler's first suspension. Deferred, it is this thread's next work
    // once the strand's turn is over, and no other thread has to be woken.
    asio::defer(support::sharedExecutor(),
               [task = runRequest(shared_from_this(), serial, id, std::move(handler),
                                  std::move(incoming.params), request.stopSource.get_token(),
                                  std::move(respond))]() mutable {
                 asio::co_spawn(support::sharedExecutor(), std::move(task), asio::detached);
               });
  }

  // A constant result is answered at once, from its text, once the
  // parameters have been checked as a handler would decode them.
  static std::string constantAnswer(const Value& id, const Value& params, const ConstantResult& constant) {
    try {
      constant.checkParameters(params);
      return jsonrpc::encodeResultResponse(id, constant.text());
    } catch (const Error& error) {
      return errorText(id, error);
    } catch (const std::exception& error) {
      return errorText(id, Error::internalError(error.what()));
    }
  }

  Value initializeResult(const Value& params) const {
    const Value& object = coding::objectOrEmpty(params, "Parameters");
    const std::string requested = coding::requireString(object, "protocolVersion");
    const bool supported =
        std::find(supportedProtocolVersions.begin(), supportedProtocolVersions.end(),
                  requested) != supportedProtocolVersions.end();
    Value serverInfo = {{"name", info.name}, {"version", info.version}};
    coding::putOptional(serverInfo, "title", info.title);
    Value result = {
        {"protocolVersion", supported ? requested : std::string(latestProtocolVersion)},
        {"capabilities", capabilitiesJson(capabilities)},
        {"serverInfo", std::move(serverInfo)},
    };
    coding::putOptional(result, "instructions", instructions);
    return result;
  }

  // The task of one request: runs its handler and answers it.
  static asio::awaitable<void> runRequest(std::shared_ptr<State> self, std::uint64_t serial,
                                          Value id, DecodedHandler handler, Value params,
                                          std::stop_token stopToken, Responder respond) {
    std::optional<std::string> response;
    try {
      // No temporaries live across the co_await: g++ 12 mishandles them.
      auto pending = handler(std::move(params), RequestContext{stopToken});
      Value result = co_await std::move(pending);
      response = jsonrpc::encode(jsonrpc::resultResponse(id, std::move(result)));
    } catch (const support::CancellationError&) {
      // A cancelled request is not answered.
    } catch (const Error& error) {
      response = errorText(id, error);
    } catch (const std::exception& error) {
      response = errorText(id, Error::internalError(error.what()));
    } catch (...) {
      response = errorText(id, Error::internalError());
    }
    // A request that the client cancelled (or that stop() cancelled, when
    // nobody reads any more) is not answered, whatever its handler made of it.
    if (stopToken.stop_requested()) response.reset();
    respond(std::move(response));
    asio::defer(self->strand, [self, serial] { self->finishRequest(serial); });
  }

  void finishRequest(std::uint64_t serial) {
    ORVANE_DCHECK(strand.running_in_this_thread());
    inFlight.erase(serial);
  }

  void cancelAll() {
    ORVANE_DCHECK(strand.running_in_this_thread());
    for (auto& [serial, request] : inFlight) request.stopSource.request_stop();
  }

  const Info info;
  const std::optional<std::string> instructions;
  const Capabilities capabilities;
  const Configuration configuration;
  const asio::strand<asio::any_io_executor> strand;
  const std::shared_ptr<LoopProgress> progress;

  // A method's handler, or its constant result.
  struct Registered {
    DecodedHandler handler;
    std::shared_ptr<const ConstantResult> constant;
  };
  std::mutex handlersMutex;  // guards handlers
  std::map<std::string, Registered, std::less<>> handlers;

  std::mutex transportMutex;  // guards started, transport
  bool started = false;
  std::shared_ptr<Transport> transport;  // set while the server runs
  std::atomic<bool> stopped{false};

  // Touched only on the strand.
  struct InFlight {
    std::string idKey;  // the request id's JSON text: 1 and "1" differ
    std::stop_source stopSource;
  };
  bool initialized = false;
  std::uint64_t nextSerial = 0;
  std::map<std::uint64_t, InFlight> inFlight;
};

Server::Server(Info info, std::optional<std::string> instructions, Capabilities capabilities,
               Configuration configuration)
    : state_(std::make_shared<State>(std::move(info), std::move(instructions),
                                     std::move(capabilities), configuration)) {}

Server::~Server() { stop(); }

Server& Server::withMethodHandler(std::string method, RawHandler handler) {
  return registerHandler(
      std::move(method),
      [handler = std::move(handler)](Value params,
                                     RequestContext context) -> asio::awaitable<Value> {
        Value decoded = params.is_null() ? Value::object() : decodingDataURLs(params);
        auto pending = handler(std::move(decoded), std::move(context));
        Value result = co_await std::move(pending);
        co_return result;
      });
}

Server& Server::registerHandler(std::string method, DecodedHandler handler) {
  std::lock_guard lock(state_->handlersMutex);
  state_->handlers[std::move(method)] = State::Registered{.handler = std::move(handler), .constant = nullptr};
  return *this;
}

std::string Server::encodeResult(const Value& result) { return jsonrpc::encode(result); }

const std::string& Server::ConstantResult::text() const {
  std::call_once(encoded_, [this] { text_ = encode_(); });
  return text_;
}

Server& Server::registerConstantResult(std::string method, std::shared_ptr<const ConstantResult> constant) {
  std::lock_guard lock(state_->handlersMutex);
  state_->handlers[std::move(method)] = State::Registered{.handler = nullptr, .constant = std::move(constant)};
  return *this;
}

void Server::start(std::shared_ptr<Transport> transport) {
  if (!transport) throw Error::internalError("No transport");
  {
    std::lock_guard lock(state_->transportMutex);
    if (state_->started) throw Error::internalError("The server was already started");
    if (state_->stopped.load()) throw Error::internalError("The server was stopped");
    state_->started = true;
    state_->transport = transport;
  }
  // The transport's reader waits here for room in the read-ahead bound, then
  // only hands the line to the strand.
  std::weak_ptr<State> weak = state_;
  TransportEvents events{
      .line =
          [weak](std::string line) {
            auto state = weak.lock();
            if (!state) return;
            LineSlot slot = state->progress->admitLine(line.size());
            if (!slot) return;
            // Deferred: from the reading thread this is a post; from a thread
            // running one of the pool's handlers (an owner delivering a line
            // it read itself) the line is handled on that thread, right after.
            asio::defer(state->strand, [state, slot = std::move(slot), line = std::move(line)]() mutable {
              state->handleLine(std::move(line), std::move(slot));
            });
          },
      .lineTooLong =
          [weak] {
            auto state = weak.lock();
            if (!state) return;
            LineSlot slot = state->progress->admitLine(0);
            if (!slot) return;
            asio::defer(state->strand, [state, slot = std::move(slot)]() mutable {
              state->handleLineTooLong(std::move(slot));
            });
          },
      .ended =
          [weak](std::error_code) {
            if (auto state = weak.lock()) state->progress->endInput();
          },
      .hungUp =
          [weak] {
            if (auto state = weak.lock()) state->progress->inputClosed();
          },
      .outputFailed =
          [weak](std::error_code error) {
            auto state = weak.lock();
            if (!state) return;
            state->progress->failOutput(error);
            // Nothing can be answered any more.
            asio::post(state->strand, [state] { state->cancelAll(); });
          },
  };
  try {
    transport->connect(std::move(events));
  } catch (...) {
    std::lock_guard lock(state_->transportMutex);
    state_->transport.reset();
    throw;
  }
}

void Server::waitForEndOfInput() { state_->progress->waitForEndOfInput(); }

void Server::waitUntilCompleted() {
  state_->progress->waitUntilCompleted(std::chrono::steady_clock::time_point::max());
}

bool Server::waitUntilCompleted(std::chrono::steady_clock::time_point deadline) {
  return state_->progress->waitUntilCompleted(deadline);
}

std::optional<std::error_code> Server::outputFailure() const {
  return state_->progress->outputFailure();
}

void Server::stop() {
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard lock(state_->transportMutex);
    state_->stopped.store(true);
    transport = std::move(state_->transport);
  }
  // Releases a reader waiting for room before the transport joins it.
  state_->progress->stop();
  if (transport) transport->disconnect();
  asio::post(state_->strand, [state = state_] { state->cancelAll(); });
}

void Server::notify(std::string_view method, Value params) {
  state_->send(jsonrpc::encode(jsonrpc::notification(method, std::move(params))), nullptr);
}

}  // namespace orvane::mcp
