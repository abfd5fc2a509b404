// Keeps the app's listener endpoint registered with the broker of the user's
// runtime directory: registers at start, again when the broker restarts
// (its connection is interrupted), and retries while no broker answers.
// Made once by main; start() and stop() from any thread.
#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace orvane::app {

class BrokerRegistration : public std::enable_shared_from_this<BrokerRegistration> {
 public:
  static constexpr std::chrono::seconds kRetryInterval{1};

  // onRegistered runs after each registration the broker accepted.
  BrokerRegistration(std::shared_ptr<ipc::Listener> listener, std::function<void()> onRegistered);

  void start();
  // Ends the broker connection (the broker then frees the slot); no retry follows.
  void stop();

 private:
  void connect();
  void registerEndpoint(const std::shared_ptr<ipc::Connection>& broker);
  void failed(const std::shared_ptr<ipc::Connection>& broker, const std::string& why);

  const std::shared_ptr<ipc::Listener> listener_;
  const std::function<void()> onRegistered_;

  std::mutex mutex_;  // guards broker_, retry_, stopped_, reported_
  std::shared_ptr<ipc::Connection> broker_;
  std::shared_ptr<asio::steady_timer> retry_;
  bool stopped_ = false;
  bool reported_ = false;  // a failure was reported since the last success
};

}  // namespace orvane::app
