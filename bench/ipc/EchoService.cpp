/*
 * Serves and drives a one-method echo over the IPC layer. EchoDelegate gives each accepted
 * connection the interface from echoInterface() and an Echo object that replies with its arguments
 * unchanged. On the calling side, echo() sends one shared 64-character Text and blocks until the
 * reply or the connection's error handler settles a promise. Text is the only class the interface
 * admits for the argument and the reply.
 */
#include "bench/ipc/EchoService.h"

#include <future>
#include <mutex>
#include <string>

#include "platform/ipc/Coder.h"
#include "platform/ipc/Decoder.h"

namespace orvane::bench {

namespace {

using namespace orvane::ipc;

class Text final : public Archivable {
 public:
  static constexpr std::string_view kClassName = "BenchText";
  explicit Text(std::string text) : text_(std::move(text)) {}
  std::string_view archiveClassName() const override { return kClassName; }
  void encode(Coder& coder) const override { coder.encodeString("text", text_); }
  // A missing "text" key yields nullptr, not an empty Text.
  static std::shared_ptr<const Text> decode(Decoder& decoder) {
    auto text = decoder.decodeString("text");
    return text ? std::make_shared<Text>(std::move(*text)) : nullptr;
  }

 private:
  std::string text_;
};

class Echo final : public ExportedObject {
 public:
  void handle(std::string_view, Values arguments, ReplyFunction reply) override { reply(std::move(arguments)); }
};

const Value& payload() {
  static const Value text = std::make_shared<Text>(std::string(64, 'x'));
  return text;
}

}  // namespace

std::shared_ptr<const Interface> echoInterface() {
  static const auto interface = [] {
    auto created = std::make_shared<Interface>("BenchEcho");
    created->addMethod("echo:withReply:", {ValueClasses::of<Text>()}, {ValueClasses::of<Text>()});
    return created;
  }();
  return interface;
}

bool EchoDelegate::shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) {
  connection->setExportedInterface(echoInterface());
  connection->setExportedObject(std::make_shared<Echo>());
  connection->activate();
  return true;
}

bool echo(const std::shared_ptr<Connection>& connection) {
  std::promise<bool> done;
  auto future = done.get_future();
  auto settled = std::make_shared<std::once_flag>();
  // The shared once_flag lets only the first of the reply and the error handler set the promise,
  // since a second set_value would throw std::future_error.
  auto settle = [&done, settled](bool ok) { std::call_once(*settled, [&] { done.set_value(ok); }); };
  connection->remoteObjectProxy([settle](const ConnectionError&) { settle(false); })
      .invoke("echo:withReply:", {payload()}, [settle](Values) { settle(true); });
  return future.get();
}

}  // namespace orvane::bench
