// Builds the IPC interface of MCPBrokerService: the broker exports it on every
// accepted connection and its peers use it as their remote interface.
#pragma once

#include <memory>

#include "platform/ipc/Interface.h"

namespace orvane::MCPBrokerInterfaces {

// A new interface object on every call. It admits an endpoint as the register
// argument and, in replies, only an endpoint or an MCPBrokerXPCError (or none).
std::shared_ptr<const ipc::Interface> service();

}  // namespace orvane::MCPBrokerInterfaces
