// The lookups behind the enumerations whose cases carry text raw values
// (MCPToolName, MCPResourceURI, MCPErrorCode, and the helper's client errors
// by name). Each keeps one table listing every case once in declaration
// order: case/raw-value pairs, or rows of its own that begin with the same
// two fields, `value` and `rawValue`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace orvane {

template <typename Case>
struct RawValueEntry {
  Case value;
  std::string_view rawValue;
};

template <typename Case, std::size_t N>
using RawValueTable = std::array<RawValueEntry<Case>, N>;

// Whether the table lists the cases 0, 1, ... N-1 in that order, so that
// a case is its own index into the table.
template <typename Entry, std::size_t N>
constexpr bool listsCasesInOrder(const std::array<Entry, N>& table) {
  for (std::size_t index = 0; index < N; ++index) {
    if (static_cast<std::size_t>(table[index].value) != index) return false;
  }
  return true;
}

// The table's cases as values of the enumeration type, in table order.
template <typename Enumeration, typename Entry, std::size_t N>
constexpr std::array<Enumeration, N> casesOf(const std::array<Entry, N>& table) {
  return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<Enumeration, N>{Enumeration(table[Index].value)...};
  }(std::make_index_sequence<N>{});
}

template <typename Entry, std::size_t N>
constexpr std::string_view rawValueOf(const std::array<Entry, N>& table, decltype(Entry::value) value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? table[index].rawValue : std::string_view{};
}

// The case whose raw value equals the text exactly (whole string, letter case included), or none.
template <typename Entry, std::size_t N>
constexpr std::optional<decltype(Entry::value)> caseWithRawValue(const std::array<Entry, N>& table,
                                                                 std::string_view rawValue) {
  for (const Entry& entry : table) {
    if (entry.rawValue == rawValue) return entry.value;
  }
  return std::nullopt;
}

}  // namespace orvane
