#include "helper/server/MCPDiagnostics.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/support/SignalFreeWrite.h"

namespace orvane {

namespace {

constexpr std::string_view kPrefix = "OrvaneMCP: ";
constexpr std::string_view kCutMark = "\xe2\x80\xa6";  // "…"

// The longest start of `message` that fits `room` bytes without splitting a
// UTF-8 sequence.
std::string_view startThatFits(std::string_view message, std::size_t room) {
  if (message.size() <= room) return message;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  return message.substr(0, end);
}

}  // namespace

void MCPDiagnostics::report(std::string_view message) {
  constexpr std::size_t room = maxLineBytes - kPrefix.size() - 1;
  const bool cut = message.size() > room;
  const std::string_view kept = startThatFits(message, cut ? room - kCutMark.size() : room);
  std::string line;
  line.reserve(kPrefix.size() + kept.size() + kCutMark.size() + 1);
  line += kPrefix;
  line += kept;
  if (cut) line += kCutMark;
  line += '\n';
  const int savedErrno = errno;
  // A line that standard error cannot take now is lost: a client that never
  // reads it must not stop the process. A closed reader never ends it either.
  support::writeAtOnceWithoutSigpipe(STDERR_FILENO, line.data(), line.size());
  errno = savedErrno;
}

}  // namespace orvane
