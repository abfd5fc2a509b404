// SHA-256 of bytes and of files (OpenSSL). For any caller, on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace orvane::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The digest of a regular file's whole contents, streamed through memory
// mappings of the file. Throws CryptoException(fileUnreadable) when the file
// cannot be opened, is not a regular file, or cannot be mapped.
Sha256Digest sha256OfFile(const std::filesystem::path& path);

}  // namespace orvane::crypto
