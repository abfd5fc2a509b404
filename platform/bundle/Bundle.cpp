/*
 * Builds Bundle values from a directory or from an executable path, filling in the bundle path,
 * the executable path and the information dictionary. open needs an existing directory and reads
 * Contents/Info.plist from it. forExecutable recognizes the B/Contents/MacOS/<name> layout; for
 * any other path it uses the executable's directory and the embedded plist bytes. main resolves
 * /proc/self/exe once. Dictionary failures never escape: loadInto catches InfoDictionaryException,
 * leaves the dictionary empty and records the error code.
 */
#include "platform/bundle/Bundle.h"

#include <system_error>

#include "platform/bundle/EmbeddedInfoPlist.h"

namespace orvane::bundle {

namespace {

namespace fs = std::filesystem;

// Loads a dictionary into the bundle's fields; a failure leaves it empty and says why.
template <typename Load>
void loadInto(InfoDictionary& dictionary, std::optional<InfoDictionaryError>& error, Load load) {
  // On success, reset() clears any error left from an earlier load into the same fields.
  try {
    dictionary = load();
    error.reset();
  } catch (const InfoDictionaryException& exception) {
    dictionary = InfoDictionary();
    error = exception.error();
  }
}

// CFBundleExecutable names a file in Contents/MacOS, never a path elsewhere.
std::optional<fs::path> namedExecutable(const fs::path& bundlePath, const InfoDictionary& dictionary) {
  std::optional<std::string> name = dictionary.string(Bundle::executableKey);
  // Refusing ".", "..", '/' and NUL keeps the joined path directly inside Contents/MacOS: a name
  // such as "../../x" would point outside it, and "." would name the MacOS directory itself.
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find('/') != std::string::npos || name->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return bundlePath / "Contents" / "MacOS" / *name;
}

}  // namespace

std::optional<Bundle> Bundle::open(const fs::path& directory) {
  std::error_code error;
  // The error_code overload turns a failed stat into false instead of an exception, so an
  // inaccessible path also gives none.
  if (directory.empty() || !fs::is_directory(directory, error)) return std::nullopt;
  Bundle bundle;
  bundle.path_ = directory;
  loadInto(bundle.infoDictionary_, bundle.infoDictionaryError_,
           [&] { return InfoDictionary::fromFile(directory / "Contents" / "Info.plist"); });
  bundle.executablePath_ = namedExecutable(directory, bundle.infoDictionary_);
  return bundle;
}

Bundle Bundle::forExecutable(const fs::path& executable,
                             std::optional<std::span<const std::uint8_t>> embeddedInfoPlist) {
  Bundle bundle;
  if (!executable.empty()) bundle.executablePath_ = executable;
  const fs::path directory = executable.parent_path();
  const fs::path contents = directory.parent_path();
  // Example: /Apps/Tool.app/Contents/MacOS/tool gives directory MacOS and contents Contents, so
  // the path is /Apps/Tool.app. The relative path Contents/MacOS/tool fails has_parent_path and is
  // treated as a bare executable.
  if (directory.filename() == "MacOS" && contents.filename() == "Contents" && contents.has_parent_path()) {
    bundle.path_ = contents.parent_path();
    loadInto(bundle.infoDictionary_, bundle.infoDictionaryError_,
             [&] { return InfoDictionary::fromFile(contents / "Info.plist"); });
  } else {
    // A bare executable such as /usr/bin/tool gets /usr/bin as its path. An empty executable path
    // gives an empty bundle path here.
    bundle.path_ = directory;
    if (embeddedInfoPlist) {
      loadInto(bundle.infoDictionary_, bundle.infoDictionaryError_,
               [&] { return InfoDictionary::fromBytes(*embeddedInfoPlist); });
    } else {
      bundle.infoDictionaryError_ = InfoDictionaryError::missing;
    }
  }
  return bundle;
}

const Bundle& Bundle::main() {
  static const Bundle mainBundle = [] {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // A failed read_symlink passes an empty path, which leaves executablePath() empty while the
    // embedded plist is still used.
    return forExecutable(error ? fs::path() : executable, embeddedInfoPlist());
  }();
  return mainBundle;
}

}  // namespace orvane::bundle
