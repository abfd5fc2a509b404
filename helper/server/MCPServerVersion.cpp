// The version decision for any information dictionary, apart from the server
// set-up, so that the build can make the helper's version with it.
#include "helper/server/MCPServerAdapter.h"

namespace orvane {

std::string MCPServerAdapter::serverVersion(const bundle::InfoDictionary& infoDictionary) {
  return infoDictionary.string(kVersionKey).value_or(kFallbackVersion);
}

}  // namespace orvane
