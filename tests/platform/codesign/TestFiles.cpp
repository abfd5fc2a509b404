/*
 * Gives byte-level helpers for inspecting signed binaries: whole-file read and write, SHA-256 and
 * CRC-32 digests, extraction of the signature directory from a file's 32-byte trailer, and a map
 * from each ELF64 section name to its file contents. Each reader loads the whole file first and
 * then bounds-checks every offset it uses against the loaded size, throwing std::runtime_error on
 * any mismatch.
 */
#include "tests/platform/codesign/TestFiles.h"

#include <elf.h>
#include <openssl/sha.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::codesign::testing {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) throw std::runtime_error("can't read " + path.string());
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

// The stream state is checked only after writing, so a failed open and a failed write both throw.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!output) throw std::runtime_error("can't write " + path.string());
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

// The last 32 bytes are a trailer whose first 8 bytes hold the directory length and next 8 the CMS
// length, both little-endian; the directory sits just before the CMS block, which sits just before
// the trailer. Example: a 1000-byte file with lengths 100 and 200 gives end = 1000-32-200 = 768
// and returns bytes 668..767.
std::vector<std::uint8_t> directoryBytesOf(const std::filesystem::path& path) {
  const auto littleEndian = [](const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    // Walking from byte 7 down makes byte 0 the least significant.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  };
  const std::vector<std::uint8_t> file = readFile(path);
  if (file.size() < 32) throw std::runtime_error("no trailer in " + path.string());
  const std::uint8_t* trailer = file.data() + file.size() - 32;
  const std::uint64_t directoryLength = littleEndian(trailer);
  const std::uint64_t cmsLength = littleEndian(trailer + 8);
  if (directoryLength + cmsLength + 32 > file.size()) throw std::runtime_error("bad trailer in " + path.string());
  const auto end = file.end() - 32 - static_cast<std::ptrdiff_t>(cmsLength);
  return std::vector<std::uint8_t>(end - static_cast<std::ptrdiff_t>(directoryLength), end);
}

std::map<std::string, std::vector<std::uint8_t>> elfSections(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> file = readFile(path);
  // Checking offset first lets the size comparison subtract rather than add, so huge header values
  // cannot wrap around.
  const auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  Elf64_Ehdr header{};
  if (!fits(0, sizeof(header))) throw std::runtime_error(path.string() + " is too short for ELF");
  std::memcpy(&header, file.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum ||
      !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
    throw std::runtime_error(path.string() + " is no 64-bit ELF file with sections");
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  // The e_shstrndx section holds the names; each sh_name is an offset into it.
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  if (!fits(names.sh_offset, names.sh_size)) throw std::runtime_error(path.string() + ": bad section names");
  std::map<std::string, std::vector<std::uint8_t>> result;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.sh_size) throw std::runtime_error(path.string() + ": bad section name");
    const char* name = reinterpret_cast<const char*>(file.data() + names.sh_offset + section.sh_name);
    std::vector<std::uint8_t> bytes;
    // SHT_NOBITS sections take no file bytes, so they map to an empty vector.
    if (section.sh_type != SHT_NOBITS) {
      if (!fits(section.sh_offset, section.sh_size)) throw std::runtime_error(path.string() + ": bad section");
      bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(section.sh_offset),
                   file.begin() + static_cast<std::ptrdiff_t>(section.sh_offset + section.sh_size));
    }
    // strnlen stops at the end of the name table if no terminator follows; emplace keeps the first
    // section under a repeated name.
    result.emplace(std::string(name, ::strnlen(name, names.sh_size - section.sh_name)), std::move(bytes));
  }
  return result;
}

// Bitwise reflected CRC-32 with the 0xedb88320 polynomial, all-ones start and final inversion.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only then.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace orvane::codesign::testing
