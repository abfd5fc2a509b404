/*
 * Implements the identity tests' helpers: SHA-256 and P-256 signature checks made straight through
 * OpenSSL, an in-memory credential store whose reads and writes a test can make throw or pause,
 * and a memory resource that notes whether each freed block was zeroed. The store copies its
 * scripted callbacks under its mutex and runs them after releasing it, so a hook may block or call
 * back into the store without deadlocking. It then relocks to touch the items. Each object keeps
 * all its shared state behind its own single mutex.
 */
#include "tests/helper/identity/IdentityTestSupport.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace orvane::testing {

namespace fs = std::filesystem;

// Lowercase, two digits per byte, high nibble first: the byte 0x3a becomes "3a", and an empty span
// gives an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  // EVP_MAX_MD_SIZE fits any digest; EVP_Digest writes the real length into length, which is 32
  // for SHA-256, so the result is 64 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Any result other than 1 becomes an exception, so a test never compares against an unset
  // digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest");
  }
  return hex(std::span(digest, length));
}

std::string sha256HexOfFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Reads the whole file as binary; the extra parentheses keep this a variable definition rather
  // than a function declaration.
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return sha256Hex(bytes);
}

bool isValidP256Signature(std::span<const std::uint8_t> x963PublicKey, std::span<const std::uint8_t> derSignature,
                          std::span<const std::uint8_t> message) {
  // The UTF-8 string parameter takes a non-const buffer, hence the local array; a size of 0 lets
  // OpenSSL measure it with strlen.
  char group[] = "prime256v1";
  // The point is copied into an owned buffer because the octet-string parameter takes a non-const
  // pointer, while the span is read-only.
  Bytes point(x963PublicKey.begin(), x963PublicKey.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool valid = false;
  // Each step runs only if the one before returned 1. Any failure leaves valid false rather than
  // throwing, so a malformed key or signature counts as a signature that doesn't verify.
  if (keyContext != nullptr && EVP_PKEY_fromdata_init(keyContext) == 1 &&
      EVP_PKEY_fromdata(keyContext, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    valid = digest != nullptr && EVP_DigestVerifyInit(digest, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(digest, derSignature.data(), derSignature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(digest);
  }
  // Both free functions accept null, so this cleanup holds on every path, including a failed
  // context or a failed key import.
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(keyContext);
  return valid;
}

std::optional<Data> InMemoryCredentialStore::data(const std::string& account) {
  // Copies of the callbacks are taken under the lock and run outside it, so a hook that waits
  // doesn't hold the mutex and stall other callers of the store.
  std::function<void()> hook, failure;
  {
    std::lock_guard guard(mutex_);
    hook = onRead_;
    failure = readFailure_;
  }
  // The hook runs before the scripted failure, so it sees every read, including one that then
  // throws.
  if (hook) hook();
  if (failure) failure();
  // Relocking after the callbacks means the answer reflects the items as they are when the hook
  // returns.
  std::lock_guard guard(mutex_);
  const auto item = items_.find(account);
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

void InMemoryCredentialStore::setData(const Data& data, const std::string& account) {
  std::function<void()> failure;
  {
    std::lock_guard guard(mutex_);
    failure = writeFailure_;
  }
  // A scripted failure throws before writes_ is bumped or the item stored, so a failed write
  // changes neither the count nor the items.
  if (failure) failure();
  std::lock_guard guard(mutex_);
  ++writes_;
  items_[account] = data;
}

void InMemoryCredentialStore::removeData(const std::string& account) {
  std::lock_guard guard(mutex_);
  items_.erase(account);
}

std::map<std::string, Data> InMemoryCredentialStore::items() {
  std::lock_guard guard(mutex_);
  return items_;
}

// Seeds an item without running the write failure or counting a write, so a test can plant a value
// that doesn't show up in writeCount.
void InMemoryCredentialStore::put(const std::string& account, const Data& data) {
  std::lock_guard guard(mutex_);
  items_[account] = data;
}

void InMemoryCredentialStore::failReads(std::function<void()> thrower) {
  std::lock_guard guard(mutex_);
  readFailure_ = std::move(thrower);
}

void InMemoryCredentialStore::failWrites(std::function<void()> thrower) {
  std::lock_guard guard(mutex_);
  writeFailure_ = std::move(thrower);
}

int InMemoryCredentialStore::writeCount() {
  std::lock_guard guard(mutex_);
  return writes_;
}

void InMemoryCredentialStore::onRead(std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  onRead_ = std::move(hook);
}

std::vector<bool> InspectingResource::releasedZero() {
  std::lock_guard guard(mutex_);
  return released_;
}

// Allocation goes straight to the default new/delete resource; only release is inspected.
void* InspectingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void InspectingResource::do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) {
  const auto* data = static_cast<const std::uint8_t*>(pointer);
  {
    std::lock_guard guard(mutex_);
    // The block is scanned before it goes back to the heap, since it can't be read afterwards.
    // Exactly one entry is recorded per release, in release order.
    released_.push_back(std::all_of(data, data + bytes, [](std::uint8_t byte) { return byte == 0; }));
  }
  std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
}

}  // namespace orvane::testing
