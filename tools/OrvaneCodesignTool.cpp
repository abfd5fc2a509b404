// orvane-codesign: signs executables with appended signatures, shows their
// signing information and verifies them. The build signs what it ships with it.
//
//   orvane-codesign sign --identifier ID (--cert PEM --key PEM | --adhoc) [--replace] FILE
//   orvane-codesign show FILE
//   orvane-codesign verify [--strict] FILE
//
// Exit status: 0 on success (verify: valid), 1 on failure, 2 on a usage error.
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/codesign/AppendedSignatureService.h"
#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/CodeSignerError.h"
#include "platform/codesign/SignedFileReader.h"
#include "platform/support/Hex.h"

namespace {

using namespace orvane::codesign;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Prints the problem and the full synopsis to stderr and returns kUsage, which callers return as
// the exit status.
int usage(std::string_view problem) {
  std::cerr << "orvane-codesign: " << problem << "\n"
            << "usage: orvane-codesign sign --identifier ID (--cert PEM --key PEM | --adhoc) [--replace] FILE\n"
            << "       orvane-codesign show FILE\n"
            << "       orvane-codesign verify [--strict] FILE\n";
  return kUsage;
}

// Prints the status's description followed by its number in parentheses, and returns kFailure.
int statusFailure(const std::string& file, OSStatus status) {
  std::cerr << file << ": " << codeSignatureStatusDescription(status) << " (" << status << ")\n";
  return kFailure;
}

int sign(std::span<const std::string> arguments) {
  std::optional<std::string> identifier, certificate, key, file;
  bool adhoc = false;
  bool replace = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Takes the next argument into the option's slot. It returns false when no argument follows or
    // the option was already given, so a repeated option is a usage error.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= arguments.size() || into) return false;
      into = arguments[++i];
      return true;
    };
    if (argument == "--identifier") {
      if (!value(identifier)) return usage("--identifier needs one value");
    } else if (argument == "--cert") {
      if (!value(certificate)) return usage("--cert needs one value");
    } else if (argument == "--key") {
      if (!value(key)) return usage("--key needs one value");
    } else if (argument == "--adhoc") {
      adhoc = true;
    } else if (argument == "--replace") {
      replace = true;
    } else if (argument.starts_with("--") || file) {
      return usage("unexpected argument " + argument);
    } else {
      file = argument;
    }
  }
  if (!identifier || !file) return usage("sign needs --identifier and a file");
  // The first test requires --adhoc exactly when neither --cert nor --key is given; --adhoc with
  // --cert, or none of the three, makes both sides equal and fails. The second test requires
  // --cert and --key together, so --cert alone fails here.
  if (adhoc == (certificate || key) || certificate.has_value() != key.has_value()) {
    return usage("sign needs either --cert and --key, or --adhoc");
  }
  try {
    CodeSigner::Options options;
    options.identifier = *identifier;
    options.replace = replace;
    // Loading sits inside the try, so a CodeSignerError it throws exits with 1 just like one from
    // signing; ad hoc signing leaves options.identity unset.
    if (!adhoc) options.identity = SigningIdentity::load(*certificate, *key);
    CodeSigner::signFile(*file, options);
  } catch (const CodeSignerError& error) {
    std::cerr << "orvane-codesign: " << error.what() << "\n";
    return kFailure;
  }
  return 0;
}

// The code hash recorded in the file's code directory.
OSStatus recordedCodeHash(const std::string& file, std::string& hex) {
  // O_NONBLOCK keeps open from waiting on a FIFO; the descriptor is closed right after reading,
  // whatever the status.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errSecIO;
  SignatureSections sections;
  OSStatus status = SignedFileReader(fd).readSignature(sections);
  ::close(fd);
  CodeDirectory directory;
  // Each step runs only if the one before it succeeded, and hex is set only when all of them did.
  if (status == errSecSuccess) status = CodeDirectory::parse(sections.directory, false, directory);
  if (status == errSecSuccess) hex = orvane::support::lowerHex(directory.codeHash);
  return status;
}

int show(std::span<const std::string> arguments) {
  if (arguments.size() != 1 || arguments[0].starts_with("--")) return usage("show needs exactly one file");
  const std::string& file = arguments[0];
  const AppendedSignatureService service;
  StaticCodeRef code;
  SigningInformation information;
  OSStatus status = service.createWithPath(file, kSecCSDefaultFlags, code);
  if (status == errSecSuccess) status = service.copySigningInformation(code, kSecCSSigningInformation, information);
  // A file that opens but reports empty signing information is treated as unsigned.
  if (status == errSecSuccess && information.empty()) status = errSecCSUnsigned;
  std::string codeHash;
  // The code hash is read from the file's own code directory, in a second read after the
  // service's.
  if (status == errSecSuccess) status = recordedCodeHash(file, codeHash);
  if (status != errSecSuccess) return statusFailure(file, status);

  // Missing keys, and values that aren't strings, print as "not set".
  const auto text = [&](const char* key) -> std::string {
    const auto found = information.find(key);
    if (found == information.end()) return "not set";
    const auto* value = std::get_if<std::string>(&found->second);
    return value ? *value : "not set";
  };
  // CDHash is printed from the unique field's bytes, or as "not set" when that field is missing or
  // isn't bytes.
  const auto unique = information.find(kSecCodeInfoUnique);
  const auto* uniqueBytes =
      unique == information.end() ? nullptr : std::get_if<std::vector<std::uint8_t>>(&unique->second);
  std::cout << "Identifier=" << text(kSecCodeInfoIdentifier) << "\n"
            << "TeamIdentifier=" << text(kSecCodeInfoTeamIdentifier) << "\n"
            << "CodeHash=" << codeHash << "\n"
            << "CDHash=" << (uniqueBytes ? orvane::support::lowerHex(*uniqueBytes) : "not set") << "\n";
  return 0;
}

int verify(std::span<const std::string> arguments) {
  SecCSFlags flags = kSecCSDefaultFlags;
  std::optional<std::string> file;
  for (const std::string& argument : arguments) {
    if (argument == "--strict") {
      flags |= kSecCSStrictValidate;
    } else if (argument.starts_with("--") || file) {
      return usage("unexpected argument " + argument);
    } else {
      file = argument;
    }
  }
  if (!file) return usage("verify needs a file");
  const AppendedSignatureService service;
  StaticCodeRef code;
  // The file is opened with default flags; --strict takes effect only in checkValidity.
  OSStatus status = service.createWithPath(*file, kSecCSDefaultFlags, code);
  if (status == errSecSuccess) status = service.checkValidity(code, flags);
  if (status != errSecSuccess) return statusFailure(*file, status);
  std::cout << *file << ": valid\n";
  return 0;
}

}  // namespace

// argv[1] picks the command and the remaining arguments go to it; an unknown or missing command is
// a usage error.
int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  const std::string command = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "sign") return sign(arguments);
  if (command == "show") return show(arguments);
  if (command == "verify") return verify(arguments);
  return usage("unknown command " + command);
}
