// Runs the process's default GLib main context, which nothing in the helper
// runs, to see what was left there. For the keychain test and its tool.
#pragma once

#include <glib.h>

namespace orvane::testing {

// Dispatches whatever is ready on the default main context; how many sources that was.
inline int dispatchDefaultMainContext() {
  int dispatched = 0;
  for (; g_main_context_pending(nullptr); ++dispatched) g_main_context_iteration(nullptr, FALSE);
  return dispatched;
}

}  // namespace orvane::testing
