# Run with cmake -P: writes OUTPUT, a C++ source defining
# LinkModuleLoader::builtDigest() as the SHA-256 of INPUT.
file(SHA256 "${INPUT}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " body "${hex}")
string(REGEX REPLACE ", $" "" body "${body}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"helper/link-module/LinkModuleLoader.h\"

namespace orvane {

const LinkModuleLoader::Digest& LinkModuleLoader::builtDigest() {
  static constexpr Digest digest{${body}};
  return digest;
}

}  // namespace orvane
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
