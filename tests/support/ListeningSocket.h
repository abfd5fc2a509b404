// A listening socket for a socket-activated child (ChildOptions::activationSocket).
#pragma once

#include <filesystem>

namespace orvane::testing {

// A listening local sequential-packet socket bound at the path (replacing
// whatever is there), which every user may connect to. The caller closes it.
int listeningSocket(const std::filesystem::path& path);

}  // namespace orvane::testing
