// The IPC layer holds descriptors through the shared owning type; public
// headers name it as detail::UniqueFd.
#pragma once

#include "platform/support/UniqueFd.h"

namespace orvane::ipc::detail {

using UniqueFd = support::UniqueFd;

}  // namespace orvane::ipc::detail
