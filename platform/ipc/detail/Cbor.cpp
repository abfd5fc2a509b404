#include "platform/ipc/detail/Cbor.h"

#include <string>
#include <utility>

#include "platform/ipc/Limits.h"

namespace orvane::ipc::detail {
namespace {

using json = nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but refuses nesting,
// value counts and announced container sizes beyond the limits, so that
// hostile input can exhaust neither the stack nor memory.
class BoundedBuilder {
 public:
  BoundedBuilder(json& root, std::size_t inputSize) : root_(root), inputSize_(inputSize) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
  bool string(json::string_t& value) { return add(std::move(value)); }
  bool binary(json::binary_t& value) {
    return add(json::binary(std::move(static_cast<json::binary_t::container_type&>(value))));
  }
  bool start_object(std::size_t elements) { return open(json::value_t::object, elements); }
  bool key(json::string_t& key) {
    slot_ = &(*stack_.back())[key];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t elements) { return open(json::value_t::array, elements); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  template <class V>
  bool add(V&& value) {
    if (++values_ > kMaxCborValues) return false;
    if (stack_.empty()) {
      root_ = json(std::forward<V>(value));
      last_ = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->emplace_back(std::forward<V>(value));
      last_ = &stack_.back()->back();
    } else {
      *slot_ = json(std::forward<V>(value));
      last_ = slot_;
    }
    return true;
  }

  bool open(json::value_t type, std::size_t elements) {
    // Every element takes at least one byte, so a larger announced size is a lie.
    if (elements != static_cast<std::size_t>(-1) && elements > inputSize_) return false;
    if (stack_.size() >= kMaxCborDepth) return false;
    if (!add(type)) return false;
    stack_.push_back(last_);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::size_t inputSize_;
  std::size_t values_ = 0;
  std::vector<json*> stack_;  // open containers; stable while open
  json* slot_ = nullptr;      // value slot of the last key read
  json* last_ = nullptr;      // the value added last
};

}  // namespace

std::optional<json> parseCbor(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxMessageSize) return std::nullopt;
  try {
    json root;
    BoundedBuilder builder(root, bytes.size());
    if (!json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::cbor,
                         /*strict=*/true)) {
      return std::nullopt;
    }
    return root;
  } catch (...) {
    // Allocation failure or any parser exception: treated as malformed input.
    return std::nullopt;
  }
}

std::vector<std::uint8_t> toCbor(const json& value) { return json::to_cbor(value); }

}  // namespace orvane::ipc::detail
