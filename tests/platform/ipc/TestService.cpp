/*
 * Gives the tests' shared protocol its behaviour. Each accepted connection gets a fresh TestServer
 * holding that peer's pid and uid, while every connection of one delegate shares the same
 * EndpointSlot and Events. TestServer::handle answers a selector and then counts it in Events, and
 * tests block in Events::waitFor until a counter is high enough. TestText and TestIdentity archive
 * themselves under the keys their decode functions read back.
 */
#include "tests/platform/ipc/TestService.h"

#include <unistd.h>

namespace orvane::ipc::testing {

// An archive without a "text" string yields null rather than an empty TestText.
std::shared_ptr<const TestText> TestText::decode(Decoder& decoder) {
  auto text = decoder.decodeString("text");
  if (!text) return nullptr;
  return std::make_shared<TestText>(std::move(*text));
}

void TestIdentity::encode(Coder& coder) const {
  coder.encodeInteger("serverPid", serverPid);
  coder.encodeInteger("peerPid", peerPid);
  coder.encodeInteger("peerUid", peerUid);
}

// Reads the same three keys that encode writes, in constructor order.
std::shared_ptr<const TestIdentity> TestIdentity::decode(Decoder& decoder) {
  return std::make_shared<TestIdentity>(decoder.decodeInteger("serverPid"),
                                        decoder.decodeInteger("peerPid"),
                                        decoder.decodeInteger("peerUid"));
}

// A new Interface is built on each call. Registering TestOther here means any process that builds
// the interface can decode that class, even though no method lists it. notify: gets no reply
// classes, which makes it one-way.
std::shared_ptr<const Interface> testServiceInterface() {
  auto interface = std::make_shared<Interface>(std::string(kTestProtocol));
  const auto text = ValueClasses::of<TestText>();
  interface->addMethod("echo:withReply:", {text}, {ValueClasses::optionalOf<TestText>()});
  interface->addMethod("identify:", {}, {ValueClasses::of<TestIdentity>()});
  interface->addMethod("hold:withReply:", {text}, {text});
  interface->addMethod("replyTwice:", {}, {text});
  interface->addMethod("registerEndpoint:withReply:", {ValueClasses::of<ListenerEndpoint>()}, {});
  interface->addMethod("fetchEndpoint:", {}, {ValueClasses::optionalOf<ListenerEndpoint>()});
  interface->addMethod("notify:", {text});
  ClassRegistry::shared().add<TestOther>();
  return interface;
}

void Events::add(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    ++counts_[name];
    // Notifying while the lock is held means a waiter's predicate always sees the new count.
    changed_.notify_all();
  }
}

int Events::count(const std::string& name) {
  std::lock_guard lock(mutex_);
  // operator[] inserts zero for an unseen name, so an unknown counter reads 0.
  return counts_[name];
}

bool Events::waitFor(const std::string& name, int value) {
  std::unique_lock lock(mutex_);
  // The predicate is checked again on every wake. For example, waitFor("accepted", 2) after one
  // accept returns false once the bound passes.
  return changed_.wait_for(lock, kGenerousBound, [&] { return counts_[name] >= value; });
}

void TestServer::handle(std::string_view selector, Values arguments, ReplyFunction reply) {
  const std::string name(selector);
  if (name == "echo:withReply:") {
    reply({arguments.at(0)});
  } else if (name == "identify:") {
    reply({std::make_shared<TestIdentity>(::getpid(), peerPid_, peerUid_)});
  } else if (name == "replyTwice:") {
    // Both replies go through the same ReplyFunction, so tests can see how the layer treats a
    // second answer.
    reply({std::make_shared<TestText>("first")});
    reply({std::make_shared<TestText>("second")});
  } else if (name == "registerEndpoint:withReply:") {
    {
      // The slot is shared by all connections of one delegate, so a register on one connection and
      // a fetch on another can race.
      std::lock_guard lock(slot_->mutex);
      slot_->endpoint = valueAs<ListenerEndpoint>(arguments.at(0));
    }
    reply({});
  } else if (name == "fetchEndpoint:") {
    std::shared_ptr<const ListenerEndpoint> endpoint;
    {
      std::lock_guard lock(slot_->mutex);
      endpoint = slot_->endpoint;
    }
    // The endpoint is null until something registers; fetchEndpoint: allows none.
    reply({endpoint});
  }
  // hold:withReply: never answers; notify: has no reply.
  events_->add(name);
}

bool TestDelegate::shouldAcceptNewConnection(Listener&,
                                             const std::shared_ptr<Connection>& connection) {
  connection->setExportedInterface(testServiceInterface());
  connection->setExportedObject(std::make_shared<TestServer>(
      connection->processIdentifier(), connection->effectiveUserIdentifier(), slot_, events_));
  // Captures the shared Events rather than this, so the count still works after the delegate is
  // gone.
  connection->setInvalidationHandler([events = events_] { events->add("invalidated"); });
  connection->activate();
  // Counted only after activate, so a test that sees "accepted" knows the connection is live.
  events_->add("accepted");
  return true;
}

}  // namespace orvane::ipc::testing
