// The runtime's client over a module table: how a task waiting for the
// module goes on once the module completes its operation, with a table whose
// operations the test completes itself, on a thread of its own.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "helper/link-module/LinkModuleRuntimeClient.h"
#include "platform/support/Executor.h"
#include "tests/support/WaitBound.h"

namespace orvane {
namespace {

using testing::settled;

// The one perform in flight: completed at once inside client_perform, or
// kept for the test to complete.
struct FakeModule {
  static inline std::mutex mutex;
  static inline bool completeAtOnce = false;
  static inline orvane_link_payload_callback done = nullptr;
  static inline void* context = nullptr;

  static void complete(const std::string& reply) {
    done(context, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), nullptr);
  }
};

int fakeClient = 0;
int fakeOperation = 0;

const orvane_link_module_table kFakeTable{
    .version = ORVANE_LINK_MODULE_VERSION,
    .size = sizeof(orvane_link_module_table),
    .client_create = [](orvane_link_diagnostic_callback, void*, orvane_link_failure_callback, void*) {
      return reinterpret_cast<orvane_link_client*>(&fakeClient);
    },
    .client_destroy = [](orvane_link_client*) {},
    .client_connect = nullptr,
    .client_perform = [](orvane_link_client*, const char*, const uint8_t*, size_t, orvane_link_payload_callback done,
                         void* context) {
      std::lock_guard lock(FakeModule::mutex);
      FakeModule::done = done;
      FakeModule::context = context;
      if (FakeModule::completeAtOnce) FakeModule::complete("at once");
      return reinterpret_cast<orvane_link_operation*>(&fakeOperation);
    },
    .client_subscribe_status = nullptr,
    .operation_cancel = [](orvane_link_operation*) {},
    .operation_release = [](orvane_link_operation*) {},
    .subscription_cancel = nullptr,
    .subscription_release = nullptr,
    .probe_availability = nullptr,
};

struct Resumed {
  std::string reply;
  std::thread::id thread;
};

// Performs one request on the shared pool, started on this thread as one of
// the pool's, so that the task is waiting once this returns.
std::future<Resumed> performWaiting(LinkModuleRuntimeClient& client) {
  auto resumed = std::make_shared<std::promise<Resumed>>();
  auto future = resumed->get_future();
  support::sharedPool().runAsHandler([&] {
    asio::co_spawn(
        support::sharedExecutor(),
        [&client, resumed]() -> asio::awaitable<void> {
          auto pending = client.perform("action", Data{}, {});
          const Data reply = co_await std::move(pending);
          resumed->set_value(Resumed{std::string(reply.begin(), reply.end()), std::this_thread::get_id()});
        },
        asio::detached);
  });
  return future;
}

TEST(LinkModuleRuntimeClientTest, AWaitingTaskGoesOnOnTheThreadThatCompletesItsOperation) {
  FakeModule::completeAtOnce = false;
  LinkModuleRuntimeClient client(kFakeTable, [](std::string_view) {});
  auto resumed = performWaiting(client);
  ASSERT_NE(resumed.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  std::thread::id moduleThread;
  bool resumedWithin = false;
  std::thread([&] {
    moduleThread = std::this_thread::get_id();
    FakeModule::complete("reply");
    // The task ran on before the module's call came back.
    resumedWithin = resumed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }).join();
  EXPECT_TRUE(resumedWithin);
  const Resumed outcome = settled(std::move(resumed));
  EXPECT_EQ(outcome.reply, "reply");
  EXPECT_EQ(outcome.thread, moduleThread);
}

TEST(LinkModuleRuntimeClientTest, AnOperationCompletedBeforeTheWaitResumesThroughThePool) {
  FakeModule::completeAtOnce = true;
  LinkModuleRuntimeClient client(kFakeTable, [](std::string_view) {});
  // Completed inside client_perform, before the task waits: it must not go on
  // while it is still suspending, nor on this thread.
  const Resumed outcome = settled(performWaiting(client));
  EXPECT_EQ(outcome.reply, "at once");
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane
