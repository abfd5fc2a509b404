/*
 * Turns MCPBrokerService calls into invocations on a remote proxy, and their reply values back
 * into typed callbacks. from() accepts only proxies that conform to the protocol's name. Each
 * method then invokes its selector and reads the reply by position, so a missing position reads as
 * null.
 */
#include "broker-vocabulary/MCPBrokerServiceProxy.h"

#include <utility>

namespace orvane {

namespace {

// The value at a reply position; the IPC layer has checked count and classes.
template <class T>
std::shared_ptr<const T> valueAt(const ipc::Values& values, std::size_t index) {
  return index < values.size() ? ipc::valueAs<T>(values[index]) : nullptr;
}

}  // namespace

std::shared_ptr<MCPBrokerServiceProxy> MCPBrokerServiceProxy::from(ipc::RemoteProxy proxy) {
  if (!proxy.conformsTo(kProtocolName)) return nullptr;
  return std::make_shared<MCPBrokerServiceProxy>(std::move(proxy));
}

void MCPBrokerServiceProxy::registerAppEndpoint(Endpoint endpoint, ErrorReply reply) {
  proxy_.invoke(kRegisterAppEndpointSelector, {std::move(endpoint)},
                [reply = std::move(reply)](ipc::Values values) {
                  // Without a reply callback the invocation is still sent, and its reply is
                  // dropped.
                  if (reply) reply(valueAt<MCPBrokerXPCError>(values, 0));
                });
}

void MCPBrokerServiceProxy::unregisterAppEndpoint(ErrorReply reply) {
  proxy_.invoke(kUnregisterAppEndpointSelector, {}, [reply = std::move(reply)](ipc::Values values) {
    if (reply) reply(valueAt<MCPBrokerXPCError>(values, 0));
  });
}

void MCPBrokerServiceProxy::currentAppEndpoint(EndpointReply reply) {
  proxy_.invoke(kCurrentAppEndpointSelector, {}, [reply = std::move(reply)](ipc::Values values) {
    // The endpoint is at position 0 and the error at 1, so a reply with one value gives a null
    // error.
    if (reply) reply(valueAt<ipc::ListenerEndpoint>(values, 0), valueAt<MCPBrokerXPCError>(values, 1));
  });
}

}  // namespace orvane
