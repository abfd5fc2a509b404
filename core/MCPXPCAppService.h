// The app's protocol on the connection the helper opens to it: the two
// authentication steps, requests, the status subscription, cancellation and
// close. The app implements it (exported through MCPXPCAppServiceExportedObject);
// the helper calls it through MCPXPCAppServiceProxy.
#pragma once

#include <functional>
#include <memory>

#include "core/MCPXPCAuthenticationChallenge.h"
#include "core/MCPXPCAuthenticationHello.h"
#include "core/MCPXPCAuthenticationProof.h"
#include "core/MCPXPCAuthenticationResult.h"
#include "core/MCPXPCCancellation.h"
#include "core/MCPXPCClose.h"
#include "core/MCPXPCError.h"
#include "core/MCPXPCRequest.h"
#include "core/MCPXPCResponse.h"
#include "core/MCPXPCSubscription.h"
#include "platform/ipc/Method.h"

namespace orvane {

class MCPXPCAppService {
 public:
  template <class T>
  using Ref = std::shared_ptr<const T>;
  // The challenge or the error; a reply may carry either, both or neither.
  using ChallengeReply = std::function<void(Ref<MCPXPCAuthenticationChallenge>, Ref<MCPXPCError>)>;
  using ResultReply = std::function<void(Ref<MCPXPCAuthenticationResult>, Ref<MCPXPCError>)>;
  // Exactly one response is meant; the helper treats none as a protocol violation.
  using ResponseReply = std::function<void(Ref<MCPXPCResponse>)>;

  virtual ~MCPXPCAppService() = default;

  virtual void beginAuthentication(Ref<MCPXPCAuthenticationHello> hello, ChallengeReply reply) = 0;
  virtual void completeAuthentication(Ref<MCPXPCAuthenticationProof> proof, ResultReply reply) = 0;
  virtual void perform(Ref<MCPXPCRequest> request, ResponseReply reply) = 0;
  virtual void subscribe(Ref<MCPXPCSubscription> subscription, ResponseReply reply) = 0;
  virtual void cancel(Ref<MCPXPCCancellation> cancellation) = 0;
  virtual void close(Ref<MCPXPCClose> close) = 0;
};

using MCPXPCAppServiceProtocol = ipc::Protocol<
    "MCPXPCAppService",
    ipc::Method<"beginAuthentication:withReply:", &MCPXPCAppService::beginAuthentication>,
    ipc::Method<"completeAuthentication:withReply:", &MCPXPCAppService::completeAuthentication>,
    ipc::Method<"perform:withReply:", &MCPXPCAppService::perform>,
    ipc::Method<"subscribe:withReply:", &MCPXPCAppService::subscribe>,
    ipc::Method<"cancel:", &MCPXPCAppService::cancel>,
    ipc::Method<"close:", &MCPXPCAppService::close>>;

// The app's side: serves an implementation on an accepted connection.
using MCPXPCAppServiceExportedObject = ipc::ExportedService<MCPXPCAppServiceProtocol>;
// The helper's side: proxy->call<&MCPXPCAppService::perform>(request, reply).
using MCPXPCAppServiceProxy = ipc::ServiceProxy<MCPXPCAppServiceProtocol>;

}  // namespace orvane
