#include "tests/platform/codesign/TestFiles.h"

#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::codesign::testing {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) throw std::runtime_error("can't read " + path.string());
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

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

std::vector<std::uint8_t> directoryBytesOf(const std::filesystem::path& path) {
  const auto littleEndian = [](const std::uint8_t* bytes) {
    std::uint64_t value = 0;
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

}  // namespace orvane::codesign::testing
