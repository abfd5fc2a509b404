#include "platform/codesign/TrustAnchors.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace orvane::codesign {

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
  // A failed load leaves its reasons in this thread's error queue; the
  // caller reports a status of its own instead.
  ERR_clear_error();
  if (!ok) return nullptr;
  std::lock_guard lock(mutex_);
  if (!store_) store_ = std::move(loaded);
  return store_;
}

}  // namespace orvane::codesign
