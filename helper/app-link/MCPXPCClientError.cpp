#include "helper/app-link/MCPXPCClientError.h"

#include "core/MCPErrorCode.h"

namespace orvane {
namespace {

const char* caseName(MCPXPCClientError::Case kind) {
  using Case = MCPXPCClientError::Case;
  switch (kind) {
    case Case::remote: return "remote";
    case Case::appNotRunning: return "appNotRunning";
    case Case::clientUnpaired: return "clientUnpaired";
    case Case::clientRevoked: return "clientRevoked";
    case Case::mcpDisabled: return "mcpDisabled";
    case Case::timedOut: return "timedOut";
    case Case::cancelled: return "cancelled";
    case Case::protocolViolation: return "protocolViolation";
  }
  return "unknown";
}

}  // namespace

MCPXPCClientError::MCPXPCClientError(Case kind) : MCPXPCClientError(kind, "", "", false) {}

MCPXPCClientError::MCPXPCClientError(Case kind, std::string code, std::string message,
                                     bool retryable)
    : kind_(kind), code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {
  description_ = caseName(kind_);
  if (kind_ == Case::remote) {
    description_ += "(code: \"" + code_ + "\", message: \"" + message_ +
                    "\", retryable: " + (retryable_ ? "true" : "false") + ")";
  }
}

MCPXPCClientError::MCPXPCClientError(const MCPXPCError& error)
    : MCPXPCClientError(Case::remote, error.code(), error.message(), error.retryable()) {
  const auto code = MCPErrorCode::fromRawValue(error.code());
  if (!code) return;
  switch (*code) {
    case MCPErrorCode::appNotRunning: *this = appNotRunning(); break;
    case MCPErrorCode::clientUnpaired: *this = clientUnpaired(); break;
    case MCPErrorCode::clientRevoked: *this = clientRevoked(); break;
    case MCPErrorCode::mcpDisabled: *this = mcpDisabled(); break;
    default: break;
  }
}

MCPXPCClientError MCPXPCClientError::remote(std::string code, std::string message, bool retryable) {
  return MCPXPCClientError(Case::remote, std::move(code), std::move(message), retryable);
}

bool operator==(const MCPXPCClientError& a, const MCPXPCClientError& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ != MCPXPCClientError::Case::remote) return true;
  return a.code_ == b.code_ && a.message_ == b.message_ && a.retryable_ == b.retryable_;
}

}  // namespace orvane
