// Test helpers shared by the code-signature and signing-tool tests: reading
// and writing whole files, and independent looks into signed files.
#pragma once

#include <filesystem>
#include <span>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::codesign::testing {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
// The code directory's bytes of a signed file, found from its trailer by hand
// (independently of the library's reader).
std::vector<std::uint8_t> directoryBytesOf(const std::filesystem::path& path);
std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace orvane::codesign::testing
