/*
 * Maps a command-line step name to its FaultStep by exact, case-sensitive comparison against six
 * names; any other text yields no value.
 */
#include "app/ScriptedFaults.h"

#include <array>
#include <utility>

namespace orvane::app {

std::optional<FaultStep> faultStepNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, FaultStep>, 6> kNames = {{
      {"hello", FaultStep::hello},
      {"proof", FaultStep::proof},
      {"perform", FaultStep::perform},
      {"subscribe", FaultStep::subscribe},
      {"event", FaultStep::event},
      {"close", FaultStep::close},
  }};
  for (const auto& [text, step] : kNames) {
    if (text == name) return step;
  }
  return std::nullopt;
}

}  // namespace orvane::app
