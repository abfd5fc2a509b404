// A program for the identity tests, run as a real process (and, signed by the
// build, as the parent whose identity is captured):
//   identity_probe parent                 prints the identity of its parent process as JSON
//   identity_probe spawn PROGRAM ARGS...  runs PROGRAM as its child and exits with its status
//   identity_probe wait                   prints "ready", then waits for the end of its input
//   identity_probe public-key IDENTIFIER  prints the hex public key of a client's keychain key
// Failures print {"error": <description>}.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "helper/identity/KeychainClientKeyStore.h"
#include "helper/identity/MCPHelperCredentials.h"

extern char** environ;

namespace {

using nlohmann::json;

json optionalValue(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

int reportParent() {
  const orvane::MCPCodeIdentity identity = orvane::MCPHelperCredentials::defaultParentIdentity();
  std::cout << json{{"executablePath", identity.executablePath},
                    {"bundleIdentifier", optionalValue(identity.bundleIdentifier)},
                    {"teamIdentifier", optionalValue(identity.teamIdentifier)},
                    {"signingIdentifier", optionalValue(identity.signingIdentifier)},
                    {"codeHash", optionalValue(identity.codeHash)},
                    {"isTeamSigned", identity.isTeamSigned}}
                   .dump()
            << std::endl;
  return 0;
}

int spawnChild(char** argv) {
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 127;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

int waitForInput() {
  std::cout << "ready" << std::endl;
  for (char c; std::cin.get(c);) {
  }
  return 0;
}

int reportPublicKey(const std::string& clientIdentifier) {
  orvane::KeychainClientKeyStore store(clientIdentifier);
  const orvane::Data key = store.publicKey();
  std::string text;
  for (std::uint8_t byte : key) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  std::cout << json{{"publicKey", text}}.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "parent" && argc == 2) return reportParent();
    if (mode == "spawn" && argc > 2) return spawnChild(argv);
    if (mode == "wait" && argc == 2) return waitForInput();
    if (mode == "public-key" && argc == 3) return reportPublicKey(argv[2]);
  } catch (const std::exception& error) {
    std::cout << json{{"error", error.what()}}.dump() << std::endl;
    return 1;
  }
  std::cerr << "usage: identity_probe parent | spawn PROGRAM ARGS... | wait | public-key IDENTIFIER\n";
  return 2;
}
