/*
 * Persists the approved clients as one JSON file and keeps an in-memory map of them. The
 * constructor removes temporary files left by dead writers, reads the file within bounds on size
 * and count, and fills the map. trust() and revoke() build a changed copy of the map, save it
 * through write() and only then replace the map, so a failed write throws and the old records
 * stay. Each failure throws TrustedClientStoreError with the path in its message.
 */
#include "app/TrustedClientStore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/support/Base64.h"
#include "platform/support/BoundedJson.h"
#include "platform/support/UniqueFd.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The message reads what, then the path, then for a nonzero error the system's text for it, as in
// "cannot open <path>: <reason>".
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error = 0) {
  throw TrustedClientStoreError(what + " " + path.string() + (error ? std::string(": ") + std::strerror(error) : ""));
}

}  // namespace

std::optional<fs::path> TrustedClientStore::defaultPath() {
  fs::path base;
  // A relative XDG_STATE_HOME or HOME is ignored. With only HOME=/home/x set, the file is
  // /home/x/.local/state/orvane/trusted-clients.json; with neither absolute there is no path.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && fs::path(state).is_absolute()) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local/state";
  } else {
    return std::nullopt;
  }
  return base / "orvane" / "trusted-clients.json";
}

TrustedClientStore::TrustedClientStore(fs::path path) : path_(std::move(path)) {
  removeStaleTemporaryFiles();
  const std::optional<std::string> text = readFile();
  if (!text) return;
  // Unparseable text becomes null JSON, which the clients check then refuses as not a
  // trusted-clients file.
  const json document = support::tryParseBoundedJson(*text).value_or(json());
  const auto clients = document.is_object() ? document.find("clients") : document.end();
  if (clients == document.end() || !clients->is_array()) fail("not a trusted-clients file:", path_);
  if (clients->size() > kMaximumClients) {
    fail("more than " + std::to_string(kMaximumClients) + " clients in", path_);
  }
  for (const auto& entry : *clients) {
    const auto member = [&](const char* key) -> std::string {
      const auto it = entry.is_object() ? entry.find(key) : entry.end();
      if (it == entry.end() || !it->is_string()) fail(std::string("an entry without ") + key + " in", path_);
      return it->get<std::string>();
    };
    auto publicKey = support::base64Decode(member("publicKey"));
    if (!publicKey) fail("an entry with a malformed publicKey in", path_);
    // A repeated clientIdentifier keeps the later entry. One bad entry throws, and the store is
    // not built.
    clients_[member("clientIdentifier")] = {member("displayName"), std::move(*publicKey)};
  }
}

// A write names its temporary file after its process; one whose process is
// gone was killed before its rename and is removed. A live writer's file (or
// that of a process that reuses a dead writer's number) is left alone.
void TrustedClientStore::removeStaleTemporaryFiles() const {
  // For a target named trusted-clients.json the prefix is trusted-clients.json.tmp-, and a name
  // such as trusted-clients.json.tmp-4711 yields 4711. Any trailing non-digit, a zero or a
  // negative value skips the entry.
  const std::string prefix = path_.filename().string() + ".tmp-";
  const fs::path directory = path_.parent_path();
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  // A missing or unreadable directory ends the scan without an error.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    pid_t pid = 0;
    const auto [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (parsed != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    // This process writes nothing before the store exists.
    const bool alive = pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
    std::error_code statusError;
    // symlink_status looks at the entry itself, so a symlink is unlinked rather than its target,
    // and directories are never removed.
    if (!alive && !fs::is_directory(fs::symlink_status(entries->path(), statusError))) {
      ::unlink(entries->path().c_str());
    }
  }
}

// The file's bytes, none when there is no file; refused unless it is a
// regular file of at most kMaximumFileBytes: opened without waiting (a FIFO
// would hold the open), checked on the open descriptor, read no further than
// the bound.
std::optional<std::string> TrustedClientStore::readFile() const {
  support::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    const int openError = errno;
    std::error_code error;
    // A dangling symlink also fails to open with ENOENT but still exists as an entry, so only a
    // truly absent path counts as no file.
    if (openError == ENOENT && !fs::exists(fs::symlink_status(path_, error))) return std::nullopt;
    fail("cannot open", path_, openError);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail("cannot look at", path_, errno);
  if (!S_ISREG(info.st_mode)) fail("not a regular file:", path_);
  const auto tooLarge = [&] { fail("larger than " + std::to_string(kMaximumFileBytes) + " bytes:", path_); };
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaximumFileBytes) tooLarge();
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("cannot read", path_, errno);
    if (count == 0) break;
    // Grown since fstat: still refused.
    if (text.size() + static_cast<std::size_t>(count) > kMaximumFileBytes) tooLarge();
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

const TrustedClientRecord* TrustedClientStore::find(const std::string& clientIdentifier) const {
  const auto it = clients_.find(clientIdentifier);
  return it == clients_.end() ? nullptr : &it->second;
}

void TrustedClientStore::trust(const std::string& clientIdentifier, TrustedClientRecord record) {
  // Replacing an existing identifier is allowed at the limit; only a new identifier beyond
  // kMaximumClients is refused.
  if (!clients_.contains(clientIdentifier) && clients_.size() >= kMaximumClients) {
    fail("cannot trust more than " + std::to_string(kMaximumClients) + " clients in", path_);
  }
  auto next = clients_;
  next[clientIdentifier] = std::move(record);
  write(next);
  clients_ = std::move(next);
}

bool TrustedClientStore::revoke(const std::string& clientIdentifier) {
  if (!clients_.contains(clientIdentifier)) return false;
  auto next = clients_;
  next.erase(clientIdentifier);
  write(next);
  clients_ = std::move(next);
  return true;
}

// Temporary file beside the target, fsync, rename over it, fsync the
// directory: a reader sees the old file or the new one, never a part.
void TrustedClientStore::write(const std::map<std::string, TrustedClientRecord>& clients) const {
  json entries = json::array();
  for (const auto& [identifier, record] : clients) {
    entries.push_back({{"clientIdentifier", identifier},
                       {"displayName", record.displayName},
                       {"publicKey", support::base64Encode(record.publicKey)}});
  }
  const std::string text = json{{"schemaVersion", 1}, {"clients", std::move(entries)}}.dump(2) + "\n";

  const fs::path directory = path_.parent_path();
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) fail("cannot create the directory", directory, error.value());
  fs::permissions(directory, fs::perms::owner_all, error);

  // The temporary name carries this process's id, which removeStaleTemporaryFiles parses to tell
  // whether the writer is alive.
  const fs::path temporary = path_.string() + ".tmp-" + std::to_string(::getpid());
  // O_NOFOLLOW refuses a symlink at the temporary name, and mode 0600 makes a new file readable by
  // its owner only.
  support::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) fail("cannot create", temporary, errno);
  // discard removes the temporary file before throwing, so a failed write leaves the target
  // unchanged.
  const auto discard = [&](const char* what, int code) {
    ::unlink(temporary.c_str());
    fail(what, temporary, code);
  };
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) discard("cannot write", errno);
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(file.get()) != 0) discard("cannot sync", errno);
  // close can report a delayed write error, so it is checked before the rename.
  if (const int closeError = file.close()) discard("cannot close", closeError);
  if (::rename(temporary.c_str(), path_.c_str()) != 0) discard("cannot replace the file with", errno);
  support::UniqueFd parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the directory makes the rename itself durable; this is done only when the directory
  // opens.
  if (parent.get() >= 0) ::fsync(parent.get());
}

}  // namespace orvane::app
