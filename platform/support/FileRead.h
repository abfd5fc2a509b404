// Exact reads at an offset of an open file, with pread: the one read loop of
// the code that hashes and parses files (crypto, code signatures). Any thread.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::support {

// Fills `out` with the bytes at `offset` of the file `fd`, retrying
// interrupted and partial reads. False when a read fails or the file ends
// before `out` is full (a file that shrank while it was read); `out` then
// holds what was read, and nothing beyond the file's end is ever touched.
bool readExactlyAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace orvane::support
