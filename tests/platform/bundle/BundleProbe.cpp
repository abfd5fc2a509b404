// Prints what the bundle layer reports about this process's main bundle,
// one "key=value" line each, for the bundle tests to check.
#include <cstdio>
#include <string>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/EmbeddedInfoPlist.h"
#include "platform/support/Hex.h"

int main() {
  using orvane::bundle::Bundle;
  const Bundle& bundle = Bundle::main();
  auto orNone = [](const std::optional<std::string>& value) { return value ? *value : std::string("(none)"); };
  std::printf("path=%s\n", bundle.path().c_str());
  std::printf("executable=%s\n", bundle.executablePath() ? bundle.executablePath()->c_str() : "(none)");
  std::printf("identifier=%s\n", orNone(bundle.bundleIdentifier()).c_str());
  std::printf("version=%s\n", orNone(bundle.infoDictionary().string("CFBundleShortVersionString")).c_str());
  std::printf("error=%s\n",
              bundle.infoDictionaryError() ? orvane::bundle::describe(*bundle.infoDictionaryError()) : "(none)");
  auto embedded = orvane::bundle::embeddedInfoPlist();
  std::printf("embedded=%s\n", embedded ? orvane::support::lowerHex(*embedded).c_str() : "(none)");
  return 0;
}
