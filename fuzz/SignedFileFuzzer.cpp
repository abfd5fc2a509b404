// Fuzzes the appended-signature reader: each input is a whole file (code,
// code directory, CMS signature, trailer), checked as the broker and the
// helper check a peer's executable, plainly and strictly, and read for its
// signing information.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codesign/AppendedSignatureService.h"

namespace {

using namespace orvane::codesign;

// A file in memory, reachable by path: the service opens what it checks.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzzed-executable", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  ~MemoryFile() { ::close(fd_); }

  void replaceContents(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    std::size_t written = 0;
    while (written < size) {
      const ssize_t count = ::pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
      if (count <= 0) std::abort();
      written += static_cast<std::size_t>(count);
    }
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  static const AppendedSignatureService service;
  file.replaceContents(data, size);

  StaticCodeRef code;
  if (service.createWithPath(file.path(), kSecCSDefaultFlags, code) != errSecSuccess) std::abort();
  service.checkValidity(code, kSecCSDefaultFlags);
  service.checkValidity(code, kSecCSStrictValidate);
  SigningInformation information;
  service.copySigningInformation(code, kSecCSSigningInformation, information);
  return 0;
}
