/*
 * Turns Info.plist bytes into a map of top-level keys using libplist. fromFile reads the file
 * through readWholeFile, which bounds the size, and passes the bytes to fromBytes. fromBytes
 * checks the size and the nesting structure, parses binary or XML, requires a dictionary root and
 * copies every top-level key, keeping the value only when it is a string. Every failure is thrown
 * as InfoDictionaryException carrying an InfoDictionaryError, which describe turns into text.
 * libplist trees, iterators and keys are held by unique_ptr deleters, so a throw part-way through
 * frees them.
 */
#include "platform/bundle/InfoDictionary.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "platform/bundle/PlistStructure.h"

namespace orvane::bundle {

namespace {

// plist_free releases the root and every node under it in one call.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist hands out keys and iterators allocated with malloc.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// Closes the descriptor on every exit from readWholeFile, including each throw.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO from blocking; the fstat check below then refuses anything
  // that is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR covers a path component that is not a directory, for example a plain file named
    // Contents. Every other errno, such as EACCES, counts as unreadable.
    throw InfoDictionaryException(errno == ENOENT || errno == ENOTDIR ? InfoDictionaryError::missing
                                                                      : InfoDictionaryError::unreadable);
  }
  FdCloser closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    throw InfoDictionaryException(InfoDictionaryError::unreadable);
  }
  // Refuses an oversized file by its stat size before reading any of it.
  if (static_cast<std::uintmax_t>(status.st_size) > InfoDictionary::maximumSize) {
    throw InfoDictionaryException(InfoDictionaryError::tooLarge);
  }
  // Read to the end rather than trusting st_size: the file may change under us.
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[16384];
  for (;;) {
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw InfoDictionaryException(InfoDictionaryError::unreadable);
    }
    if (count == 0) break;
    // The bound is checked before insert, so the buffer never exceeds maximumSize, even when the
    // file grows while it is being read.
    if (bytes.size() + static_cast<std::size_t>(count) > InfoDictionary::maximumSize) {
      throw InfoDictionaryException(InfoDictionaryError::tooLarge);
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  return bytes;
}

}  // namespace

const char* describe(InfoDictionaryError error) {
  switch (error) {
    case InfoDictionaryError::missing:
      return "The information property list does not exist.";
    case InfoDictionaryError::unreadable:
      return "The information property list cannot be read.";
    case InfoDictionaryError::tooLarge:
      return "The information property list is too large.";
    case InfoDictionaryError::malformed:
      return "The information property list is not a valid property list.";
    case InfoDictionaryError::notADictionary:
      return "The information property list is not a dictionary.";
  }
  // Reached only for a value outside the enumerators, for example one cast from an integer.
  return "The information property list cannot be used.";
}

InfoDictionary InfoDictionary::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > maximumSize) throw InfoDictionaryException(InfoDictionaryError::tooLarge);
  // Empty input is refused here, before it reaches libplist.
  if (bytes.empty()) throw InfoDictionaryException(InfoDictionaryError::malformed);

  const char* data = reinterpret_cast<const char*>(bytes.data());
  // The cast cannot truncate, because the size was checked against 1 MiB above.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const bool binary = plist_is_binary(data, length) != 0;
  // Runs before parsing, because libplist recurses once per nesting level and expands shared
  // binary objects.
  if (!detail::hasBoundedStructure(bytes, binary)) throw InfoDictionaryException(InfoDictionaryError::malformed);
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(data, length, &raw);
  } else {
    plist_from_xml(data, length, &raw);
  }
  PlistPtr root(raw);
  // A parse failure leaves raw null.
  if (!root) throw InfoDictionaryException(InfoDictionaryError::malformed);
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    throw InfoDictionaryException(InfoDictionaryError::notADictionary);
  }

  InfoDictionary dictionary;
  plist_dict_iter rawIterator = nullptr;
  plist_dict_new_iter(root.get(), &rawIterator);
  MallocPtr<void> iterator(rawIterator);
  if (!iterator) throw InfoDictionaryException(InfoDictionaryError::malformed);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator.get(), &rawKey, &value);
    MallocPtr<char> key(rawKey);
    // A null key marks the end of the iteration.
    if (!key) break;
    std::optional<std::string> text;
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      std::uint64_t size = 0;
      const char* pointer = plist_get_string_ptr(value, &size);
      // The text is built from the pointer and the reported length, so an embedded NUL does not
      // cut it short.
      if (pointer) text.emplace(pointer, static_cast<std::size_t>(size));
    }
    // A non-string value is stored as none, so contains() is true while string() gives none. For a
    // duplicate key the later entry wins.
    dictionary.entries_.insert_or_assign(std::string(key.get()), std::move(text));
  }
  return dictionary;
}

InfoDictionary InfoDictionary::fromFile(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes = readWholeFile(path);
  return fromBytes(bytes);
}

std::optional<std::string> InfoDictionary::string(const std::string& key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvane::bundle
