/*
 * Builds each link interface from its protocol declaration, so the selectors and admitted classes
 * come only from MCPXPCAppServiceProtocol and MCPXPCHelperCallbackProtocol.
 */
#include "core/MCPXPCInterfaces.h"

#include "core/MCPXPCAppService.h"
#include "core/MCPXPCHelperCallback.h"

namespace orvane::MCPXPCInterfaces {

std::shared_ptr<const ipc::Interface> appService() { return MCPXPCAppServiceProtocol::interface(); }

std::shared_ptr<const ipc::Interface> helperCallback() { return MCPXPCHelperCallbackProtocol::interface(); }

}  // namespace orvane::MCPXPCInterfaces
