// The trust anchors of one PEM file as a certificate store, read on first use
// and kept for the object's life. Held by the signature service; its checks
// share one store from any thread.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace orvane::codesign {

class TrustAnchors {
 public:
  explicit TrustAnchors(std::string path);
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  const std::string& path() const { return path_; }

  // The store, or null while the file can't be read (the next call tries
  // again). Verifications may share it: its certificates are complete before
  // it is handed out, so nothing writes to it after.
  std::shared_ptr<X509_STORE> store() const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;  // guards store_
  mutable std::shared_ptr<X509_STORE> store_;
};

}  // namespace orvane::codesign
