/*
 * Runs a child program with its stdout and stderr captured through two pipes, and reads, writes,
 * hashes and dissects files for the signing tests. runProcess forks and puts the pipes' write ends
 * in the child's stdout and stderr. The parent then polls both read ends until each reaches end of
 * file or a 120-second deadline passes, killing the child in that case, and finally reaps it.
 * ScratchDirectory makes a unique temporary directory on construction and removes it with its
 * contents on destruction. directoryBytesOf reads the last 32 bytes of a signed file as a trailer
 * and uses it to find the code directory bytes, which lie just before a CMS block of the length
 * the trailer gives.
 */
#include "tests/platform/codesign/TestProcess.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::codesign::testing {
namespace {

// Total time the child gets to finish its output; once it passes, the child receives SIGKILL.
constexpr auto kBound = std::chrono::seconds(120);

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments, const std::function<void()>& inChild) {
  std::array<int, 2> out{}, err{};
  // O_CLOEXEC keeps these ends out of the exec'd program. dup2 does not copy that flag, so only
  // the copies placed on stdout and stderr survive exec.
  if (::pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err.data(), O_CLOEXEC) != 0) {
    ::close(out[0]), ::close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, so `arguments` must outlive the execv; the
  // const_cast only satisfies execv's signature.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  // In the child, stdout and stderr become the pipes' write ends, inChild runs, and execv replaces
  // the process. If exec fails, status 127 reaches the parent as exitCode 127.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (inChild) inChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent closed its write ends above on both paths. While it held a writer, the reads below
  // would never see end of file.
  if (pid < 0) {
    ::close(out[0]), ::close(err[0]);
    throw std::runtime_error("fork failed");
  }

  ProcessResult result;
  // fds and sinks share indices: 0 is stdout into result.out, 1 is stderr into result.err. `open`
  // counts streams not yet at end of file.
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  int open = 2;
  while (open > 0) {
    // The remaining time is recomputed each pass, so repeated partial reads can't stretch the
    // bound; 119.5 s in, poll waits at most 500 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A failed poll, such as one interrupted by a signal, just retries with the recomputed
    // timeout.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A descriptor of -1 marks a finished stream; poll leaves its revents at 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      // A hang-up without data also lands here: read returns 0 and the stream is closed. A read
      // error (-1) closes it the same way.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // After a timeout break, streams that are still open are closed here.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  // Only an interrupted wait is retried. A child killed at the deadline is reaped here and
  // reported as signalled.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, including the SIGKILL above, yields -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-codesign-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the buffer, so pattern becomes the created directory's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDirectory::copy(const std::filesystem::path& source, const std::string& name) const {
  const std::filesystem::path target = path_ / name;
  // Copying twice to one name replaces the earlier copy; a failure throws filesystem_error.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) throw std::runtime_error("can't read " + path.string());
  // The extra parentheses keep this from parsing as a function declaration; every byte is read
  // unchanged.
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  // trunc makes a shorter write replace longer old content. A failed open or a failed write both
  // show in the stream state checked next.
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
    // bytes[0] ends up least significant: 01 00 00 00 00 00 00 00 reads as 1.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  };
  const std::vector<std::uint8_t> file = readFile(path);
  // The layout is [... directory][CMS][32-byte trailer]. Trailer bytes 0–7 hold the directory
  // length, bytes 8–15 the CMS length, and the remaining 16 are not read here.
  if (file.size() < 32) throw std::runtime_error("no trailer in " + path.string());
  const std::uint8_t* trailer = file.data() + file.size() - 32;
  const std::uint64_t directoryLength = littleEndian(trailer);
  const std::uint64_t cmsLength = littleEndian(trailer + 8);
  // For a 1000-byte file with directoryLength 600 and cmsLength 400, 1032 > 1000, so it throws.
  if (directoryLength + cmsLength + 32 > file.size()) throw std::runtime_error("bad trailer in " + path.string());
  const auto end = file.end() - 32 - static_cast<std::ptrdiff_t>(cmsLength);
  // For a 1000-byte file with cmsLength 100 and directoryLength 200, end is offset 868 and the
  // directory is bytes 668..867.
  return std::vector<std::uint8_t>(end - static_cast<std::ptrdiff_t>(directoryLength), end);
}

}  // namespace orvane::codesign::testing
