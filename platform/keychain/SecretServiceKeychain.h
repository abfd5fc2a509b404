// Generic-password items in the freedesktop Secret Service (gnome-keyring and
// others) through libsecret. Safe to call from any thread; each call blocks on
// D-Bus for at most callLimit and never prompts the user.
#pragma once

#include <chrono>

#include "platform/keychain/GenericPasswordKeychain.h"

namespace orvane::keychain {

// Items are stored in the default collection under the schema
// "com.halvik.orvane.GenericPassword" with the attributes class, service,
// account and accessible; the secret is raw bytes of content type
// "application/octet-stream".
//
// Adding is check-then-store. Within one process all calls are serialised, so
// two adds of one item never both succeed. The Secret Service offers no atomic
// "create unless present": if another process stores the same item between
// this process's check and its store, the later store replaces the earlier
// one, so one item remains holding the later value (the same end state as
// that process's duplicate-then-update).
//
// Each operation opens a connection of its own to the session bus
// (sessionBusAddress()), so it needs nothing of the process's environment
// beyond what a login session provides. An operation that has not ended
// within callLimit fails with statusNotAvailable, as when no service answers.
class SecretServiceKeychain final : public GenericPasswordKeychain {
 public:
  // No longer than the app link's default limit for one step: a stalled
  // keyring fails a handshake no later than a stalled app would.
  static constexpr std::chrono::seconds callLimit{5};

  KeychainStatus add(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                     KeychainAccessibility accessibility) override;
  KeychainStatus copyMatching(const GenericPasswordQuery& query, crypto::SecureBytes& secret,
                              std::pmr::memory_resource* resource) override;
  KeychainStatus update(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                        KeychainAccessibility accessibility) override;
  KeychainStatus remove(const GenericPasswordQuery& query) override;
};

}  // namespace orvane::keychain
