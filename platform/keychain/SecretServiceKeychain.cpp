#include "platform/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/support/FreeDeleter.h"

namespace orvane::keychain {

namespace {

constexpr const char* kClassAttribute = "class";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccessibleAttribute = "accessible";
constexpr const char* kGenericPasswordClass = "genericPassword";
constexpr const char* kContentType = "application/octet-stream";

// Serialises every Secret Service call of this process, so that an add's
// check and store are never interleaved with another call.
std::mutex& keychainMutex() {
  static std::mutex mutex;
  return mutex;
}

const SecretSchema* schema() {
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
  return "afterFirstUnlockThisDeviceOnly";
}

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

  void reset(GList* list) {
    g_list_free_full(list_, g_object_unref);
    list_ = list;
  }
  bool empty() const { return list_ == nullptr; }
  std::vector<SecretItem*> items() const {
    std::vector<SecretItem*> items;
    for (GList* node = list_; node != nullptr; node = node->next) items.push_back(SECRET_ITEM(node->data));
    return items;
  }

 private:
  GList* list_ = nullptr;
};

KeychainStatus statusOf(const GError* error) {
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
  const char* data = secret.empty() ? &kEmpty : reinterpret_cast<const char*>(secret.data());
  // libsecret copies the bytes into its own memory, which it wipes when freed.
  return ValuePtr(secret_value_new(data, static_cast<gssize>(secret.size()), kContentType));
}

// The process's connection to the Secret Service, with a session open for
// transferring secrets. Caller holds keychainMutex().
KeychainStatus connect(ObjectPtr<SecretService>& service) {
  GError* rawError = nullptr;
  service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
  ErrorPtr error(rawError);
  if (!service) return statusNotAvailable;
  // The shared session-bus connection would end the whole process when the
  // bus goes away; a lost keychain is a failed call instead.
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), FALSE);
  return statusSuccess;
}

// Items matching the query, locked ones included. Caller holds keychainMutex().
KeychainStatus search(SecretService* service, const GenericPasswordQuery& query, SecretSearchFlags flags,
                      ItemList& items) {
  HashTablePtr attributes = attributesFor(query);
  GError* rawError = nullptr;
  items.reset(secret_service_search_sync(service, schema(), attributes.get(), flags, nullptr, &rawError));
  ErrorPtr error(rawError);
  return error ? statusOf(error.get()) : statusSuccess;
}

// Searches for every matching item and refuses locked ones.
KeychainStatus findUnlocked(SecretService* service, const GenericPasswordQuery& query, ItemList& items) {
  if (KeychainStatus status = search(service, query, SECRET_SEARCH_ALL, items); status != statusSuccess) {
    return status;
  }
  if (items.empty()) return statusItemNotFound;
  for (SecretItem* item : items.items()) {
    if (secret_item_get_locked(item)) return statusInteractionNotAllowed;
  }
  return statusSuccess;
}

}  // namespace

KeychainStatus SecretServiceKeychain::add(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                                          KeychainAccessibility accessibility) {
  std::lock_guard lock(keychainMutex());
  ObjectPtr<SecretService> service;
  if (KeychainStatus status = connect(service); status != statusSuccess) return status;

  ItemList existing;
  if (KeychainStatus status = search(service.get(), query, SECRET_SEARCH_ALL, existing); status != statusSuccess) {
    return status;
  }
  if (!existing.empty()) return statusDuplicateItem;

  GError* rawError = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
  ErrorPtr error(rawError);
  if (error) return statusOf(error.get());
  if (!collection) return statusNotAvailable;  // no default keyring to hold items
  if (secret_collection_get_locked(collection.get())) return statusInteractionNotAllowed;

  HashTablePtr attributes = attributesFor(query, accessibleValue(accessibility));
  ValuePtr value = valueOf(secret);
  const std::string label = query.service + " (" + query.account + ")";
  ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(),
                                                     value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &rawError));
  error.reset(rawError);
  return item ? statusSuccess : statusOf(error.get());
}

KeychainStatus SecretServiceKeychain::copyMatching(const GenericPasswordQuery& query, crypto::SecureBytes& secret,
                                                   std::pmr::memory_resource* resource) {
  secret.clear();
  std::lock_guard lock(keychainMutex());
  ObjectPtr<SecretService> service;
  if (KeychainStatus status = connect(service); status != statusSuccess) return status;

  // Without SECRET_SEARCH_ALL the search gives the first match only.
  ItemList items;
  if (KeychainStatus status = search(service.get(), query, SECRET_SEARCH_LOAD_SECRETS, items);
      status != statusSuccess) {
    return status;
  }
  if (items.empty()) return statusItemNotFound;
  SecretItem* item = items.items().front();
  if (secret_item_get_locked(item)) return statusInteractionNotAllowed;
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return statusInternalError;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  secret = crypto::SecureBytes(std::span(reinterpret_cast<const std::uint8_t*>(data), length), resource);
  return statusSuccess;
}

KeychainStatus SecretServiceKeychain::update(const GenericPasswordQuery& query, std::span<const std::uint8_t> secret,
                                             KeychainAccessibility accessibility) {
  std::lock_guard lock(keychainMutex());
  ObjectPtr<SecretService> service;
  if (KeychainStatus status = connect(service); status != statusSuccess) return status;

  ItemList items;
  if (KeychainStatus status = findUnlocked(service.get(), query, items); status != statusSuccess) return status;
  ValuePtr value = valueOf(secret);
  HashTablePtr attributes = attributesFor(query, accessibleValue(accessibility));
  for (SecretItem* item : items.items()) {
    GError* rawError = nullptr;
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &rawError) ||
        !secret_item_set_attributes_sync(item, schema(), attributes.get(), nullptr, &rawError)) {
      ErrorPtr error(rawError);
      return statusOf(error.get());
    }
  }
  return statusSuccess;
}

KeychainStatus SecretServiceKeychain::remove(const GenericPasswordQuery& query) {
  std::lock_guard lock(keychainMutex());
  ObjectPtr<SecretService> service;
  if (KeychainStatus status = connect(service); status != statusSuccess) return status;

  ItemList items;
  if (KeychainStatus status = findUnlocked(service.get(), query, items); status != statusSuccess) return status;
  for (SecretItem* item : items.items()) {
    GError* rawError = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &rawError)) {
      ErrorPtr error(rawError);
      return statusOf(error.get());
    }
  }
  return statusSuccess;
}

}  // namespace orvane::keychain
