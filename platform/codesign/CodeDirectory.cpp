/*
 * Turns the code directory into CBOR and back. encode builds the record as a JSON object and lets
 * the library write it out. parse first streams the bytes through TopLevelMapChecker to refuse
 * anything but one map with distinct top-level keys, then parses again into a value and checks
 * each field in turn. Strict parsing also requires that re-encoding the parsed record reproduces
 * the input exactly. isWellFormedUtf8 is the identifier rule shared with the signer and the CMS
 * code.
 */
#include "platform/codesign/CodeDirectory.h"

#include <nlohmann/json.hpp>

#include <set>

namespace orvane::codesign {
namespace {

using nlohmann::json;

constexpr char kVersionKey[] = "version";
constexpr char kIdentifierKey[] = "identifier";
constexpr char kHashTypeKey[] = "hashType";
constexpr char kCodeHashKey[] = "codeHash";

// Accepts exactly one top-level map whose keys are all distinct; nested values
// may be anything CBOR allows (they are only of interest as unknown fields).
class TopLevelMapChecker final : public nlohmann::json_sax<json> {
 public:
  // Scalars, like arrays, are refused at depth 0, so a lone number or string is not taken for a
  // directory.
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_array() override { return close(); }
  // Distinct keys are checked only at depth 1; maps nested inside values aren't checked for
  // duplicates.
  bool key(string_t& name) override {
    return depth_ != 1 || keys_.insert(name).second;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar() const { return depth_ > 0; }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // Nesting depth: 0 outside everything, 1 inside the top-level map.
  int depth_ = 0;
  std::set<std::string> keys_;
};

}  // namespace

std::vector<std::uint8_t> CodeDirectory::encode() const {
  // The object keeps its keys sorted, which gives the fixed order codeHash, hashType, identifier,
  // version, and to_cbor writes the shortest integer forms. The strict check in parse depends on
  // both.
  json record = json::object();
  record[kVersionKey] = version;
  record[kIdentifierKey] = identifier;
  record[kHashTypeKey] = hashType;
  record[kCodeHashKey] = json::binary(codeHash);
  return json::to_cbor(record);
}

OSStatus CodeDirectory::parse(std::span<const std::uint8_t> bytes, bool strict, CodeDirectory& directory) {
  TopLevelMapChecker checker;
  // Strict mode makes trailing bytes after the map an error as well.
  if (!json::sax_parse(bytes.begin(), bytes.end(), &checker, json::input_format_t::cbor, true)) {
    return errSecCSBadDictionaryFormat;
  }
  // The second parse can't throw (exceptions are off), and it yields a value the field checks can
  // use.
  const json record = json::from_cbor(bytes.begin(), bytes.end(), true, false);
  if (!record.is_object()) return errSecCSBadDictionaryFormat;

  const auto version = record.find(kVersionKey);
  if (version == record.end() || !version->is_number_unsigned()) return errSecCSBadDictionaryFormat;
  // The version is checked before the other fields, so a future version reports Unsupported rather
  // than a format error for fields it changed.
  if (version->get<std::uint64_t>() != kVersion) return errSecCSSignatureUnsupported;

  const auto identifier = record.find(kIdentifierKey);
  const auto hashType = record.find(kHashTypeKey);
  const auto codeHash = record.find(kCodeHashKey);
  if (identifier == record.end() || !identifier->is_string() || hashType == record.end() ||
      !hashType->is_number_unsigned() || codeHash == record.end() || !codeHash->is_binary()) {
    return errSecCSBadDictionaryFormat;
  }
  const auto& identifierText = identifier->get_ref<const std::string&>();
  if (identifierText.empty() || !isWellFormedUtf8(identifierText)) return errSecCSBadDictionaryFormat;
  if (hashType->get<std::uint64_t>() != kHashTypeSha256) return errSecCSUnsupportedDigestAlgorithm;
  const auto& hash = codeHash->get_binary();
  if (hash.size() != kSha256Length) return errSecCSBadDictionaryFormat;

  // Built apart from `directory`, so the caller's record is left untouched on any failure.
  CodeDirectory parsed;
  parsed.version = kVersion;
  parsed.identifier = identifierText;
  parsed.hashType = kHashTypeSha256;
  parsed.codeHash.assign(hash.begin(), hash.end());
  if (strict) {
    // The four known keys are present and distinct at this point, so any other size means an
    // unknown key.
    if (record.size() != 4) return errSecCSBadMainExecutable;
    const std::vector<std::uint8_t> canonical = parsed.encode();
    // Refuses equal records with a different encoding. For example, version 1 written as 0x18 0x01
    // instead of 0x01 parses the same but doesn't match the re-encoding.
    if (!std::equal(canonical.begin(), canonical.end(), bytes.begin(), bytes.end())) {
      return errSecCSBadMainExecutable;
    }
  }
  directory = std::move(parsed);
  return errSecSuccess;
}

bool isWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2, value = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, value = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // A lead byte whose sequence runs past the end of the text.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      value = (value << 6) | (next & 0x3f);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. For example, C0 80 decodes to
    // 0, which is below the minimum of 0x80; ED A0 80 decodes to 0xD800, a surrogate.
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

}  // namespace orvane::codesign
