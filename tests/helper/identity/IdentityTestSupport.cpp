#include "IdentityTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace orvane::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: only a hung child ever reaches it.
constexpr auto kChildBound = std::chrono::seconds(120);

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads from fd until end of file, or until `stop` says enough, or the bound.
// Returns false when the bound was reached.
bool readUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& stop) {
  const auto deadline = Clock::now() + kChildBound;
  char buffer[4096];
  while (!stop(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;  // the bound
    if (ready < 0) return true;
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return true;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(std::exchange(read, -1));
  }
  void closeWrite() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
};

pid_t spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& replaced, int inputFd,
            int outputFd) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!replaced.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
  std::vector<std::string> argumentCopies = arguments;
  std::vector<char*> argv, envp;
  for (auto& text : argumentCopies) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  return pid;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& replaced) {
  Pipe output;
  const pid_t pid = spawn(arguments, replaced, -1, output.write);
  output.closeWrite();
  ProgramResult result;
  const bool ended = readUntil(output.read, result.out, [](const std::string&) { return false; });
  if (!ended) ::kill(pid, SIGKILL);
  const int exitCode = waitForExit(pid);
  result.exitCode = ended ? exitCode : -1;
  return result;
}

WaitingChild::WaitingChild(const std::vector<std::string>& arguments) {
  Pipe input, output;
  pid_ = spawn(arguments, {}, input.read, output.write);
  input.closeRead();
  output.closeWrite();
  input_ = std::exchange(input.write, -1);
  std::string text;
  readUntil(output.read, text, [](const std::string& soFar) { return soFar.find('\n') != std::string::npos; });
  firstLine_ = text.substr(0, text.find('\n'));
}

void WaitingChild::finish() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
  if (pid_ > 0) waitForExit(std::exchange(pid_, -1));
}

std::string runAsUnprivilegedUser(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  Pipe result;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    result.closeRead();
    std::string text;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      text = "cannot drop privileges";
    } else {
      try {
        text = body();
      } catch (const std::exception& error) {
        text = std::string("exception: ") + error.what();
      }
    }
    for (std::size_t offset = 0; offset < text.size();) {
      const ssize_t count = ::write(result.write, text.data() + offset, text.size() - offset);
      if (count <= 0) break;
      offset += static_cast<std::size_t>(count);
    }
    ::_exit(0);
  }
  result.closeWrite();
  std::string text;
  const bool ended = readUntil(result.read, text, [](const std::string&) { return false; });
  if (!ended) ::kill(pid, SIGKILL);
  waitForExit(pid);
  return text;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "orvane-identity-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest");
  }
  return hex(std::span(digest, length));
}

std::string sha256HexOfFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return sha256Hex(bytes);
}

bool isValidP256Signature(std::span<const std::uint8_t> x963PublicKey, std::span<const std::uint8_t> derSignature,
                          std::span<const std::uint8_t> message) {
  char group[] = "prime256v1";
  Bytes point(x963PublicKey.begin(), x963PublicKey.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool valid = false;
  if (keyContext != nullptr && EVP_PKEY_fromdata_init(keyContext) == 1 &&
      EVP_PKEY_fromdata(keyContext, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    valid = digest != nullptr && EVP_DigestVerifyInit(digest, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(digest, derSignature.data(), derSignature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(digest);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(keyContext);
  return valid;
}

std::optional<Data> InMemoryCredentialStore::data(const std::string& account) {
  std::function<void()> hook, failure;
  {
    std::lock_guard guard(mutex_);
    hook = onRead_;
    failure = readFailure_;
  }
  if (hook) hook();
  if (failure) failure();
  std::lock_guard guard(mutex_);
  const auto item = items_.find(account);
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

void InMemoryCredentialStore::setData(const Data& data, const std::string& account) {
  std::function<void()> failure;
  {
    std::lock_guard guard(mutex_);
    failure = writeFailure_;
  }
  if (failure) failure();
  std::lock_guard guard(mutex_);
  ++writes_;
  items_[account] = data;
}

void InMemoryCredentialStore::removeData(const std::string& account) {
  std::lock_guard guard(mutex_);
  items_.erase(account);
}

std::map<std::string, Data> InMemoryCredentialStore::items() {
  std::lock_guard guard(mutex_);
  return items_;
}

void InMemoryCredentialStore::put(const std::string& account, const Data& data) {
  std::lock_guard guard(mutex_);
  items_[account] = data;
}

void InMemoryCredentialStore::failReads(std::function<void()> thrower) {
  std::lock_guard guard(mutex_);
  readFailure_ = std::move(thrower);
}

void InMemoryCredentialStore::failWrites(std::function<void()> thrower) {
  std::lock_guard guard(mutex_);
  writeFailure_ = std::move(thrower);
}

int InMemoryCredentialStore::writeCount() {
  std::lock_guard guard(mutex_);
  return writes_;
}

void InMemoryCredentialStore::onRead(std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  onRead_ = std::move(hook);
}

std::vector<bool> InspectingResource::releasedZero() {
  std::lock_guard guard(mutex_);
  return released_;
}

void* InspectingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void InspectingResource::do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) {
  const auto* data = static_cast<const std::uint8_t*>(pointer);
  {
    std::lock_guard guard(mutex_);
    released_.push_back(std::all_of(data, data + bytes, [](std::uint8_t byte) { return byte == 0; }));
  }
  std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
}

}  // namespace orvane::testing
