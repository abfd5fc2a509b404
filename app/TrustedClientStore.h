// The MCP clients that the app's user has approved, each with the public key
// it proved, kept in one JSON file so that a pairing survives a restart.
// Not thread-safe: StandInApp holds it under its lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/FoundationTypes.h"

namespace orvane::app {

// The file could not be read or written; the message says why.
class TrustedClientStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TrustedClientRecord {
  std::string displayName;
  Data publicKey;  // X9.63
};

class TrustedClientStore {
 public:
  // Trusting one more client fails as a failed write does: a peer with
  // --trust-new-clients must not grow the file without end.
  static constexpr std::size_t kMaximumClients = 1024;
  // One entry as this store writes it is at most ~2 KB: an identifier of 128
  // printable bytes (256 escaped), a name of 256 bytes (1536 with every byte
  // a six-byte escape), a Base64 key of 88 and ~100 of layout. 4 KiB leaves room
  // for a file edited by hand; 4 KiB more for the frame around the entries.
  static constexpr std::size_t kMaximumRecordBytes = 4096;
  static constexpr std::size_t kMaximumFileBytes = kMaximumClients * kMaximumRecordBytes + 4096;

  // <XDG_STATE_HOME, else ~/.local/state>/orvane/trusted-clients.json; none
  // when neither names an absolute directory.
  static std::optional<std::filesystem::path> defaultPath();

  // Removes the temporary files of earlier writers that no longer run, then
  // reads the file; a missing file is an empty store. Throws
  // TrustedClientStoreError for a file that cannot be read or parsed, that
  // is no regular file (a symbolic link to one is followed), is larger than
  // kMaximumFileBytes or holds more than kMaximumClients, so that nothing in
  // it is ever overwritten.
  explicit TrustedClientStore(std::filesystem::path path);

  const TrustedClientRecord* find(const std::string& clientIdentifier) const;
  // Each writes the whole file atomically before the change counts; on a
  // failure (TrustedClientStoreError) the store and the file stay as they were.
  void trust(const std::string& clientIdentifier, TrustedClientRecord record);
  // False when the client was not trusted.
  bool revoke(const std::string& clientIdentifier);

 private:
  void removeStaleTemporaryFiles() const;
  std::optional<std::string> readFile() const;
  void write(const std::map<std::string, TrustedClientRecord>& clients) const;

  std::filesystem::path path_;
  std::map<std::string, TrustedClientRecord> clients_;
};

}  // namespace orvane::app
