// Shared by the identity tests: running programs, running code as another
// user, scratch directories, independent OpenSSL checks, an in-memory
// credential store and a memory resource that inspects what it releases.
#pragma once

#include <sys/types.h>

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

namespace orvane::testing {

using Bytes = std::vector<std::uint8_t>;

struct ProgramResult {
  int exitCode = -1;  // -1 when it didn't exit normally or was stopped at the bound
  std::string out;
};

// Runs a program (the first argument is its path) with the environment
// variables in `replaced` set, collects its standard output and waits for it.
// A program still running after a generous bound is killed.
ProgramResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& replaced = {});

// A running child whose standard input the test holds: the child ends when
// the object closes it. Waits until the child has written its first line.
class WaitingChild {
 public:
  explicit WaitingChild(const std::vector<std::string>& arguments);
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;
  ~WaitingChild() { finish(); }

  pid_t pid() const { return pid_; }
  const std::string& firstLine() const { return firstLine_; }
  // Closes the child's input and reaps it; afterwards its pid names no process of ours.
  void finish();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string firstLine_;
};

// Runs `body` as user and group 65534 in a forked child when this process is
// root, else in this process, and returns what it returned.
std::string runAsUnprivilegedUser(const std::function<std::string()>& body);

// A fresh directory that anyone may enter, removed with its contents at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
