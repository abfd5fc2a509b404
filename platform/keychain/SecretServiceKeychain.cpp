/*
 * Implements generic-password items on the Secret Service through libsecret's synchronous calls.
 * Each public method runs one helper inside inSession, which holds a process-wide mutex, opens a
 * new SecretServiceSession and passes the helper's status through the session's settled(). Items
 * are stored with class, service, account and accessible attributes but searched by the first
 * three only, so an item's accessibility never decides whether a query finds it. GError results
 * become the platform-style status codes through statusOf.
 */
#include "platform/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/keychain/SecretServiceSession.h"
#include "platform/support/FreeDeleter.h"

namespace orvane::keychain {

namespace {

// These names and the class value are what stored items are matched by; items written under other
// names would not be found.
constexpr const char* kClassAttribute = "class";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccessibleAttribute = "accessible";
constexpr const char* kGenericPasswordClass = "genericPassword";
constexpr const char* kContentType = "application/octet-stream";

// Serialises every Secret Service call of this process, so that an add's
// check and store are never interleaved with another call.
std::mutex& keychainMutex() {
  // A function-local static is built on first use, thread-safely, so no order of static
  // initialisation matters.
  static std::mutex mutex;
  return mutex;
}

const SecretSchema* schema() {
  // Built once and kept for the process's life; with SECRET_SCHEMA_NONE libsecret also matches the
  // schema's name, so it is part of every lookup.
  static const SecretSchema* const instance = secret_schema_new(
      "com.halvik.orvane.GenericPassword", SECRET_SCHEMA_NONE, kClassAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING,
      kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING, kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING,
      kAccessibleAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return instance;
}

const char* accessibleValue(KeychainAccessibility accessibility) {
  switch (accessibility) {
    case KeychainAccessibility::afterFirstUnlockThisDeviceOnly:
      return "afterFirstUnlockThisDeviceOnly";
  }
  // Reached only for a value outside the enumerators, such as a cast integer; it keeps the
  // function returning a valid string.
  return "afterFirstUnlockThisDeviceOnly";
}

// Each pointer frees its object with the named GLib or libsecret function when it leaves scope, on
// every return path.
template <auto Free>
using Deleter = support::FreeDeleter<Free>;
using ErrorPtr = std::unique_ptr<GError, Deleter<g_error_free>>;
using HashTablePtr = std::unique_ptr<GHashTable, Deleter<g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Deleter<secret_value_unref>>;
template <typename T>
using ObjectPtr = std::unique_ptr<T, Deleter<g_object_unref>>;

// The items of one search, released with the list.
class ItemList {
 public:
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list_, g_object_unref); }

  // Releases the previous list and its item references before taking the new one, so reusing an
  // ItemList leaks nothing.
  void reset(GList* list) {
    g_list_free_full(list_, g_object_unref);
    list_ = list;
  }
  bool empty() const { return list_ == nullptr; }
  // The pointers are borrowed: valid only while this ItemList still holds the list.
  std::vector<SecretItem*> items() const {
    std::vector<SecretItem*> items;
    for (GList* node = list_; node != nullptr; node = node->next) items.push_back(SECRET_ITEM(node->data));
    return items;
  }

 private:
  GList* list_ = nullptr;
};

KeychainStatus statusOf(const GError* error) {
  // A null error maps to internal error, which covers a call that failed without setting one.
  if (error == nullptr) return statusInternalError;
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return statusInteractionNotAllowed;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return statusItemNotFound;
    return statusInternalError;
  }
  // Failures to reach a bus or a service that answers on it.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return statusNotAvailable;
  return statusInternalError;
}

// Searches pass no accessible value, so an item matches whatever accessibility it was stored with;
// add and update pass one to store it.
HashTablePtr attributesFor(const GenericPasswordQuery& query, const char* accessible = nullptr) {
  // The table borrows the strings; it lives no longer than the call using it.
  HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  auto insert = [&](const char* key, const char* value) {
    g_hash_table_insert(attributes.get(), const_cast<char*>(key), const_cast<char*>(value));
  };
  insert(kClassAttribute, kGenericPasswordClass);
  insert(kServiceAttribute, query.service.c_str());
  insert(kAccountAttribute, query.account.c_str());
  if (accessible != nullptr) insert(kAccessibleAttribute, accessible);
  return attributes;
}

ValuePtr valueOf(std::span<const std::uint8_t> secret) {
  static const char kEmpty = 0;
  // An empty span may have a null data pointer; a static zero byte gives libsecret a valid pointer
  // with length 0.
  const char* data = secret.empty() ? &kEmpty : reinterpret_cast<const char*>(secret.data());
  // libsecret copies the bytes into its own memory, which it wipes when freed.
  return ValuePtr(secret_value_new(data, static_cast<gssize>(secret.size()), kContentType));
}

// Items matching the query, locked ones included. Caller holds keychainMutex().
KeychainStatus search(const SecretServiceSession& session, const GenericPasswordQuery& query,
                      SecretSearchFlags flags, ItemList& items) {
  HashTablePtr attributes = attributesFor(query);
  GError* rawError = nullptr;
  items.reset(secret_service_search_sync(session.service(), schema(), attributes.get(), flags, session.cancellable(),
                                         &rawError));
  // A success with an empty list means no match; callers check items.empty() themselves.
  ErrorPtr error(rawError);
  return error ? statusOf(error.get()) : statusSuccess;
}

// Searches for every matching item and refuses locked ones.
KeychainStatus findUnlocked(const SecretServiceSession& session, const GenericPasswordQuery& query,
                            ItemList& items) {
  if (KeychainStatus status = search(session, query, SECRET_SEARCH_ALL, items); status != statusSuccess) {
    return status;
  }
  // One locked match fails the whole call before any item is changed.
  if (items.empty()) return statusItemNotFound;
  for (SecretItem* item : items.items()) {
    if (secret_item_get_locked(item)) return statusInteractionNotAllowed;
  }
  return statusSuccess;
}

KeychainStatus addItem(const SecretServiceSession& session, const GenericPasswordQuery& query,
                   std::span<const std::uint8_t> secret, KeychainAccessibility accessibility) {
  ItemList existing;
  if (KeychainStatus status = search(session, query, SECRET_SEARCH_ALL, existing); status != statusSuccess) {
    return status;
  }
  // The search includes locked items, so a locked duplicate still gives statusDuplicateItem; the
  // mutex keeps another call of this process from adding between this check and the create.
  if (!existing.empty()) return statusDuplicateItem;

  GError* rawError = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      session.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, session.cancellable(), &rawError));
  ErrorPtr error(rawError);
  if (error) return statusOf(error.get());
  if (!collection) return statusNotAvailable;  // no default keyring to hold items
  if (secret_collection_get_locked(collection.get())) return statusInteractionNotAllowed;

  HashTablePtr attributes = attributesFor(query, accessibleValue(accessibility));
  ValuePtr value = valueOf(secret);
  // For service "sync" and account "device1" the label is "sync (device1)".
  const std::string label = query.service + " (" + query.account + ")";
  // rawError is still null here, since a set error returned above; error.reset then owns whatever
  // this call sets.
  ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(),
                                                     value.get(), SECRET_ITEM_CREATE_REPLACE, session.cancellable(),
                                                     &rawError));
  error.reset(rawError);
  return item ? statusSuccess : statusOf(error.get());
}

KeychainStatus copyItem(const SecretServiceSession& session, const GenericPasswordQuery& query,
                            crypto::SecureBytes& secret, std::pmr::memory_resource* resource) {
  // Without SECRET_SEARCH_ALL the search gives the first match only.
  ItemList items;
  if (KeychainStatus status = search(session, query, SECRET_SEARCH_LOAD_SECRETS, items); status != statusSuccess) {
    return status;
  }
  if (items.empty()) return statusItemNotFound;
  SecretItem* item = items.items().front();
  // A locked item is refused rather than unlocked, since unlocking could need the user.
  if (secret_item_get_locked(item)) return statusInteractionNotAllowed;
  // Null when no secret came with the item.
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return statusInternalError;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // The output is assigned only here, so every failure leaves it as copyMatching's clear() left
  // it.
  secret = crypto::SecureBytes(std::span(reinterpret_cast<const std::uint8_t*>(data), length), resource);
  return statusSuccess;
}

KeychainStatus updateItems(const SecretServiceSession& session, const GenericPasswordQuery& query,
                      std::span<const std::uint8_t> secret, KeychainAccessibility accessibility) {
  ItemList items;
  if (KeychainStatus status = findUnlocked(session, query, items); status != statusSuccess) return status;
  ValuePtr value = valueOf(secret);
  HashTablePtr attributes = attributesFor(query, accessibleValue(accessibility));
  for (SecretItem* item : items.items()) {
    GError* rawError = nullptr;
    // The secret is written before the attributes; a failure stops the loop, and items already
    // handled keep their new data.
    if (!secret_item_set_secret_sync(item, value.get(), session.cancellable(), &rawError) ||
        !secret_item_set_attributes_sync(item, schema(), attributes.get(), session.cancellable(), &rawError)) {
      ErrorPtr error(rawError);
      return statusOf(error.get());
    }
  }
  return statusSuccess;
}

KeychainStatus removeItems(const SecretServiceSession& session, const GenericPasswordQuery& query) {
  ItemList items;
  if (KeychainStatus status = findUnlocked(session, query, items); status != statusSuccess) return status;
  for (SecretItem* item : items.items()) {
    GError* rawError = nullptr;
    // A failure stops the loop; items already deleted stay deleted.
    if (!secret_item_delete_sync(item, session.cancellable(), &rawError)) {
      ErrorPtr error(rawError);
      return statusOf(error.get());
    }
  }
  return statusSuccess;
}

// Runs one operation in a session of its own, serialised with every other.
template <typename Operation>
KeychainStatus inSession(Operation operation) {
  // The session is declared after the lock, so it is destroyed before the lock is released and no
  // other call overlaps its teardown.
  std::lock_guard lock(keychainMutex());
  SecretServiceSession session(SecretServiceKeychain::callLimit);
  if (KeychainStatus status = session.open(); status != statusSuccess) return status;
  return session.settled(operation(session));
}

}  // namespace

KeychainStatus SecretServiceKeychain::add(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                                          KeychainAccessibility accessibility) {
  return inSession([&](const SecretServiceSession& session) {
    return addItem(session, query, secret, accessibility);
  });
}

KeychainStatus SecretServiceKeychain::copyMatching(const GenericPasswordQuery& query, crypto::SecureBytes& secret,
                                                   std::pmr::memory_resource* resource) {
  // Cleared before the session opens, so a failure to open also leaves it empty.
  secret.clear();
  return inSession([&](const SecretServiceSession& session) { return copyItem(session, query, secret, resource); });
}

KeychainStatus SecretServiceKeychain::update(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                                             KeychainAccessibility accessibility) {
  return inSession([&](const SecretServiceSession& session) {
    return updateItems(session, query, secret, accessibility);
  });
}

KeychainStatus SecretServiceKeychain::remove(const GenericPasswordQuery& query) {
  return inSession([&](const SecretServiceSession& session) { return removeItems(session, query); });
}

}  // namespace orvane::keychain
