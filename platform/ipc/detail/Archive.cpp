/*
 * Implements the keyed Coder and Decoder that archivable classes use, and the writer and reader
 * that turn whole values into JSON archives tagged with their class name and back. Encoding runs
 * ArchiveWriter::encode, then Coder, then the class's encode, which may recurse through
 * encodeObject; descriptors are duplicated into the writer and stored in the archive as indices.
 * Decoding runs ArchiveReader::decodeValue, then the registered class decoder, then Decoder, which
 * marks failure on a wrong-typed value so the finished object is refused.
 */
#include "platform/ipc/detail/Archive.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/ipc/Coder.h"
#include "platform/ipc/Decoder.h"
#include "platform/ipc/Limits.h"

namespace orvane::ipc {

using nlohmann::json;

namespace {

constexpr std::string_view kClassKey = "$class";

// Keys starting with '$' are reserved, so no class field can overwrite the "$class" tag that
// ArchiveWriter::encode writes first.
void checkKey(std::string_view key) {
  if (key.empty() || key.front() == '$') {
    throw std::invalid_argument("archive key is empty or reserved: \"" + std::string(key) + "\"");
  }
}

// Seconds since 1970 that a time_point can hold (about ±292 years in ns).
constexpr double kMaxDateSeconds = 9.0e9;

}  // namespace

// ---- Coder ----

void Coder::encodeInteger(std::string_view key, std::int64_t value) {
  checkKey(key);
  archive_[std::string(key)] = value;
}

void Coder::encodeBool(std::string_view key, bool value) {
  checkKey(key);
  archive_[std::string(key)] = value;
}

void Coder::encodeString(std::string_view key, std::string_view value) {
  checkKey(key);
  archive_[std::string(key)] = std::string(value);
}

void Coder::encodeBytes(std::string_view key, std::span<const std::uint8_t> value) {
  checkKey(key);
  archive_[std::string(key)] = json::binary(std::vector<std::uint8_t>(value.begin(), value.end()));
}

void Coder::encodeDate(std::string_view key, std::chrono::system_clock::time_point value) {
  checkKey(key);
  // Dates are stored as fractional seconds since the epoch, the form that decodeDate reads back
  // and range-checks.
  archive_[std::string(key)] =
      std::chrono::duration<double>(value.time_since_epoch()).count();
}

void Coder::encodeObject(std::string_view key, const Value& object) {
  checkKey(key);
  // A none object writes no key at all, so on decoding the key is absent and decodeObject returns
  // null.
  if (!object) return;
  archive_[std::string(key)] = writer_.encode(object);
}

void Coder::encodeDescriptor(std::string_view key, int descriptor) {
  checkKey(key);
  // The archive holds only the descriptor's index in the writer's list; the descriptor itself
  // travels beside the packet.
  archive_[std::string(key)] = writer_.addDescriptor(descriptor);
}

// ---- Decoder ----

const json* Decoder::find(std::string_view key) const {
  if (key.empty() || key.front() == '$') return nullptr;
  const auto it = archive_.find(key);
  return it == archive_.end() ? nullptr : &*it;
}

bool Decoder::containsValue(std::string_view key) const { return find(key) != nullptr; }

std::int64_t Decoder::decodeInteger(std::string_view key) {
  const json* value = find(key);
  // An absent key gives 0 without marking failure; only a present value of the wrong type fails
  // the decode.
  if (!value) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  // Non-negative integers can arrive as unsigned; they are accepted up to INT64_MAX, so 5 gives 5
  // while 2^63 fails.
  if (value->is_number_unsigned()) {
    const auto unsignedValue = value->get<std::uint64_t>();
    if (unsignedValue <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(unsignedValue);
    }
  }
  fail();
  return 0;
}

bool Decoder::decodeBool(std::string_view key) {
  const json* value = find(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  fail();
  return false;
}

std::optional<std::string> Decoder::decodeString(std::string_view key) {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  fail();
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Decoder::decodeBytes(std::string_view key) {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (value->is_binary()) {
    const auto& bytes = value->get_binary();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  fail();
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> Decoder::decodeDate(std::string_view key) {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (value->is_number()) {
    const double seconds = value->get<double>();
    // Non-finite values and magnitudes beyond kMaxDateSeconds are refused before the cast, so the
    // conversion into the clock's duration stays in range.
    if (std::isfinite(seconds) && std::fabs(seconds) <= kMaxDateSeconds) {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::duration<double>(seconds)));
    }
  }
  fail();
  return std::nullopt;
}

Value Decoder::decodeObject(std::string_view key, const ValueClasses& allowed) {
  const json* value = find(key);
  if (!value || value->is_null()) return nullptr;
  // A null was already handled above, so a present value here must be a real object even when the
  // caller's classes allow none.
  ValueClasses objectOnly = allowed;
  objectOnly.allowsNone = false;
  auto decoded = reader_.decodeValue(*value, objectOnly);
  if (!decoded) {
    fail();
    return nullptr;
  }
  return *decoded;
}

int Decoder::takeDescriptor(std::string_view key) {
  const json* value = find(key);
  if (value && value->is_number_unsigned()) {
    // Only an unsigned index is tried; a wrong type, or -1 from the reader for a bad or taken
    // index, fails the decode.
    const int descriptor = reader_.takeDescriptor(value->get<std::size_t>());
    if (descriptor >= 0) return descriptor;
  }
  fail();
  return -1;
}

namespace detail {

// ---- ArchiveWriter ----

json ArchiveWriter::encode(const Value& value) {
  if (!value) return nullptr;
  // depth_ counts the objects being encoded on this writer; with kMaxArchiveDepth 32, the 33rd
  // nested level sees depth_ 32 and throws.
  if (depth_ >= kMaxArchiveDepth) throw std::invalid_argument("archive nested too deeply");
  json archive = json::object();
  archive[std::string(kClassKey)] = std::string(value->archiveClassName());
  ++depth_;
  try {
    Coder coder(archive, *this);
    value->encode(coder);
  } catch (...) {
    // The count is restored before rethrowing, so a failed nested encode leaves depth_ as it found
    // it.
    --depth_;
    throw;
  }
  --depth_;
  return archive;
}

std::size_t ArchiveWriter::addDescriptor(int descriptor) {
  if (descriptors_.size() >= kMaxDescriptorsPerMessage) {
    throw std::runtime_error("too many descriptors in one message");
  }
  // The copy belongs to the message and is close-on-exec; the caller keeps its own descriptor
  // untouched.
  UniqueFd copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  if (!copy) {
    throw std::system_error(errno, std::generic_category(), "cannot duplicate a descriptor");
  }
  descriptors_.push_back(std::move(copy));
  return descriptors_.size() - 1;
}

// ---- ArchiveReader ----

ArchiveReader::ArchiveReader(std::vector<UniqueFd> descriptors)
    : descriptors_(std::move(descriptors)) {}

std::optional<Values> ArchiveReader::decodeList(const json& list,
                                               const std::vector<ValueClasses>& classes) {
  if (!list.is_array() || list.size() != classes.size()) return std::nullopt;
  Values values;
  values.reserve(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    auto value = decodeValue(list[i], classes[i]);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

std::optional<Value> ArchiveReader::decodeValue(const json& archive, const ValueClasses& allowed) {
  if (archive.is_null()) {
    // An engaged optional holding none, which is distinct from std::nullopt meaning failure.
    if (allowed.allowsNone) return Value{};
    return std::nullopt;
  }
  if (!archive.is_object()) return std::nullopt;
  const auto name = archive.find(kClassKey);
  if (name == archive.end() || !name->is_string()) return std::nullopt;
  const auto& className = name->get_ref<const std::string&>();
  // The allow check comes before the registry lookup, so a disallowed class's decoder never runs.
  if (!allowed.allows(className)) return std::nullopt;
  const auto decode = ClassRegistry::shared().find(className);
  if (!decode) return std::nullopt;

  Decoder decoder(archive, *this);
  Value object;
  try {
    object = decode(decoder);
  } catch (...) {
    // A class's decoder that throws refuses its archive.
    return std::nullopt;
  }
  // The object is also refused when its decoder returned null, when any field read marked failure,
  // or when it reports a class other than the archive's tag.
  if (!object || decoder.failed() || object->archiveClassName() != className) {
    return std::nullopt;
  }
  return object;
}

int ArchiveReader::takeDescriptor(std::size_t index) {
  if (index >= descriptors_.size()) return -1;
  // release() passes ownership to the caller, so the reader's destructor no longer closes this
  // descriptor.
  return descriptors_[index].release();
}

}  // namespace detail
}  // namespace orvane::ipc
