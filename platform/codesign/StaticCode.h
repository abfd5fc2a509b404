// The static code interface: a code object for a file on disk (named by a
// path, or already open), its validity, and its signing information. The
// system's code (peer validator, identity verifier) calls it through
// StaticCodeService so tests can put a fake behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/codesign/CodeSignatureStatus.h"

namespace orvane::codesign {

using SecCSFlags = std::uint32_t;

inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
// copySigningInformation: also report the signer's team identifier.
inline constexpr SecCSFlags kSecCSSigningInformation = 2;
// checkValidity: also refuse layout irregularities that the default check tolerates.
inline constexpr SecCSFlags kSecCSStrictValidate = 16;

// Keys of the signing information.
inline constexpr char kSecCodeInfoIdentifier[] = "identifier";         // string
inline constexpr char kSecCodeInfoTeamIdentifier[] = "teamid";         // string
inline constexpr char kSecCodeInfoUnique[] = "unique";                 // bytes: code-directory hash

using SigningValue = std::variant<std::string, std::vector<std::uint8_t>, std::int64_t>;
using SigningInformation = std::map<std::string, SigningValue, std::less<>>;

// A code object: names one file. Services derive their own kinds from it.
class StaticCode {
 public:
  explicit StaticCode(std::string path) : path_(std::move(path)) {}
  virtual ~StaticCode() = default;
  StaticCode(const StaticCode&) = delete;
  StaticCode& operator=(const StaticCode&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using StaticCodeRef = std::shared_ptr<const StaticCode>;

class StaticCodeService {
 public:
  virtual ~StaticCodeService() = default;

  // Makes a code object for the file at `path`. On success `staticCode` is set.
  virtual OSStatus createWithPath(const std::string& path, SecCSFlags flags,
                                  StaticCodeRef& staticCode) const = 0;
  // Makes a code object for the file open as `descriptor`, such as the file a
  // process runs; every check then reads that very file, never a path looked
  // up again. The descriptor is borrowed (the object keeps its own duplicate);
  // `path` is only what the object's path() reports.
  virtual OSStatus createWithOpenFile(int descriptor, const std::string& path, SecCSFlags flags,
                                      StaticCodeRef& staticCode) const = 0;
  // 0 when the file's signature is valid under `flags`, else the failure's status.
  virtual OSStatus checkValidity(const StaticCodeRef& staticCode, SecCSFlags flags) const = 0;
  // Reads the signing information without validating it. An unsigned file gives
  // success and an empty dictionary.
  virtual OSStatus copySigningInformation(const StaticCodeRef& staticCode, SecCSFlags flags,
                                          SigningInformation& information) const = 0;
};

}  // namespace orvane::codesign
