// orvane-codesign-tamper: damages a signed file in one precise way, to make
// test fixtures at build time (see orvane_signed_copy's TAMPER in OrvaneCodesign.cmake).
//
//   orvane-codesign-tamper code|directory|cms|truncated-cms|trailer|lengths|reserved FILE
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/SignatureTrailer.h"

namespace {

using namespace orvane::codesign;

// Prints the message to stderr with the tool's prefix and returns exit status 1, which main
// returns in turn.
int fail(const std::string& message) {
  std::cerr << "orvane-codesign-tamper: " << message << "\n";
  return 1;
}

// Where "code" changes a byte: inside the ELF image's .comment section, which
// is never loaded, so that a tampered executable still runs as built (a peer
// under test must run to be refused); the middle of the code otherwise.
std::size_t codeByteToChange(const std::vector<std::uint8_t>& bytes, std::size_t codeLength) {
  const std::size_t middle = codeLength / 2;
  Elf64_Ehdr header;
  // A buffer too short for an ELF header falls back to the middle of the code.
  if (codeLength < sizeof(header)) return middle;
  std::memcpy(&header, bytes.data(), sizeof(header));
  // The header must be 64-bit ELF with the expected section entry size, a section-name table index
  // in range, and a section table that ends inside the code; otherwise the middle is used.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum ||
      header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > codeLength) {
    return middle;
  }
  const auto section = [&](std::size_t index) {
    Elf64_Shdr entry;
    // memcpy reads the entry without assuming its offset is aligned.
    std::memcpy(&entry, bytes.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof(entry));
    return entry;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  constexpr std::string_view kComment = ".comment";
  for (std::size_t index = 0; index < header.e_shnum; ++index) {
    const Elf64_Shdr entry = section(index);
    // Skips sections that have no file bytes, have no size, or reach past the code.
    if (entry.sh_type == SHT_NOBITS || entry.sh_size == 0 || entry.sh_offset + entry.sh_size > codeLength) continue;
    // Checks that the name and its terminating NUL lie inside the code before reading them.
    if (names.sh_offset + entry.sh_name + kComment.size() >= codeLength) continue;
    const char* name = reinterpret_cast<const char*>(bytes.data() + names.sh_offset + entry.sh_name);
    // Comparing the NUL as well means that a longer name starting with .comment doesn't match.
    if (std::string_view(name, kComment.size() + 1) == std::string_view(".comment\0", kComment.size() + 1)) {
      // Picks the middle of the section: offset 0x3000 with size 0x40 gives byte 0x3020.
      return entry.sh_offset + entry.sh_size / 2;
    }
  }
  return middle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: orvane-codesign-tamper HOW FILE");
  const std::string how = argv[1];
  const std::string path = argv[2];
  std::ifstream input(path, std::ios::binary);
  if (!input) return fail("can't read " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  input.close();
  if (bytes.size() < SignatureTrailer::kSize) return fail(path + " isn't signed");

  const std::span<const std::uint8_t, SignatureTrailer::kSize> tail(bytes.end() - SignatureTrailer::kSize,
                                                                    SignatureTrailer::kSize);
  std::optional<SignatureTrailer> trailer = SignatureTrailer::decode(tail);
  SignatureLayout layout;
  // locate must accept the trailer for this file size and fill layout with the offsets and lengths
  // that each kind of damage below uses.
  if (!trailer || SignatureLayout::locate(bytes.size(), *trailer, layout) != errSecSuccess) {
    return fail(path + " isn't signed");
  }
  // Writes the edited trailer over the file's last kSize bytes, wherever the end lies after any
  // earlier erase.
  const auto rewriteTrailer = [&] {
    const auto encoded = trailer->encode();
    std::copy(encoded.begin(), encoded.end(), bytes.end() - SignatureTrailer::kSize);
  };

  if (how == "code") {
    if (layout.codeLength == 0) return fail("no code bytes to change");
    bytes[codeByteToChange(bytes, layout.codeLength)] ^= 0x01;
  } else if (how == "directory") {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(layout.directoryOffset);
    const auto end = begin + static_cast<std::ptrdiff_t>(layout.directoryLength);
    CodeDirectory directory;
    if (CodeDirectory::parse(std::span<const std::uint8_t>(&*begin, layout.directoryLength), false, directory) !=
        errSecSuccess) {
      return fail("the code directory doesn't parse");
    }
    // Searches for the hash's bytes inside the directory range only and flips the hash's last
    // byte, so the directory no longer matches the code.
    const auto hash = std::search(begin, end, directory.codeHash.begin(), directory.codeHash.end());
    if (hash == end) return fail("the code hash isn't in the directory");
    hash[static_cast<std::ptrdiff_t>(directory.codeHash.size()) - 1] ^= 0x01;
  } else if (how == "cms") {
    if (layout.cmsLength == 0) return fail("an ad hoc signature has no CMS");
    // Overwrites every CMS byte with one fixed value and keeps every length as it was.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(layout.cmsOffset), layout.cmsLength, 0x5a);
  } else if (how == "truncated-cms") {
    if (layout.cmsLength == 0) return fail("an ad hoc signature has no CMS");
    // Keeps the first half of the CMS and records the shorter length in the trailer: a 1000-byte
    // CMS keeps 500 bytes, and cmsLength becomes 500.
    const std::uint64_t kept = layout.cmsLength / 2;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(layout.cmsOffset + kept),
                bytes.begin() + static_cast<std::ptrdiff_t>(layout.cmsOffset + layout.cmsLength));
    trailer->cmsLength = kept;
    rewriteTrailer();
  } else if (how == "trailer") {
    // Cuts off the second half of the trailer, so the file no longer ends with a whole one.
    bytes.resize(bytes.size() - SignatureTrailer::kSize / 2);
  } else if (how == "lengths") {
    // Sets the CMS length to the size of the whole file, which can't fit in front of the trailer.
    trailer->cmsLength = bytes.size();
    rewriteTrailer();
  } else if (how == "reserved") {
    trailer->reserved = 1;
    rewriteTrailer();
  } else {
    return fail("unknown way to tamper: " + how);
  }

  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  output.close();
  // The stream state after close shows whether both writing and flushing succeeded.
  return output ? 0 : fail("can't write " + path);
}
