# Run with cmake -P: writes OUTPUT, a C++ source defining the bytes of INPUT
# under the symbols that platform/bundle/EmbeddedInfoPlist.cpp looks for.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
if(size EQUAL 0)
  set(body "0")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  # Break the initialiser into lines of 16 bytes.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " body "${body}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <cstddef>
extern \"C\" const unsigned char orvane_embedded_info_plist[] = {
  ${body}
};
extern \"C\" const std::size_t orvane_embedded_info_plist_size = ${size};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
