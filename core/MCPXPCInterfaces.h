// The IPC interfaces of the app link, shared by the helper and the app: the
// app's service and the helper's callback, admitting the message classes of
// each method. Used by whoever configures a connection between the two.
#pragma once

#include <memory>

#include "platform/ipc/Interface.h"

namespace orvane::MCPXPCInterfaces {

// MCPXPCAppService; a new interface object on every call.
std::shared_ptr<const ipc::Interface> appService();
// MCPXPCHelperCallback; a new interface object on every call.
std::shared_ptr<const ipc::Interface> helperCallback();

}  // namespace orvane::MCPXPCInterfaces
