#include "platform/codesign/TrustAnchors.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

namespace orvane::codesign {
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

}  // namespace

TrustAnchors::TrustAnchors(std::string path) : path_(std::move(path)) {}

TrustAnchors::~TrustAnchors() = default;

std::shared_ptr<X509_STORE> TrustAnchors::store() const {
  {
    std::lock_guard lock(mutex_);
    if (store_) return store_;
  }
  // Read without the lock; of two first checks racing here, the first to
  // finish wins and the other's copy is dropped.
  std::shared_ptr<X509_STORE> loaded(X509_STORE_new(), X509_STORE_free);
  const bool ok = loaded && X509_STORE_load_file(loaded.get(), path_.c_str()) == 1;
  if (ok) fillCachedFields(loaded.get());
  // A failed load leaves its reasons in this thread's error queue; the
  // caller reports a status of its own instead.
  ERR_clear_error();
  if (!ok) return nullptr;
  std::lock_guard lock(mutex_);
  if (!store_) store_ = std::move(loaded);
  return store_;
}

}  // namespace orvane::codesign
