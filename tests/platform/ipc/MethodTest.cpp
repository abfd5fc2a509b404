// Typed method descriptions: the interface, the exported object's dispatch
// and the proxy's call all come from one member function per method, and
// carry typed values between two connections of this process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Method.h"
#include "platform/ipc/SequenceChecker.h"
#include "tests/platform/ipc/TestService.h"

namespace orvane::ipc::testing {
namespace {

// Shorthand for the shared, const values that typed methods take and return.
template <class T>
using Ref = std::shared_ptr<const T>;

// Each pure virtual describes one method. As the interface test below checks, a trailing
// std::function parameter becomes the method's reply and its parameters become the reply values.
class Greeter {
 public:
  virtual ~Greeter() = default;
  virtual void greet(Ref<TestText> name, std::function<void(Ref<TestText>, Ref<TestText>)> reply) = 0;
  virtual void wave(Ref<TestText> name, Ref<TestText> hand) = 0;
  virtual void finish(std::function<void()> reply) = 0;
};

using GreeterProtocol = Protocol<"Greeter", Method<"greet:withReply:", &Greeter::greet>,
                                 Method<"wave:hand:", &Greeter::wave>, Method<"finish:", &Greeter::finish>>;

// Answers greet: with the greeting and none, records waves, and checks that
// every method runs on its connection's strand.
class RecordingGreeter final : public Greeter {
 public:
  // This records whether the call runs on the strand of the connection the checker was attached
  // to. It then replies with a greeting and a null second value, which the reply allows.
  void greet(Ref<TestText> name, std::function<void(Ref<TestText>, Ref<TestText>)> reply) override {
    onStrand.set_value(checker.calledOnValidSequence());
    reply(std::make_shared<TestText>("hello " + name->text()), nullptr);
  }
  // Sets the promise once per test. A second wave in one test would make std::promise throw.
  void wave(Ref<TestText> name, Ref<TestText> hand) override { waved.set_value(name->text() + "/" + hand->text()); }
  void finish(std::function<void()> reply) override { reply(); }

  // Bound to the connection in ExportingDelegate before that connection is activated.
  SequenceChecker checker;
  std::promise<bool> onStrand;
  std::promise<std::string> waved;
};

class ExportingDelegate final : public ListenerDelegate {
 public:
  explicit ExportingDelegate(std::shared_ptr<RecordingGreeter> greeter) : greeter_(std::move(greeter)) {}
  // The exported interface and object are set, and the checker attached, before activate(), so the
  // first greet already finds the checker bound. Returning true accepts the connection.
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(GreeterProtocol::interface());
    connection->setExportedObject(std::make_shared<ExportedService<GreeterProtocol>>(greeter_));
    greeter_->checker.attach(connection);
    connection->activate();
    return true;
  }

 private:
  std::shared_ptr<RecordingGreeter> greeter_;
};

// This is checked without any connection. The interface is derived entirely from the
// member-function signatures listed in GreeterProtocol.
TEST(MethodTest, TheInterfaceIsReadOffTheMemberFunctions) {
  const auto interface = GreeterProtocol::interface();
  EXPECT_EQ(interface->protocolName(), "Greeter");
  const auto* greet = interface->method("greet:withReply:");
  const auto* wave = interface->method("wave:hand:");
  const auto* finish = interface->method("finish:");
  ASSERT_TRUE(greet && wave && finish);
  ASSERT_EQ(greet->arguments.size(), 1u);
  // Ref<TestText> becomes an allowed class name for that argument.
  EXPECT_THAT(greet->arguments[0].classNames, ::testing::ElementsAre("TestText"));
  // A plain argument refuses none, while the greet reply values accept it.
  EXPECT_FALSE(greet->arguments[0].allowsNone);
  // The two std::function parameters become two reply slots.
  ASSERT_TRUE(greet->reply && greet->reply->size() == 2u);
  EXPECT_TRUE((*greet->reply)[0].allowsNone && (*greet->reply)[1].allowsNone);
  EXPECT_EQ(wave->arguments.size(), 2u);
  // With no reply parameter, wave is one-way.
  EXPECT_FALSE(wave->reply.has_value());
  EXPECT_TRUE(finish->arguments.empty());
  ASSERT_TRUE(finish->reply.has_value());
  // finish has a reply with no values, which is different from having no reply at all.
  EXPECT_TRUE(finish->reply->empty());
}

TEST(MethodTest, TypedCallsReachTheImplementationAndRepliesComeBackTyped) {
  auto greeter = std::make_shared<RecordingGreeter>();
  auto listener = Listener::anonymous();
  listener->setDelegate(std::make_shared<ExportingDelegate>(greeter));
  listener->activate();

  auto connection = Connection::create(listener->endpoint());
  // from() yields null while the connection has no remote interface, so a typed proxy cannot be
  // built yet.
  EXPECT_EQ(ServiceProxy<GreeterProtocol>::from(connection->remoteObjectProxy({})), nullptr)
      << "no remote interface yet";
  // Set before activate(), so the typed proxy can be made afterwards.
  connection->setRemoteObjectInterface(GreeterProtocol::interface());
  connection->activate();
  std::promise<std::string> failed;
  auto proxy = ServiceProxy<GreeterProtocol>::from(
      connection->remoteObjectProxy([&failed](const ConnectionError& error) { failed.set_value(error.what()); }));
  ASSERT_NE(proxy, nullptr);

  std::promise<std::string> greeted;
  // The member pointer picks the method, and the arguments and reply callback are typed from its
  // signature.
  proxy->call<&Greeter::greet>(std::make_shared<TestText>("ada"), [&greeted](Ref<TestText> greeting, Ref<TestText> none) {
    // A reply counts only if the first value is present and the second is none.
    greeted.set_value(greeting && !none ? greeting->text() : "wrong reply");
  });
  proxy->call<&Greeter::wave>(std::make_shared<TestText>("ada"), std::make_shared<TestText>("left"));
  std::promise<void> finished;
  proxy->call<&Greeter::finish>([&finished] { finished.set_value(); });

  auto greeting = greeted.get_future();
  ASSERT_EQ(greeting.wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(greeting.get(), "hello ada");
  auto onStrand = greeter->onStrand.get_future();
  ASSERT_EQ(onStrand.wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_TRUE(onStrand.get());
  auto waved = greeter->waved.get_future();
  ASSERT_EQ(waved.wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(waved.get(), "ada/left");
  EXPECT_EQ(finished.get_future().wait_for(kGenerousBound), std::future_status::ready);
  // A timeout with a zero wait means no error reached the handler during the calls.
  EXPECT_EQ(failed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  connection->invalidate();
  listener->invalidate();
}

TEST(MethodTest, TheCheckerRefusesWorkOffTheStrandOfItsConnection) {
  SequenceChecker checker;
  // A checker with no connection accepts any thread.
  EXPECT_TRUE(checker.calledOnValidSequence()) << "unbound";
  // The connection is never activated; it is only something for the checker to bind to.
  auto connection = Connection::create(std::string("com.example.unused"));
  checker.attach(connection);
#ifdef ORVANE_DCHECKS
  // This is only checked when ORVANE_DCHECKS is defined. Otherwise the expectation is skipped.
  EXPECT_FALSE(checker.calledOnValidSequence());
#endif
  // After the test drops its only reference, the checker treats the connection as gone and accepts
  // again.
  connection.reset();
  EXPECT_TRUE(checker.calledOnValidSequence()) << "connection gone";
}

}  // namespace
}  // namespace orvane::ipc::testing
