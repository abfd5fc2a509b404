/*
 * Loads the app link module only after proving its bytes. The file is copied into an anonymous
 * memory file and sealed against writes and size changes. The copy is hashed with SHA-256 through
 * libcrypto, resolved at run time, and compared in constant time with the build's digest. Only
 * then is it opened by dlopen through its /proc/self/fd path, so the bytes checked are the bytes
 * loaded. shared() finds the file beside /proc/self/exe and keeps the first table it gets for the
 * process; a failing call caches nothing, so the next call retries.
 */
#include "helper/link-module/LinkModuleLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/support/UniqueFd.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into the system's message text for the failure lines below.
std::string systemError(int code) { return std::system_category().message(code); }

[[noreturn]] void fail(const fs::path& file, const std::string& what) {
  // Every message starts with the file's path, so what() reads as one sentence, e.g. "The app link
  // module <path> cannot be opened: No such file or directory."
  throw LinkModuleError("The app link module " + file.string() + " " + what);
}

// libcrypto's SHA-256 and constant-time comparison, loaded on first use: the
// module links libcrypto anyway, so this loads nothing that it would not.
struct Crypto {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&CRYPTO_memcmp) equal = nullptr;
};

const Crypto* loadCrypto() {
  // The lambda runs once, on the first call, as a function-local static. A failed dlopen or dlsym
  // leaves null pointers that are kept, so every later call also returns null without retrying.
  static const Crypto crypto = [] {
    Crypto loaded;
    // RTLD_LOCAL keeps libcrypto's symbols out of the global namespace seen by libraries loaded
    // later.
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return loaded;
    loaded.digest = reinterpret_cast<decltype(&EVP_Digest)>(::dlsym(library, "EVP_Digest"));
    loaded.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(::dlsym(library, "EVP_sha256"));
    loaded.equal = reinterpret_cast<decltype(&CRYPTO_memcmp)>(::dlsym(library, "CRYPTO_memcmp"));
    return loaded;
  }();
  // The three functions are usable only together: any missing one makes callers report libcrypto
  // as unavailable.
  if (crypto.digest == nullptr || crypto.sha256 == nullptr || crypto.equal == nullptr) return nullptr;
  return &crypto;
}

// A sealed copy of the file in memory: nobody can change its bytes between
// the check and the load.
int sealedCopy(const fs::path& file) {
  // UniqueFd closes the source on every exit, including the throws from fail().
  const support::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) fail(file, "cannot be opened: " + systemError(errno) + ".");
  // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call at the end; without it that call fails.
  const int copy = ::memfd_create("OrvaneMCPLink", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) fail(file, "cannot be copied: " + systemError(errno) + ".");
  // owner closes the memory file if any later step throws; release() hands it to the caller only
  // after sealing succeeds.
  support::UniqueFd owner(copy);
  char buffer[64 * 1024];
  for (;;) {
    // A read of 0 bytes is end of file, and EINTR restarts the read without losing data.
    const ssize_t count = ::read(source.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(file, "cannot be read: " + systemError(errno) + ".");
    }
    // write may take fewer bytes than asked, so the loop advances by each step until the chunk is
    // in; e.g. a 65536-byte chunk taken as 40000 then 25536.
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = ::write(copy, buffer + written, static_cast<std::size_t>(count - written));
      if (step < 0) {
        if (errno == EINTR) continue;
        fail(file, "cannot be copied: " + systemError(errno) + ".");
      }
      written += step;
    }
  }
  // The write, grow and shrink seals freeze contents and size; F_SEAL_SEAL stops any holder of the
  // descriptor from changing the set of seals afterwards.
  if (::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    fail(file, "cannot be sealed: " + systemError(errno) + ".");
  }
  return owner.release();
}

// Hashes the sealed copy through a read-only private mapping and compares the result with
// expected. It throws when hashing cannot run at all, and returns false only for a real mismatch.
bool matches(int copy, const fs::path& file, const LinkModuleLoader::Digest& expected) {
  const Crypto* crypto = loadCrypto();
  if (crypto == nullptr) fail(file, "cannot be checked: libcrypto.so.3 is not available.");
  struct stat status {};
  if (::fstat(copy, &status) != 0) fail(file, "cannot be checked: " + systemError(errno) + ".");
  const auto size = static_cast<std::size_t>(status.st_size);
  void* bytes = nullptr;
  // mmap rejects a zero length, so an empty file is not mapped and an empty string is hashed with
  // length 0 instead.
  if (size != 0) {
    bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copy, 0);
    if (bytes == MAP_FAILED) fail(file, "cannot be checked: " + systemError(errno) + ".");
  }
  LinkModuleLoader::Digest actual{};
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and writes the digest's length; the null engine selects the
  // default implementation.
  const int hashed = crypto->digest(size != 0 ? bytes : "", size, actual.data(), &length, crypto->sha256(), nullptr);
  if (size != 0) ::munmap(bytes, size);
  // Any result other than 32 bytes counts as failure, so actual is fully written before it is
  // compared.
  if (hashed != 1 || length != actual.size()) fail(file, "cannot be checked: SHA-256 failed.");
  // CRYPTO_memcmp returns 0 for equal bytes and takes the same time wherever they differ.
  return crypto->equal(actual.data(), expected.data(), actual.size()) == 0;
}

}  // namespace

// The digest check reads the same sealed descriptor that dlopen then opens. copy stays open until
// dlopen has mapped it, and closing it afterwards leaves the mapped image in place.
const orvane_link_module_table& LinkModuleLoader::load(const fs::path& file, const Digest& expected) {
  const support::UniqueFd copy(sealedCopy(file));
  if (!matches(copy.get(), file, expected)) fail(file, "is not the one this helper was built with.");
  // Lets dlopen open the anonymous memory file by path; e.g. descriptor 7 gives /proc/self/fd/7.
  const std::string copyPath = "/proc/self/fd/" + std::to_string(copy.get());
  // Never unloaded: its threads and callbacks live as long as the process.
  void* module = ::dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    fail(file, std::string("cannot be loaded: ") + (reason != nullptr ? reason : "unknown error") + ".");
  }
  const auto entry = reinterpret_cast<orvane_link_module_entry>(::dlsym(module, ORVANE_LINK_MODULE_ENTRY));
  const orvane_link_module_table* table = entry != nullptr ? entry() : nullptr;
  // The version must match exactly, and the size must cover at least this build's table. A table
  // larger than expected is accepted; a smaller one is refused before its fields are used.
  if (table == nullptr || table->version != ORVANE_LINK_MODULE_VERSION || table->size < sizeof(orvane_link_module_table)) {
    fail(file, "is no app link module of this helper.");
  }
  return *table;
}

const orvane_link_module_table& LinkModuleLoader::shared() {
  // Serialises the one load; held only while loading, which calls back into
  // nothing of the helper.
  static std::mutex lock;  // guards loaded
  // Stays null after a throw, so the next call repeats the whole load.
  static const orvane_link_module_table* loaded = nullptr;
  std::lock_guard guard(lock);
  if (loaded == nullptr) {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) throw LinkModuleError("The app link module cannot be found: " + error.message() + ".");
    // The reference points into a module that is never unloaded, so its address stays valid for
    // the process.
    loaded = &load(executable.parent_path() / kFileName, builtDigest());
  }
  return *loaded;
}

}  // namespace orvane
