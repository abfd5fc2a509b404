// The strand checks stop the process when a strand-only member runs off its
// strand, and let it run on the strand. Only builds with the debug checks
// (ORVANE_DCHECKS) have them; the others compile these cases out.
#include <gtest/gtest.h>

#ifdef ORVANE_DCHECKS

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/SequenceChecker.h"
#include "platform/support/Executor.h"
#include "tests/platform/ipc/TestService.h"

namespace orvane::ipc::testing {
namespace {

// Counts calls in a member that, like the app's protocol members, runs only
// on its connection's strand.
class StrandOnlyCounter final : public ExportedObject {
 public:
  void handle(std::string_view, Values, ReplyFunction reply) override {
    count();
    reply(Values{});
  }
  void count() {
    ORVANE_DCHECK_ON_STRAND(checker);
    ++calls;
  }

  SequenceChecker checker;
  std::atomic<int> calls{0};
};

std::shared_ptr<const Interface> counterInterface() {
  auto interface = std::make_shared<Interface>("Counter");
  interface->addMethod("count", {}, {});
  return interface;
}

class CountingDelegate final : public ListenerDelegate {
 public:
  explicit CountingDelegate(std::shared_ptr<StrandOnlyCounter> counter) : counter_(std::move(counter)) {}
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(counterInterface());
    connection->setExportedObject(counter_);
    counter_->checker.attach(connection);
    connection->activate();
    return true;
  }

 private:
  std::shared_ptr<StrandOnlyCounter> counter_;
};

class StrandCheckDeathTest : public ::testing::Test {
 protected:
  // The pool's threads run by then: the child re-runs the test from the start.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StrandCheckDeathTest, AStrandOnlyMemberCalledOffItsStrandStopsTheProcess) {
  auto counter = std::make_shared<StrandOnlyCounter>();
  auto delegate = std::make_shared<CountingDelegate>(counter);
  auto listener = Listener::anonymous();
  listener->setDelegate(delegate);
  listener->activate();
  auto connection = Connection::create(listener->endpoint());
  connection->setRemoteObjectInterface(counterInterface());
  connection->activate();

  // Called by its connection, on the strand: the check passes.
  std::promise<void> counted;
  connection->remoteObjectProxy({}).invoke("count", {}, [&counted](Values) { counted.set_value(); });
  ASSERT_EQ(counted.get_future().wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_EQ(counter->calls, 1);

  // Called from the test's thread while the accepted connection lives.
  EXPECT_DEATH(counter->count(),
               "StrandCheckTest\\.cpp:[0-9]+: count: check failed: \\(checker\\)\\.calledOnValidSequence\\(\\)");

  connection->invalidate();
  listener->invalidate();
}

TEST_F(StrandCheckDeathTest, AStrandCheckFailsOffTheStrandAndPassesOnIt) {
  const auto strand = asio::make_strand(support::sharedExecutor());
  std::promise<void> ran;
  asio::post(strand, [&strand, &ran] {
    ORVANE_DCHECK(strand.running_in_this_thread());
    ran.set_value();
  });
  ASSERT_EQ(ran.get_future().wait_for(kGenerousBound), std::future_status::ready);
  EXPECT_DEATH(ORVANE_DCHECK(strand.running_in_this_thread()),
               "check failed: strand\\.running_in_this_thread\\(\\)");
}

}  // namespace
}  // namespace orvane::ipc::testing

#endif
