#include "platform/codesign/TrustAnchors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <limits>

#include "platform/crypto/OpenSslHandles.h"

namespace orvane::codesign {

// Generated at configure time from the anchors' PEM file (TrustAnchorsPem.cpp
// in the build tree).
extern const unsigned char kCompiledTrustAnchorsPem[];
extern const std::size_t kCompiledTrustAnchorsPemSize;

namespace {

// OpenSSL fills a certificate's extension fields (key identifiers, purposes)
// on its first use in a verification, and a second verification reading them
// meanwhile races with that write. Filling them here, before the store is
// shared, leaves later verifications nothing to write.
void fillCachedFields(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int index = 0; index < sk_X509_OBJECT_num(objects); ++index) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, index));
    // Purpose -1 checks nothing; it only makes OpenSSL fill the fields. An
    // anchor with broken extensions is marked so, and fails verifications
    // as it did before.
    if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
  }
}

void freeInfoStack(STACK_OF(X509_INFO) * infos) { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
using InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), crypto::openssl::Deleter<freeInfoStack>>;

// Adds every certificate and CRL of the PEM text, as loading a PEM file into
// a store does; false when the text is malformed or holds no certificate.
bool addPemText(X509_STORE* store, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  const crypto::openssl::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return false;
  const InfoStackPtr infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!infos) return false;
  int certificates = 0;
  for (int index = 0; index < sk_X509_INFO_num(infos.get()); ++index) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), index);
    if (info->x509 != nullptr) {
      if (X509_STORE_add_cert(store, info->x509) != 1) return false;
      ++certificates;
    }
    if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) != 1) return false;
  }
  return certificates > 0;
}

}  // namespace

std::shared_ptr<const TrustAnchors> TrustAnchors::compiledIn() {
  return std::shared_ptr<const TrustAnchors>(
      new TrustAnchors(PemText{{reinterpret_cast<const char*>(kCompiledTrustAnchorsPem), kCompiledTrustAnchorsPemSize}}));
}

TrustAnchors::TrustAnchors(std::string path) : path_(std::move(path)) {}

TrustAnchors::TrustAnchors(PemText pem) : pem_(pem.text) {}

TrustAnchors::~TrustAnchors() = default;

std::shared_ptr<X509_STORE> TrustAnchors::load() const {
  std::shared_ptr<X509_STORE> loaded(X509_STORE_new(), X509_STORE_free);
  if (!loaded) return nullptr;
  const bool ok = path_.empty() ? addPemText(loaded.get(), pem_)
                                : X509_STORE_load_file(loaded.get(), path_.c_str()) == 1;
  if (!ok) return nullptr;
  fillCachedFields(loaded.get());
  return loaded;
}

std::shared_ptr<X509_STORE> TrustAnchors::store() const {
  {
    std::lock_guard lock(mutex_);
    if (store_) return store_;
  }
  // Loaded without the lock; of two first checks racing here, the first to
  // finish wins and the other's copy is dropped.
  std::shared_ptr<X509_STORE> loaded = load();
  // A failed load leaves its reasons in this thread's error queue; the
  // caller reports a status of its own instead.
  ERR_clear_error();
  if (!loaded) return nullptr;
  std::lock_guard lock(mutex_);
  if (!store_) store_ = std::move(loaded);
  return store_;
}

}  // namespace orvane::codesign
