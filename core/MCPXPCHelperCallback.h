// The helper's protocol on its connection to the app, called by the app:
// status events for the helper's subscriptions, and the notice that the app
// ends its service to this client. The helper implements it (exported through
// MCPXPCHelperCallbackExportedObject); the app calls it through
// MCPXPCHelperCallbackProxy.
#pragma once

#include <functional>
#include <memory>

#include "core/MCPXPCClose.h"
#include "core/MCPXPCEvent.h"
#include "platform/ipc/Method.h"

namespace orvane {

class MCPXPCHelperCallback {
 public:
  template <class T>
  using Ref = std::shared_ptr<const T>;

  virtual ~MCPXPCHelperCallback() = default;

  virtual void receive(Ref<MCPXPCEvent> event) = 0;
  // The reply carries nothing; the helper always sends it.
  virtual void closed(Ref<MCPXPCClose> close, std::function<void()> reply) = 0;
};

using MCPXPCHelperCallbackProtocol =
    ipc::Protocol<"MCPXPCHelperCallback", ipc::Method<"receive:", &MCPXPCHelperCallback::receive>,
                  ipc::Method<"closed:withReply:", &MCPXPCHelperCallback::closed>>;

// The helper's side: serves its callback object on the connection it opened.
using MCPXPCHelperCallbackExportedObject = ipc::ExportedService<MCPXPCHelperCallbackProtocol>;
// The app's side: proxy->call<&MCPXPCHelperCallback::receive>(event).
using MCPXPCHelperCallbackProxy = ipc::ServiceProxy<MCPXPCHelperCallbackProtocol>;

}  // namespace orvane
