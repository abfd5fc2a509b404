// The vocabulary of the IPC layer's tests: small archivable classes, the
// "TestService" protocol, the object that serves it, and a listener delegate
// that exports it. Shared by the test binary and the peer program.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ipc/Coder.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Decoder.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/Listener.h"
#include "tests/support/WaitBound.h"

namespace orvane::ipc::testing {

inline constexpr std::string_view kTestProtocol = "TestService";
inline constexpr std::chrono::seconds kGenerousBound = orvane::testing::kWaitBound;

// A text; refuses an archive without "text".
class TestText final : public Archivable {
 public:
  static constexpr std::string_view kClassName = "TestText";
  explicit TestText(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(Coder& coder) const override { coder.encodeString("text", text_); }
  static std::shared_ptr<const TestText> decode(Decoder& decoder);

 private:
  std::string text_;
};

// Who served a call and whom the server saw calling.
class TestIdentity final : public Archivable {
 public:
  static constexpr std::string_view kClassName = "TestIdentity";
  TestIdentity(std::int64_t serverPid, std::int64_t peerPid, std::int64_t peerUid)
      : serverPid(serverPid), peerPid(peerPid), peerUid(peerUid) {}
  const std::int64_t serverPid;
  const std::int64_t peerPid;
  const std::int64_t peerUid;

  std::string_view archiveClassName() const override { return kClassName; }
  void encode(Coder& coder) const override;
  static std::shared_ptr<const TestIdentity> decode(Decoder& decoder);
};

// A class every process knows but TestService allows nowhere.
class TestOther final : public Archivable {
 public:
  static constexpr std::string_view kClassName = "TestOther";
  std::string_view archiveClassName() const override { return kClassName; }
  void encode(Coder&) const override {}
  static std::shared_ptr<const TestOther> decode(Decoder&) { return std::make_shared<TestOther>(); }
};

// TestService:
//   echo:withReply:              TestText          -> (TestText or none)
//   identify:                    -                 -> (TestIdentity)
//   hold:withReply:              TestText          -> (TestText)   never answered
//   replyTwice:                  -                 -> (TestText)   answered twice
//   registerEndpoint:withReply:  ListenerEndpoint  -> ()
//   fetchEndpoint:               -                 -> (ListenerEndpoint or none)
//   notify:                      TestText          one-way
std::shared_ptr<const Interface> testServiceInterface();

// Counters a test waits on: "accepted", "invalidated", "interrupted" and one
// per selector received.
class Events {
 public:
  void add(const std::string& name);
  int count(const std::string& name);
  // True once the counter reaches the value; false after kGenerousBound.
  bool waitFor(const std::string& name, int value);

 private:
  std::mutex mutex_;  // guards counts_
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
};

// Where registerEndpoint: stores the endpoint that fetchEndpoint: hands out.
struct EndpointSlot {
  std::mutex mutex;  // guards endpoint
  std::shared_ptr<const ListenerEndpoint> endpoint;
};

// Serves TestService on one connection, reporting to the events.
class TestServer final : public ExportedObject {
 public:
  TestServer(pid_t peerPid, uid_t peerUid, std::shared_ptr<EndpointSlot> slot,
             std::shared_ptr<Events> events)
      : peerPid_(peerPid), peerUid_(peerUid), slot_(std::move(slot)), events_(std::move(events)) {}

  void handle(std::string_view selector, Values arguments, ReplyFunction reply) override;

 private:
  const pid_t peerPid_;
  const uid_t peerUid_;
  std::shared_ptr<EndpointSlot> slot_;
  std::shared_ptr<Events> events_;
};

// Accepts every peer with a TestServer exported, counting accepted and
// invalidated connections.
class TestDelegate final : public ListenerDelegate {
 public:
  TestDelegate(std::shared_ptr<EndpointSlot> slot, std::shared_ptr<Events> events)
      : slot_(std::move(slot)), events_(std::move(events)) {}

  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override;

 private:
  std::shared_ptr<EndpointSlot> slot_;
  std::shared_ptr<Events> events_;
};

}  // namespace orvane::ipc::testing
