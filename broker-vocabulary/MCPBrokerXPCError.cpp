#include "broker-vocabulary/MCPBrokerXPCError.h"

#include "platform/ipc/Coder.h"
#include "platform/ipc/Decoder.h"

namespace orvane {

void MCPBrokerXPCError::encode(ipc::Coder& coder) const { coder.encodeInteger(kCodeKey, rawValue(code_)); }

std::shared_ptr<const MCPBrokerXPCError> MCPBrokerXPCError::decode(ipc::Decoder& decoder) {
  // A missing key reads as 0, which no code has.
  const auto code = brokerErrorCode(decoder.decodeInteger(kCodeKey));
  if (!code || decoder.failed()) return nullptr;
  return std::make_shared<const MCPBrokerXPCError>(*code);
}

}  // namespace orvane
