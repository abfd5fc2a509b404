// A bundle's information dictionary, parsed from an Info.plist (XML or binary).
// Built by Bundle and by anyone holding plist bytes; read from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace orvane::bundle {

// Why an information dictionary could not be loaded.
enum class InfoDictionaryError {
  missing,         // no file at the path
  unreadable,      // the file exists but cannot be read (permissions, a directory, I/O)
  tooLarge,        // larger than InfoDictionary::maximumSize
  malformed,       // not a valid XML or binary property list, or nested beyond reason
  notADictionary,  // a valid property list whose root is not a dictionary
};

const char* describe(InfoDictionaryError error);

class InfoDictionaryException : public std::exception {
 public:
  explicit InfoDictionaryException(InfoDictionaryError error) : error_(error) {}
  InfoDictionaryError error() const { return error_; }
  const char* what() const noexcept override { return describe(error_); }

 private:
  InfoDictionaryError error_;
};

class InfoDictionary {
 public:
  // Info.plist files are a few kilobytes; anything beyond this is refused unread.
  static constexpr std::size_t maximumSize = 1024 * 1024;

  // Throw InfoDictionaryException.
  static InfoDictionary fromBytes(std::span<const std::uint8_t> bytes);
  static InfoDictionary fromFile(const std::filesystem::path& path);

  InfoDictionary() = default;  // Empty: every key is missing.

  bool contains(const std::string& key) const { return entries_.contains(key); }
  // The value under key when it is a string; none when missing or of another type.
  std::optional<std::string> string(const std::string& key) const;
  bool empty() const { return entries_.empty(); }

 private:
  // Top-level keys; a value is kept only when it is a string.
  std::map<std::string, std::optional<std::string>, std::less<>> entries_;
};

}  // namespace orvane::bundle
