// Shared by the identity tests: independent OpenSSL checks, an in-memory
// credential store and its creation lock, and a memory resource that
// inspects what it releases.
// (Programs, other users and scratch directories: tests/support.)
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/MCPCredentialStoring.h"
#include "helper/identity/KeyCreationLocking.h"

namespace orvane::testing {

using Bytes = std::vector<std::uint8_t>;

// Computed with OpenSSL directly, independently of the crypto layer.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256HexOfFile(const std::filesystem::path& path);
bool isValidP256Signature(std::span<const std::uint8_t> x963PublicKey, std::span<const std::uint8_t> derSignature,
                          std::span<const std::uint8_t> message);
std::string hex(std::span<const std::uint8_t> bytes);

// Items by account, with failures that a test can script.
class InMemoryCredentialStore final : public MCPCredentialStoring {
 public:
  std::optional<Data> data(const std::string& account) override;
  void setData(const Data& data, const std::string& account) override;
  void removeData(const std::string& account) override;

  // Guarded by mutex: the items, the scripted failures and the call counts.
  std::map<std::string, Data> items();
  void put(const std::string& account, const Data& data);
  // An error to throw from every read, or every write, until cleared.
  void failReads(std::function<void()> thrower);
  void failWrites(std::function<void()> thrower);
  int writeCount();
  // Runs inside each read before it answers (tests block reads with it).
  void onRead(std::function<void()> hook);

 private:
  std::mutex mutex_;
  std::map<std::string, Data> items_;
  std::function<void()> readFailure_, writeFailure_, onRead_;
  int writes_ = 0;
};

// The creation lock of key stores that share items in this process: a mutex
// that counts how often it was taken.
class InProcessCreationLock final : public KeyCreationLocking {
 public:
  void lock() override {
    mutex_.lock();
    taken_.fetch_add(1);
  }
  void unlock() noexcept override { mutex_.unlock(); }
  int takenCount() const { return taken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<int> taken_ = 0;
};

// Records, for each block released through it, whether it was all zero by then.
class InspectingResource final : public std::pmr::memory_resource {
 public:
  std::vector<bool> releasedZero();

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mutex_;  // guards released_
  std::vector<bool> released_;
};

}  // namespace orvane::testing
