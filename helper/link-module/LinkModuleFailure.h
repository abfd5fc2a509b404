// An error as it crosses the app link module's C seam, written on one side
// and read back on the other: the module writes what its client raised, the
// helper's module client rethrows it. Compiled into both binaries.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "helper/app-link/MCPXPCClientError.h"
#include "helper/link-module/LinkModuleInterface.h"

namespace orvane {

class LinkModuleFailure {
 public:
  // The module's side: a client error by its case's name (and for remote
  // its payload), a cancellation, or any other error by its description.
  explicit LinkModuleFailure(const std::exception_ptr& failure);
  explicit LinkModuleFailure(const MCPXPCClientError& error);
  LinkModuleFailure(const LinkModuleFailure&) = delete;
  LinkModuleFailure& operator=(const LinkModuleFailure&) = delete;

  // The view handed across; its strings live as long as this object.
  const orvane_link_error* view();

  // The helper's side: the error as the module's client raised it:
  // MCPXPCClientError, support::CancellationError, or std::runtime_error with
  // the description of any other (also of a client case this build does not
  // know).
  static std::exception_ptr rethrowable(const orvane_link_error& error);
  // The client error the view carries; none when it carries another kind or
  // a case name this build does not know.
  static std::optional<MCPXPCClientError> clientError(const orvane_link_error& error);

 private:
  void set(const MCPXPCClientError& error);

  orvane_link_error view_{};
  std::string clientCase_;
  std::string code_;
  std::string message_;
  std::string description_;
};

}  // namespace orvane
