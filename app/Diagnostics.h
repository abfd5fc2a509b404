// One line on standard error for what a person running the app should know
// (an unknown command, a refused registration). Any thread.
#pragma once

#include <string_view>

namespace orvane::app {

// Writes "Orvane: <text>" and a line feed in one write.
void reportLine(std::string_view text);

}  // namespace orvane::app
