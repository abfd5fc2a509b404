#include "helper/identity/ParentProcessIdentity.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "helper/identity/ParentProcessIdentityError.h"

namespace orvane {

namespace {

constexpr std::size_t kPathBufferSize = 4096;

// UTF-8 text of bytes; each maximal ill-formed subsequence becomes U+FFFD.
std::string decodeUTF8(std::string_view bytes) {
  std::string text;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

}  // namespace

MCPCodeIdentity ParentProcessIdentity::capture(pid_t processIdentifier, MCPExecutableIdentityVerifying& verifier,
                                               const process::ProcessInfo& processes) {
  if (processIdentifier <= 0) throw ParentProcessIdentityError::invalidProcessIdentifier();

  std::array<char, kPathBufferSize> buffer{};
  const int length = processes.executablePath(processIdentifier, buffer);
  if (length <= 0) throw ParentProcessIdentityError::executablePathUnavailable();

  const auto count = std::min(static_cast<std::size_t>(length), buffer.size());
  return verifier.identity(decodeUTF8(std::string_view(buffer.data(), count)));
}

}  // namespace orvane
