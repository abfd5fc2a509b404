// The MCP clients that the app's user has approved, each with the public key
// it proved, kept in one JSON file so that a pairing survives a restart.
// Not thread-safe: StandInApp holds it under its lock.
#pragma once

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
  // <XDG_STATE_HOME, else ~/.local/state>/orvane/trusted-clients.json; none
  // when neither names an absolute directory.
  static std::optional<std::filesystem::path> defaultPath();

  // Reads the file; a missing file is an empty store. Throws
  // TrustedClientStoreError for a file that cannot be read or parsed, so
  // that nothing in it is ever overwritten.
  explicit TrustedClientStore(std::filesystem::path path);

  const TrustedClientRecord* find(const std::string& clientIdentifier) const;
  // Each writes the whole file atomically before the change counts; on a
  // failure (TrustedClientStoreError) the store and the file stay as they were.
  void trust(const std::string& clientIdentifier, TrustedClientRecord record);
  // False when the client was not trusted.
  bool revoke(const std::string& clientIdentifier);

 private:
  void write(const std::map<std::string, TrustedClientRecord>& clients) const;

  std::filesystem::path path_;
  std::map<std::string, TrustedClientRecord> clients_;
};

}  // namespace orvane::app
