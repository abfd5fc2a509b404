// Maps whatever the broker's work threw to the error object sent on the wire:
// registry refusals keep their case, anything else is internalError. Called
// by MCPBrokerConnection for every failed call.
#pragma once

#include <exception>
#include <memory>

#include "broker-vocabulary/MCPBrokerXPCError.h"

namespace orvane {

std::shared_ptr<const MCPBrokerXPCError> brokerXPCError(std::exception_ptr error);

}  // namespace orvane
