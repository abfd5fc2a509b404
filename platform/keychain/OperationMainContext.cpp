/*
 * Makes a new GLib main context and pushes it as this thread's default for the object's whole
 * life. runUntil blocks iterating it until a flag is set or a timeout source fires, and the
 * destructor runs whatever is ready before popping and releasing it.
 */
#include "platform/keychain/OperationMainContext.h"

#include "platform/support/DebugCheck.h"

namespace orvane::keychain {

OperationMainContext::OperationMainContext() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

OperationMainContext::~OperationMainContext() {
  ORVANE_DCHECK(g_main_context_get_thread_default() == context_);
  while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void OperationMainContext::runUntil(const bool& done, std::chrono::milliseconds bound) {
  ORVANE_DCHECK(g_main_context_get_thread_default() == context_);
  bool expired = false;
  GSource* const timeout = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(
      timeout,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timeout, context_);
  while (!done && !expired) g_main_context_iteration(context_, TRUE);
  // Needed when done came first: the timeout would otherwise stay attached and later write through
  // a pointer to the expired local that no longer exists.
  g_source_destroy(timeout);
  g_source_unref(timeout);
}

}  // namespace orvane::keychain
