// The invocations a connection has sent that still await their replies, by
// sequence number. Owned by a connection's core and used on its strand only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ipc/Interface.h"
#include "platform/ipc/RemoteProxy.h"

namespace orvane::ipc::detail {

// What the reply is decoded against, and whom it goes to.
struct PendingReply {
  std::string selector;
  std::shared_ptr<const Interface> remote;
  ReplyCallback reply;
  std::shared_ptr<const ErrorHandler> errorHandler;
};

class PendingReplies {
 public:
  using Table = std::map<std::uint64_t, PendingReply>;

  void add(std::uint64_t sequence, PendingReply reply) { replies_.emplace(sequence, std::move(reply)); }
  // The one that awaits this sequence number, taken out of the table; none
  // when nothing awaits it (not ours, or answered already).
  std::optional<PendingReply> take(std::uint64_t sequence) {
    const auto it = replies_.find(sequence);
    if (it == replies_.end()) return std::nullopt;
    PendingReply entry = std::move(it->second);
    replies_.erase(it);
    return entry;
  }
  // Every one, in the order they were sent; the table is empty afterwards.
  Table takeAll() { return std::exchange(replies_, Table{}); }

 private:
  Table replies_;
};

}  // namespace orvane::ipc::detail
