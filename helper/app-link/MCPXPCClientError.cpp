/*
 * Builds the helper's app-link errors: every constructor ends in the four-argument one, which
 * takes the description from the case's row in kRules and adds the payload only for remote.
 * Converting the app's error first makes remote, then replaces itself with the bare case whose
 * appCode matches the parsed code, if any.
 */
#include "helper/app-link/MCPXPCClientError.h"

namespace orvane {

MCPXPCClientError::MCPXPCClientError(Case kind) : MCPXPCClientError(kind, "", "", false) {}

MCPXPCClientError::MCPXPCClientError(Case kind, std::string code, std::string message,
                                     bool retryable)
    : kind_(kind), code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {
  // what() returns this string, so it is built once here; for any case but remote it is just the
  // name, e.g. timedOut.
  description_ = rawValueOf(kRules, kind_);
  if (kind_ == Case::remote) {
    description_ += "(code: \"" + code_ + "\", message: \"" + message_ +
                    "\", retryable: " + (retryable_ ? "true" : "false") + ")";
  }
}

MCPXPCClientError::MCPXPCClientError(const MCPXPCError& error)
    : MCPXPCClientError(Case::remote, error.code(), error.message(), error.retryable()) {
  const auto code = MCPErrorCode::fromRawValue(error.code());
  // A code that does not parse stays remote with its payload, as does one that parses but is no
  // row's appCode, such as appBusy.
  if (!code) return;
  for (const Rules& rules : kRules) {
    if (rules.appCode == *code) {
      *this = MCPXPCClientError(rules.value);
      return;
    }
  }
}

MCPXPCClientError MCPXPCClientError::remote(std::string code, std::string message, bool retryable) {
  return MCPXPCClientError(Case::remote, std::move(code), std::move(message), retryable);
}

std::optional<MCPXPCClientError> MCPXPCClientError::named(std::string_view name, std::string code, std::string message,
                                                          bool retryable) {
  const auto kind = caseWithRawValue(kRules, name);
  if (!kind) return std::nullopt;
  if (*kind == Case::remote) return remote(std::move(code), std::move(message), retryable);
  return MCPXPCClientError(*kind);
}

bool operator==(const MCPXPCClientError& a, const MCPXPCClientError& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ != MCPXPCClientError::Case::remote) return true;
  return a.code_ == b.code_ && a.message_ == b.message_ && a.retryable_ == b.retryable_;
}

}  // namespace orvane
