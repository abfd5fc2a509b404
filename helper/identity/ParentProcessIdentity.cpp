/*
 * Reads a process's executable path into a fixed buffer and hands the text to the verifier, which
 * works out the code identity. The bytes are decoded as lossy UTF-8 first.
 */
#include "helper/identity/ParentProcessIdentity.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "helper/identity/ParentProcessIdentityError.h"
#include "platform/support/Utf8.h"

namespace orvane {

namespace {

constexpr std::size_t kPathBufferSize = 4096;

}  // namespace

MCPCodeIdentity ParentProcessIdentity::capture(pid_t processIdentifier, MCPExecutableIdentityVerifying& verifier,
                                               const process::ProcessInfo& processes) {
  if (processIdentifier <= 0) throw ParentProcessIdentityError::invalidProcessIdentifier();

  std::array<char, kPathBufferSize> buffer{};
  const int length = processes.executablePath(processIdentifier, buffer);
  // A zero or negative length from the process info means no path could be had.
  if (length <= 0) throw ParentProcessIdentityError::executablePathUnavailable();

  // Clamping to the buffer's size keeps the view inside the buffer when the reported length
  // exceeds it.
  const auto count = std::min(static_cast<std::size_t>(length), buffer.size());
  return verifier.identity(support::decodeUtf8Lossy(std::string_view(buffer.data(), count)));
}

}  // namespace orvane
