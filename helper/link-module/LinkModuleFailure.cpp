/*
 * Turns an error into the C view orvane_link_error and back. The constructors copy case, code,
 * message and description into owned strings, view() points the view at them, and the static
 * functions rebuild an exception from a received view.
 */
#include "helper/link-module/LinkModuleFailure.h"

#include <stdexcept>

#include "platform/support/Cancellation.h"

namespace orvane {

LinkModuleFailure::LinkModuleFailure(const std::exception_ptr& failure) {
  try {
    // Handlers are tried in order, so client errors and cancellations are matched before the
    // general std::exception case.
    std::rethrow_exception(failure);
  } catch (const MCPXPCClientError& error) {
    set(error);
  } catch (const support::CancellationError& error) {
    view_.kind = ORVANE_LINK_FAILURE_CANCELLED;
    description_ = error.what();
  } catch (const std::exception& error) {
    view_.kind = ORVANE_LINK_FAILURE_OTHER;
    description_ = error.what();
  } catch (...) {
    view_.kind = ORVANE_LINK_FAILURE_OTHER;
    description_ = "unknown error";
  }
}

LinkModuleFailure::LinkModuleFailure(const MCPXPCClientError& error) { set(error); }

// The pointers are set on each call and stay valid only while this object lives and its strings
// are unchanged.
const orvane_link_error* LinkModuleFailure::view() {
  view_.client_case = clientCase_.c_str();
  view_.code = code_.c_str();
  view_.message = message_.c_str();
  view_.description = description_.c_str();
  return &view_;
}

void LinkModuleFailure::set(const MCPXPCClientError& error) {
  view_.kind = ORVANE_LINK_FAILURE_CLIENT;
  view_.retryable = error.retryable() ? 1 : 0;
  clientCase_ = error.rules().rawValue;
  code_ = error.code();
  message_ = error.message();
  description_ = error.what();
}

std::optional<MCPXPCClientError> LinkModuleFailure::clientError(const orvane_link_error& error) {
  // Needs the client kind and a case name; a null code or message becomes an empty string.
  if (error.kind != ORVANE_LINK_FAILURE_CLIENT || error.client_case == nullptr) return std::nullopt;
  return MCPXPCClientError::named(error.client_case, error.code != nullptr ? error.code : "",
                                  error.message != nullptr ? error.message : "", error.retryable != 0);
}

std::exception_ptr LinkModuleFailure::rethrowable(const orvane_link_error& error) {
  // Tries a known client case first, then a cancellation, else a runtime_error with the
  // description or a fixed text when there is none.
  if (auto converted = clientError(error)) return std::make_exception_ptr(std::move(*converted));
  if (error.kind == ORVANE_LINK_FAILURE_CANCELLED) return std::make_exception_ptr(support::CancellationError());
  return std::make_exception_ptr(
      std::runtime_error(error.description != nullptr ? error.description : "The app link failed."));
}

}  // namespace orvane
