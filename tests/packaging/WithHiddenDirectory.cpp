// Runs a program with directories hidden behind empty ones, for that program
// and its children only: a mount namespace of their own (inside a user
// namespace that maps the caller to itself when the caller is not root) gets
// an empty tmpfs over each directory. Other processes, such as tests running
// at the same time from the same build tree, still see them.
// Usage: orvane-with-hidden-directory <directory>... -- <program> [arguments...]
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// A user namespace in which the caller keeps its own user and group ids
// (so that sockets, the session bus and peer checks see the same ids) and
// holds the capabilities a mount namespace needs until it execs.
bool enterUserNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return writeFile("/proc/self/setgroups", "deny") &&
         writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

int fail(const char* what) {
  std::fprintf(stderr, "with-hidden-directory: %s: %s\n", what, std::strerror(errno));
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  int separator = 1;
  while (separator < argc && std::strcmp(argv[separator], "--") != 0) ++separator;
  if (separator == 1 || separator + 1 >= argc) {
    std::fprintf(stderr, "usage: %s <directory>... -- <program> [arguments...]\n", argv[0]);
    return 2;
  }
  if (::geteuid() != 0 && !enterUserNamespace()) return fail("user namespace");
  if (::unshare(CLONE_NEWNS) != 0) return fail("mount namespace");
  // Nothing mounted here reaches the namespace the caller came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
  for (int index = 1; index < separator; ++index) {
    if (::mount("orvane-hidden", argv[index], "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0) {
      return fail(argv[index]);
    }
  }
  ::execvp(argv[separator + 1], argv + separator + 1);
  return fail(argv[separator + 1]);
}
