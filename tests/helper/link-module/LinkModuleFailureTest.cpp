// Errors across the app link module's C seam: what the module writes for an
// error, and what the helper's side rethrows from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "helper/link-module/LinkModuleFailure.h"
#include "platform/support/Cancellation.h"

namespace orvane {
namespace {

using Error = MCPXPCClientError;

// Turns an exception into its C view and back; the crossing object owns the view, so the view is
// used only while crossing is alive.
std::exception_ptr roundTrip(const std::exception_ptr& raised) {
  LinkModuleFailure crossing(raised);
  return LinkModuleFailure::rethrowable(*crossing.view());
}

TEST(LinkModuleFailureTest, EveryClientErrorCrossesByItsCaseNameAndComesBackEqual) {
  // The rows include a remote error whose message has a slash and quotes, one with an empty
  // message and one with an empty code.
  const std::vector<Error> errors = {
      Error::remote("APP_BUSY", "Busy with / \"quotes\"", true),
      Error::remote("NEWER_CODE", "", false),
      Error::remote("", "m", true),
      Error::appNotRunning(),
      Error::clientUnpaired(),
      Error::clientRevoked(),
      Error::mcpDisabled(),
      Error::timedOut(),
      Error::cancelled(),
      Error::protocolViolation(),
  };
  // Every known case must have a row here, so a newly added case makes this test fail until it is
  // covered.
  for (const Error::Rules& rules : Error::kRules) {
    EXPECT_TRUE(
        std::any_of(errors.begin(), errors.end(), [&](const Error& error) { return error.kind() == rules.value; }))
        << rules.rawValue << " has no row";
  }
  for (const Error& error : errors) {
    SCOPED_TRACE(error.what());
    LinkModuleFailure crossing(std::make_exception_ptr(error));
    const orvane_link_error& view = *crossing.view();
    EXPECT_EQ(view.kind, ORVANE_LINK_FAILURE_CLIENT);
    // The case travels by its name, never by its place in the enumeration.
    EXPECT_EQ(std::string(view.client_case), error.rules().rawValue);
    // clientError rebuilds the same error from the view alone, without going through an exception.
    EXPECT_EQ(LinkModuleFailure::clientError(view), error);
    try {
      std::rethrow_exception(LinkModuleFailure::rethrowable(view));
    } catch (const Error& back) {
      EXPECT_EQ(back, error);
    } catch (...) {
      ADD_FAILURE() << "not rethrown as a client error";
    }
    // A subscription's error crosses without an exception around it.
    LinkModuleFailure event(error);
    // A subscription's error is built from the error value itself, and it must come back just as
    // an exception's would.
    EXPECT_EQ(LinkModuleFailure::clientError(*event.view()), error);
  }
}

TEST(LinkModuleFailureTest, OtherErrorsComeBackAsCancellationOrByTheirDescription) {
  try {
    // A cancellation crosses as its own kind and is rethrown as the same type, not as a
    // description.
    std::rethrow_exception(roundTrip(std::make_exception_ptr(support::CancellationError())));
  } catch (const support::CancellationError&) {
  } catch (...) {
    ADD_FAILURE() << "a cancellation did not come back as one";
  }

  struct Row {
    std::string name;
    std::exception_ptr raised;
    std::string description;
  };
  const Row rows[] = {
      {"std error", std::make_exception_ptr(std::logic_error("disk on fire")), "disk on fire"},
      {"not a std exception", std::make_exception_ptr(42), "unknown error"},
  };
  for (const Row& row : rows) {
    LinkModuleFailure crossing(row.raised);
    // Anything that is not a client error crosses as the other kind and gives no client error on
    // the way back.
    EXPECT_EQ(crossing.view()->kind, ORVANE_LINK_FAILURE_OTHER) << row.name;
    EXPECT_FALSE(LinkModuleFailure::clientError(*crossing.view()).has_value()) << row.name;
    try {
      std::rethrow_exception(LinkModuleFailure::rethrowable(*crossing.view()));
    } catch (const std::runtime_error& back) {
      EXPECT_STREQ(back.what(), row.description.c_str()) << row.name;
    } catch (...) {
      ADD_FAILURE() << row.name << ": not rethrown by its description";
    }
  }
}

TEST(LinkModuleFailureTest, AClientCaseOfNoKnownNameIsNoneOfTheKnownCases) {
  // A case name that no rule knows gives no client error; the error is rethrown as a runtime_error
  // carrying the text "newerCase".
  const orvane_link_error unknown{ORVANE_LINK_FAILURE_CLIENT, "newerCase", "", "", 0, "newerCase"};
  EXPECT_FALSE(LinkModuleFailure::clientError(unknown).has_value());
  try {
    std::rethrow_exception(LinkModuleFailure::rethrowable(unknown));
  } catch (const std::runtime_error& back) {
    EXPECT_STREQ(back.what(), "newerCase");
  } catch (...) {
    ADD_FAILURE() << "not rethrown by its description";
  }
  // With every string pointer null, clientError still reports no client error.
  const orvane_link_error unnamed{ORVANE_LINK_FAILURE_CLIENT, nullptr, nullptr, nullptr, 0, nullptr};
  EXPECT_FALSE(LinkModuleFailure::clientError(unnamed).has_value());
}

}  // namespace
}  // namespace orvane
