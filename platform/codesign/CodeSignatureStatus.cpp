/*
 * Maps each status constant to the short English text that tools print; any other value, including
 * codes from outside this layer, gives "unknown status".
 */
#include "platform/codesign/CodeSignatureStatus.h"

namespace orvane::codesign {

// Every result is a string literal, so the view stays valid for the life of the program and needs
// no owner.
std::string_view codeSignatureStatusDescription(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "valid";
    case errSecIO: return "the file can't be read";
    case errSecCSInvalidFlags: return "invalid flags";
    case errSecCSInvalidObjectRef: return "invalid code object";
    case errSecCSStaticCodeNotFound: return "no file at this path";
    case errSecCSUnsigned: return "code object is not signed at all";
    case errSecCSSignatureFailed: return "invalid signature (code or signature have been modified)";
    case errSecCSSignatureNotVerifiable: return "the signature can't be verified";
    case errSecCSSignatureUnsupported: return "unsupported code directory version";
    case errSecCSBadDictionaryFormat: return "malformed code directory";
    case errSecCSBadObjectFormat: return "malformed signature layout";
    case errSecCSInternalError: return "internal error in code signing";
    case errSecCSBadBundleFormat: return "a directory, not a signable file";
    case errSecCSBadMainExecutable: return "the file failed strict validation";
    case errSecCSUnsupportedDigestAlgorithm: return "unsupported hash type";
    case errSecCSSignatureUntrusted: return "the signature isn't trusted";
    default: return "unknown status";
  }
}

}  // namespace orvane::codesign
