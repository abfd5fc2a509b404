// Bounded reads and complete writes on descriptors, and the count of this
// process's open descriptors. For tests and benchmarks.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvane::testing {

// Waits until fd is readable or hung up; false after the deadline or on a
// poll error.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline);

// Writes all the bytes (blocking); false when a write fails.
bool writeAll(int fd, std::string_view bytes);

// Reads until end of file and closes fd (setting it to -1); throws
// WaitTimeout after the deadline, std::system_error when a read fails.
std::string readToEnd(int& fd, std::chrono::steady_clock::time_point deadline);

// Open descriptors of this process.
int openDescriptorCount();

// The count of open descriptors as soon as it equals `expected`, else the last
// count seen once the wait bound has run out. A descriptor another thread is
// still closing (a socket released on its strand, a sanitizer's transient
// read of /proc) is not counted as kept.
int settledDescriptorCount(int expected);

}  // namespace orvane::testing
