// UTF-8 text of arbitrary bytes, such as a path read from the kernel: each
// maximal ill-formed subsequence becomes U+FFFD. Any caller, any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvane::support {

std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace orvane::support
