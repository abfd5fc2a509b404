// Status codes of the static code signature layer, in the platform's style:
// 0 for success, one negative integer per kind of failure. Any caller may use them.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::codesign {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
// The file exists but can't be opened or read (permissions, I/O error).
inline constexpr OSStatus errSecIO = -36;
// A flag outside those the operation accepts.
inline constexpr OSStatus errSecCSInvalidFlags = -67070;
// The code object was not made by this service.
inline constexpr OSStatus errSecCSInvalidObjectRef = -67071;
// Nothing exists at the path (or a symbolic link on the way dangles).
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
// The file carries no signature: no trailer, or too short to hold one (a zero-byte file too).
inline constexpr OSStatus errSecCSUnsigned = -67062;
// The code or the code directory was changed after signing: the code hash or
// the CMS signature over the directory doesn't match.
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
// The CMS blob can't be checked: it doesn't parse, isn't a detached SignedData,
// has other than one signer, or lacks the signer's certificate.
inline constexpr OSStatus errSecCSSignatureNotVerifiable = -67060;
// The code directory has a version this implementation doesn't know.
inline constexpr OSStatus errSecCSSignatureUnsupported = -67059;
// The code directory doesn't parse: not one CBOR map, a field missing or of the
// wrong type, a duplicate key, an empty or ill-formed identifier, a hash of the wrong length.
inline constexpr OSStatus errSecCSBadDictionaryFormat = -67058;
// The trailer's lengths don't fit the file or exceed the size limits of a signature,
// or the path names something that is neither a regular file nor a directory.
inline constexpr OSStatus errSecCSBadObjectFormat = -67049;
// A failure inside the layer (memory, the crypto library) or trust anchors that can't be loaded.
inline constexpr OSStatus errSecCSInternalError = -67048;
// The path names a directory; only single files carry signatures here.
inline constexpr OSStatus errSecCSBadBundleFormat = -67028;
// Strict validation refused an irregular layout that the default check tolerates.
inline constexpr OSStatus errSecCSBadMainExecutable = -67010;
// The code directory names a hash type other than SHA-256.
inline constexpr OSStatus errSecCSUnsupportedDigestAlgorithm = -67000;
// The signer's chain doesn't lead to a trust anchor, or the signer's
// certificate doesn't allow code signing.
inline constexpr OSStatus errSecCSSignatureUntrusted = -66996;

// A short English description of a status, for tools and diagnostics.
std::string_view codeSignatureStatusDescription(OSStatus status);

}  // namespace orvane::codesign
