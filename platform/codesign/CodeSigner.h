// Signs an executable file in place: appends a code directory, a CMS signature
// (none for ad hoc) and the trailer, through a temporary copy renamed over the
// file, so a failure leaves the original untouched. Used by the signing tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/codesign/CmsSignature.h"

namespace orvane::codesign {

class CodeSigner {
 public:
  struct Options {
    std::string identifier;
    std::optional<SigningIdentity> identity;  // none: ad hoc
    bool replace = false;                     // strip an existing signature instead of refusing
  };

  // Signs the file at `path`; a symbolic link is followed and its target signed.
  // The file keeps its permission bits. Throws CodeSignerError.
  static void signFile(const std::filesystem::path& path, const Options& options);
};

}  // namespace orvane::codesign
