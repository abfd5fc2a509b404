/* The plain C boundary between OrvaneMCP and its app link module: one exported
 * entry point gives a versioned table of functions. Implemented by the module;
 * called only by the helper's module client.
 *
 * Why C: the two binaries are two C++ worlds in one process. A shipped
 * OrvaneMCP has its C++ runtime linked in (static libstdc++ and libgcc); the
 * module uses the shared one, and LinkModule.map hides every symbol of the
 * module but its entry point. So the two sides share no type's definition,
 * type information, unwinder or allocator: no exception, shared_ptr, string
 * or other standard type may cross, only C types, handles that go back
 * through this table to be released, and callbacks with a context pointer.
 * Errors cross as orvane_link_error (LinkModuleFailure writes and reads it).
 *
 * Each binary also has its own copy of the support code, and so its own
 * shared pool (platform/support/Executor.h): the module runs its work and
 * calls back on its pool's threads, and the helper's code called back there
 * reaches the helper's pool, never the module's. Which pool a piece of code
 * reaches depends on the binary it was built into, not on the thread. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one symbol the module exports: returns the table, never null. */
#define ORVANE_LINK_MODULE_ENTRY "orvane_link_module"
#define ORVANE_LINK_MODULE_VERSION 3u

typedef struct orvane_link_client orvane_link_client;
typedef struct orvane_link_operation orvane_link_operation;
typedef struct orvane_link_subscription orvane_link_subscription;

/* What went wrong. ORVANE_LINK_FAILURE_CLIENT carries the client error's case
 * by its name ("appNotRunning", as MCPXPCClientError's rules name it) and,
 * for remote, code, message and flag; ORVANE_LINK_FAILURE_OTHER carries any
 * other error's description. */
enum {
  ORVANE_LINK_FAILURE_CLIENT = 1,
  ORVANE_LINK_FAILURE_CANCELLED = 2,
  ORVANE_LINK_FAILURE_OTHER = 3,
};

/* Every pointer handed to a callback is valid only during that call. */
typedef struct orvane_link_error {
  int kind;
  const char* client_case;
  const char* code;
  const char* message;
  int retryable;
  const char* description;
} orvane_link_error;

typedef struct orvane_link_authorization {
  int authenticated;
  const char* request_identifier; /* empty when authenticated */
  const char* client_identifier;
  const char* display_name;
} orvane_link_authorization;

/* Completions: each is called exactly once, with either a result or an error
 * (the other is null), on one of the module's threads; a perform's also on the
 * caller's thread before client_perform returns, when it ends at once. */
typedef void (*orvane_link_failure_callback)(void* context, const orvane_link_error* error);
typedef void (*orvane_link_connect_callback)(void* context, const orvane_link_authorization* authorization,
                                             const orvane_link_error* error);
typedef void (*orvane_link_payload_callback)(void* context, const uint8_t* bytes, size_t size,
                                             const orvane_link_error* error);
typedef void (*orvane_link_subscribe_callback)(void* context, orvane_link_subscription* subscription,
                                               const orvane_link_error* error);
typedef void (*orvane_link_probe_callback)(void* context, int available);
/* A subscription's events: payload or the error that ended it; called for
 * each event, from any of the module's threads. */
typedef void (*orvane_link_event_callback)(void* context, const uint8_t* bytes, size_t size,
                                           const orvane_link_error* error);
/* Hands the helper one diagnostic text (no prefix, no line end), which it
 * writes on its standard error; called from any thread. */
typedef void (*orvane_link_diagnostic_callback)(void* context, const char* text, size_t size);
/* Called once when the event callback's context is no longer used. */
typedef void (*orvane_link_release_callback)(void* context);

typedef struct orvane_link_module_table {
  uint32_t version; /* ORVANE_LINK_MODULE_VERSION */
  uint32_t size;    /* sizeof(orvane_link_module_table) */

  /* The app link client; null after failed() was called. What the client has
   * to say beside its errors (the cause of a keychain failure) goes to
   * diagnose with diagnose_context, which must stay valid while the module
   * is loaded: operations may outlive the client. */
  orvane_link_client* (*client_create)(orvane_link_diagnostic_callback diagnose, void* diagnose_context,
                                       orvane_link_failure_callback failed, void* context);
  /* Releases the client; operations in flight still complete. */
  void (*client_destroy)(orvane_link_client* client);

  void (*client_connect)(orvane_link_client* client, orvane_link_connect_callback done, void* context);
  /* The returned operation can be cancelled until released; released once by
   * the caller, also after its completion. */
  orvane_link_operation* (*client_perform)(orvane_link_client* client, const char* action, const uint8_t* payload,
                                           size_t size, orvane_link_payload_callback done, void* context);
  orvane_link_operation* (*client_subscribe_status)(orvane_link_client* client, orvane_link_event_callback event,
                                                    orvane_link_release_callback release_event_context,
                                                    void* event_context, orvane_link_subscribe_callback done,
                                                    void* context);
  void (*operation_cancel)(orvane_link_operation* operation);
  void (*operation_release)(orvane_link_operation* operation);

  /* Ends the subscription once (later calls do nothing). */
  void (*subscription_cancel)(orvane_link_subscription* subscription);
  /* Cancels, then releases the handle. */
  void (*subscription_release)(orvane_link_subscription* subscription);

  /* Whether the app can be found right now. */
  void (*probe_availability)(orvane_link_probe_callback done, void* context);
} orvane_link_module_table;

typedef const orvane_link_module_table* (*orvane_link_module_entry)(void);

#ifdef __cplusplus
}
#endif
