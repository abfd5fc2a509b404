#include "helper/identity/KeychainClientKeyStore.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "helper/identity/ClientPrivateKeyCredentialStore.h"
#include "helper/identity/KeychainClientKeyStoreError.h"
#include "helper/identity/UserKeyCreationLock.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/crypto/Wipe.h"

namespace orvane {

namespace {

using Error = KeychainClientKeyStoreError;

// White space and newlines as the platform trims them: the separators
// (Zs, Zl, Zp), tab, line feed to carriage return, and next line.
bool isWhitespaceOrNewline(UChar32 scalar) {
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  const auto type = static_cast<UCharCategory>(u_charType(scalar));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Whether nothing is left once white space and newlines are trimmed from both ends.
bool isBlank(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t offset = 0; offset < length;) {
    UChar32 scalar = 0;
    U8_NEXT(text.data(), offset, length, scalar);
    if (scalar < 0 || !isWhitespaceOrNewline(scalar)) return false;
  }
  return true;
}

// Whether the text has more than `limit` user-perceived characters (extended
// grapheme clusters). Counting stops past the limit. A segmentation that can't
// be set up counts as too long: the identifier then can't be shown to fit.
bool hasMoreCharactersThan(std::string_view text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !characters) return true;
  characters->setText(utf8.get(), status);
  if (U_FAILURE(status)) return true;
  std::size_t count = 0;
  characters->first();
  while (characters->next() != icu::BreakIterator::DONE) {
    if (++count > limit) return true;
  }
  return false;
}

// Zeroes a buffer that held raw key bytes when the scope ends, on every
// path, then shows it to the test seam. Declared after the buffer it guards.
class RawKeyWipe {
 public:
  RawKeyWipe(std::span<std::uint8_t> bytes, const KeychainClientKeyStore::RawKeyBufferObserver& observer)
      : bytes_(bytes), observer_(observer) {}
  RawKeyWipe(const RawKeyWipe&) = delete;
  RawKeyWipe& operator=(const RawKeyWipe&) = delete;
  ~RawKeyWipe() {
    crypto::wipe(bytes_);
    if (observer_) observer_(bytes_);
  }

 private:
  std::span<std::uint8_t> bytes_;
  const KeychainClientKeyStore::RawKeyBufferObserver& observer_;
};

}  // namespace

KeychainClientKeyStore::KeychainClientKeyStore(std::shared_ptr<MCPCredentialStoring> credentials,
                                               std::string clientIdentifier,
                                               std::shared_ptr<KeyCreationLocking> creationLock,
                                               RawKeyBufferObserver rawKeyBufferObserver)
    : credentials_(std::move(credentials)),
      clientIdentifier_(std::move(clientIdentifier)),
      creationLock_(std::move(creationLock)),
      rawKeyBufferObserver_(std::move(rawKeyBufferObserver)) {}

KeychainClientKeyStore::KeychainClientKeyStore(std::string clientIdentifier)
    : KeychainClientKeyStore(std::make_shared<ClientPrivateKeyCredentialStore>(std::string(service)),
                             std::move(clientIdentifier), std::make_shared<UserKeyCreationLock>()) {}

Data KeychainClientKeyStore::publicKey() {
  std::lock_guard guard(lock_);
  checkClientIdentifier();
  const crypto::P256PrivateKey key = loadOrCreatePrivateKey();
  const auto& x963 = key.x963PublicKey();
  return Data(x963.begin(), x963.end());
}

Data KeychainClientKeyStore::sign(const Data& transcript) {
  std::lock_guard guard(lock_);
  checkClientIdentifier();
  const crypto::P256PrivateKey key = loadOrCreatePrivateKey();
  return key.sign(transcript);
}

MCPClientPublicIdentity KeychainClientKeyStore::publicIdentity(const std::string& displayName) {
  return MCPClientPublicIdentity{clientIdentifier_, displayName, publicKey()};
}

std::string KeychainClientKeyStore::privateKeyCredentialKey(std::string_view clientIdentifier) {
  std::string account(accountPrefix);
  account += clientIdentifier;
  return account;
}

void KeychainClientKeyStore::checkClientIdentifier() const {
  if (isBlank(clientIdentifier_)) throw Error::invalidClientIdentifier();
  if (hasMoreCharactersThan(clientIdentifier_, maximumClientIdentifierLength)) {
    throw Error::invalidClientIdentifier();
  }
}

std::optional<crypto::P256PrivateKey> KeychainClientKeyStore::loadPrivateKey(const std::string& account) {
  std::optional<Data> stored = credentials_->data(account);
  if (!stored) return std::nullopt;
  RawKeyWipe wipe(*stored, rawKeyBufferObserver_);
  try {
    return crypto::P256PrivateKey::fromRaw(*stored);
  } catch (const crypto::CryptoException&) {
    // The item stays as it is: every later operation fails the same way.
    throw Error::invalidStoredPrivateKey();
  }
}

crypto::P256PrivateKey KeychainClientKeyStore::loadOrCreatePrivateKey() {
  const std::string account = privateKeyCredentialKey(clientIdentifier_);
  if (std::optional<crypto::P256PrivateKey> key = loadPrivateKey(account)) return std::move(*key);

  // Another process may be creating it: the first to hold the lock creates
  // it, the others then find it.
  std::lock_guard creation(*creationLock_);
  if (std::optional<crypto::P256PrivateKey> key = loadPrivateKey(account)) return std::move(*key);

  crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
  crypto::SecureBytes raw = key.rawRepresentation();
  RawKeyWipe wipeRaw(raw.span(), rawKeyBufferObserver_);
  Data rawCopy(raw.data(), raw.data() + raw.size());  // the store takes Data
  RawKeyWipe wipeRawCopy(rawCopy, rawKeyBufferObserver_);
  credentials_->setData(rawCopy, account);
  return key;
}

}  // namespace orvane
