#include "platform/keychain/SecretServiceSession.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <memory>

#include "platform/keychain/SessionBus.h"
#include "platform/support/FreeDeleter.h"

namespace orvane::keychain {

namespace {

using ErrorPtr = std::unique_ptr<GError, support::FreeDeleter<g_error_free>>;

// libsecret's constructor sets every Secret Service proxy to the process's
// shared session bus, which GLib finds only through DBUS_SESSION_BUS_ADDRESS
// or XDG_RUNTIME_DIR (and which has no time limit of its own). Cleared before
// the proxy starts, its bus type no longer overrides the connection it was
// given, and everything libsecret then does for it runs on that connection.
void useOwnConnection(GDBusProxy* proxy) {
  GObjectClass* const proxyClass = G_OBJECT_CLASS(g_type_class_peek(G_TYPE_DBUS_PROXY));
  GParamSpec* const busType = g_object_class_find_property(proxyClass, "g-bus-type");
  GValue none = G_VALUE_INIT;
  g_value_init(&none, G_TYPE_BUS_TYPE);
  g_value_set_enum(&none, G_BUS_TYPE_NONE);
  proxyClass->set_property(G_OBJECT(proxy), busType->param_id, &none, busType);
  g_value_unset(&none);
}

void onClosed(GDBusConnection*, gboolean, GError*, gpointer closed) { *static_cast<bool*>(closed) = true; }

}  // namespace

SecretServiceSession::SecretServiceSession(std::chrono::milliseconds limit)
    : limit_(limit), cancellable_(g_cancellable_new()), timer_([this, limit] { watch(limit); }) {}

SecretServiceSession::~SecretServiceSession() {
  {
    std::lock_guard lock(lock_);
    finished_ = true;
  }
  finishedChanged_.notify_all();
  timer_.join();
  // Nothing can be cut any more: what was made on the connection goes first.
  service_.reset();
  if (!connection_) return;
  // Closed here, not when its last reference goes, so that no reference left
  // in the library keeps the socket open. Closing a closed one does nothing.
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  // GDBus's worker thread queues the "closed" signal on this session's
  // context, possibly after the close has returned, and nothing after it.
  // Queued once the context has ended, it would hold the connection, and the
  // connection the context, for ever.
  context_.runUntil(closed_, limit_);
  g_signal_handlers_disconnect_by_data(connection_.get(), &closed_);
}

KeychainStatus SecretServiceSession::open() {
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) return statusNotAvailable;

  GError* rawError = nullptr;
  stream_.reset(g_dbus_address_get_stream_sync(address->c_str(), nullptr, cancellable(), &rawError));
  ErrorPtr error(rawError);
  if (!stream_) return statusNotAvailable;
  // The bus's own greeting (authentication, Hello) takes no cancellable: the
  // limit shuts the socket under it instead.
  if (G_IS_SOCKET_CONNECTION(stream_.get())) {
    guard(g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream_.get()))), nullptr);
  }

  connection_.reset(g_dbus_connection_new_sync(
      stream_.get(), nullptr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable(), &rawError));
  error.reset(rawError);
  if (!connection_) return statusNotAvailable;
  g_signal_connect(connection_.get(), "closed", G_CALLBACK(onClosed), &closed_);
  guard(-1, connection_.get());

  // libsecret's constructor names the service (bus name, path, interface);
  // given twice, those names would leak.
  service_.reset(static_cast<SecretService*>(g_object_new(SECRET_TYPE_SERVICE, "g-connection", connection_.get(),
                                                          "flags", SECRET_SERVICE_OPEN_SESSION, nullptr)));
  useOwnConnection(G_DBUS_PROXY(service_.get()));
  const bool opened = g_initable_init(G_INITABLE(service_.get()), cancellable(), &rawError);
  error.reset(rawError);
  if (!opened) service_.reset();
  return opened ? statusSuccess : statusNotAvailable;
}

KeychainStatus SecretServiceSession::settled(KeychainStatus status) const {
  return status != statusSuccess && expired() ? statusNotAvailable : status;
}

void SecretServiceSession::watch(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  if (finishedChanged_.wait_for(lock, limit, [this] { return finished_; })) return;
  expired_ = true;
  // Both stay valid until this thread has ended (see the destructor).
  const int socket = guardedSocket_.get();
  GDBusConnection* const connection = guardedConnection_;
  lock.unlock();
  cut(socket, connection);
}

void SecretServiceSession::guard(int socket, GDBusConnection* connection) {
  // A duplicate of its own: the stream may close its descriptor, whose number
  // could then name another file, while the limit may still shut this socket.
  support::UniqueFd duplicate(socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1);
  int cutSocket = -1;
  bool expired = false;
  {
    std::lock_guard lock(lock_);
    if (duplicate) {
      guardedSocket_ = std::move(duplicate);
      cutSocket = guardedSocket_.get();
    }
    if (connection != nullptr) guardedConnection_ = connection;
    expired = expired_;
  }
  if (expired) cut(cutSocket, connection);
}

void SecretServiceSession::cut(int socket, GDBusConnection* connection) {
  g_cancellable_cancel(cancellable());
  // Shutting the socket ends every read and write on it; the connection then
  // closes, and its waiting calls fail.
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  // Synchronously, so that the close's completion runs on a context of the
  // call's own, not on this thread's default one, where nothing would run it.
  if (connection != nullptr) g_dbus_connection_close_sync(connection, nullptr, nullptr);
}

bool SecretServiceSession::expired() const {
  std::lock_guard lock(lock_);
  return expired_;
}

}  // namespace orvane::keychain
