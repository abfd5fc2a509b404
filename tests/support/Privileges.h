// Running test code as an unprivileged user: the switch a forked child makes
// before exec, and a body run in a forked child as that user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace orvane::testing {

// The user and group tests drop to ("nobody").
inline constexpr uid_t kUnprivilegedUser = 65534;

// Makes this process the user, with the group of the same number and no
// supplementary groups (needs root). Async-signal-safe: for use between fork
// and exec. False when a step fails.
bool becomeUser(uid_t user);

// Runs `body` as kUnprivilegedUser in a forked child when this process is
// root, else in this process, and returns what it returned ("exception: ..."
// when it threw). A child still running after kProgramBound is killed.
std::string runAsUnprivilegedUser(const std::function<std::string()>& body);

}  // namespace orvane::testing
