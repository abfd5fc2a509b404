// Test helpers shared by the code-signature and signing-tool tests: reading
// and writing whole files, and independent looks into signed files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace orvane::codesign::testing {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
// The code directory's bytes of a signed file, found from its trailer by hand
// (independently of the library's reader).
std::vector<std::uint8_t> directoryBytesOf(const std::filesystem::path& path);
std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The sections of a 64-bit ELF file by name, each with its bytes (none for a
// section that takes no room in the file). Throws on anything else.
std::map<std::string, std::vector<std::uint8_t>> elfSections(const std::filesystem::path& path);
// The checksum that a .gnu_debuglink section carries for its debug file.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace orvane::codesign::testing
