// A bundle: a directory in the platform's layout (<B>/Contents/Info.plist,
// <B>/Contents/MacOS/<name>) or the directory of a bare executable, with its
// information dictionary. Immutable; any thread may use it.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/bundle/InfoDictionary.h"

namespace orvane::bundle {

class Bundle {
 public:
  static constexpr const char* identifierKey = "CFBundleIdentifier";
  static constexpr const char* executableKey = "CFBundleExecutable";

  // The bundle at a directory, as the platform opens a bundle by URL: none
  // when nothing is there or it is not a directory. Its information
  // dictionary is <directory>/Contents/Info.plist, empty when that is missing
  // or unusable (infoDictionaryError() says why).
  static std::optional<Bundle> open(const std::filesystem::path& directory);

  // The main bundle of this process, read once: B when the executable is
  // B/Contents/MacOS/<name> (dictionary from B/Contents/Info.plist), else the
  // executable's directory with the Info.plist embedded in the executable.
  static const Bundle& main();

  // The same rule for any executable path; a bare executable's dictionary is
  // parsed from embeddedInfoPlist (main() passes this executable's own).
  static Bundle forExecutable(const std::filesystem::path& executable,
                              std::optional<std::span<const std::uint8_t>> embeddedInfoPlist);

  // The bundle's directory (the platform's bundle URL).
  const std::filesystem::path& path() const { return path_; }
  // The main executable: the process's own for the main bundle, else
  // Contents/MacOS/<CFBundleExecutable> when the dictionary names one.
  const std::optional<std::filesystem::path>& executablePath() const { return executablePath_; }
  const InfoDictionary& infoDictionary() const { return infoDictionary_; }
  // Why the information dictionary is empty, when it could not be loaded.
  const std::optional<InfoDictionaryError>& infoDictionaryError() const { return infoDictionaryError_; }
  // CFBundleIdentifier when it is a string.
  std::optional<std::string> bundleIdentifier() const { return infoDictionary_.string(identifierKey); }

 private:
  Bundle() = default;

  std::filesystem::path path_;
  std::optional<std::filesystem::path> executablePath_;
  InfoDictionary infoDictionary_;
  std::optional<InfoDictionaryError> infoDictionaryError_;
};

}  // namespace orvane::bundle
