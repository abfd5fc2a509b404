// Build tool: writes the C++ source of MCPServerAdapter::serverVersion() with
// the version that the given Info.plist gives, decided as for any information
// dictionary, so the helper answers it without reading a property list.
//   orvane-helper-version <Info.plist> <output.cpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "helper/server/MCPServerAdapter.h"
#include "platform/bundle/InfoDictionary.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <Info.plist> <output.cpp>\n", argv[0]);
    return 2;
  }
  orvane::bundle::InfoDictionary dictionary;
  try {
    dictionary = orvane::bundle::InfoDictionary::fromFile(argv[1]);
  } catch (const orvane::bundle::InfoDictionaryException&) {
    // As for an executable whose dictionary cannot be read: the fallback.
  }
  const std::string version = orvane::MCPServerAdapter::serverVersion(dictionary);
  std::string literal;
  char escaped[8];
  for (const unsigned char byte : version) {
    std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
    literal += escaped;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << "// Generated from " << argv[1] << "; do not edit.\n"
         << "#include \"helper/server/MCPServerAdapter.h\"\n\n"
         << "std::string orvane::MCPServerAdapter::serverVersion() {\n"
         << "  return std::string(\"" << literal << "\", " << version.size() << ");\n"
         << "}\n";
  output.close();
  return output ? 0 : 1;
}
