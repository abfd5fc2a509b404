// The shape shared by the small exception types that carry one case of their
// component's error enumeration and, for some cases, an integer status. Base
// of those types (via CRTP); each keeps its own name, cases and factories.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace orvane::support {

template <typename Derived, typename CaseType>
class CaseError : public std::exception {
 public:
  using Case = CaseType;

  Case kind() const noexcept { return kind_; }
  // The case's name, followed by the status for a case that carries one, e.g. keychain(-25308).
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case and, for a case that carries one, the same status.
  friend bool operator==(const Derived& a, const Derived& b) {
    const CaseError& left = a;
    const CaseError& right = b;
    return left.kind_ == right.kind_ && left.status_ == right.status_;
  }

 protected:
  // A case without a status.
  CaseError(Case kind, std::string_view name) : kind_(kind), description_(name) {}
  // A case that carries a status.
  CaseError(Case kind, std::string_view name, std::int32_t status)
      : kind_(kind), status_(status), description_(std::string(name) + "(" + std::to_string(status) + ")") {}

  // The status of a case that carries one; 0 for the other cases. Derived
  // types whose cases carry a status make it public.
  std::int32_t status() const noexcept { return status_; }

 private:
  Case kind_;
  std::int32_t status_ = 0;
  std::string description_;
};

}  // namespace orvane::support
