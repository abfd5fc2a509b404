// The code-signing trust anchors as a certificate store: the PEM text compiled
// into this library when it was built, or (for tests) a PEM file. Held by the
// signature service; its checks share one store from any thread.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::codesign {

class TrustAnchors {
 public:
  // The anchors compiled in from the PEM file that ORVANE_CODESIGN_ANCHORS
  // named when the project was configured; nothing is read at run time.
  static std::shared_ptr<const TrustAnchors> compiledIn();
  // The anchors of a PEM file, read at the first use that finds it.
  explicit TrustAnchors(std::string path);
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  // The store, or null while the anchors can't be loaded (the next call tries
  // again). Verifications may share it: its certificates are complete before
  // it is handed out, so nothing writes to it after.
  std::shared_ptr<X509_STORE> store() const;

 private:
  struct PemText {
    std::string_view text;
  };
  explicit TrustAnchors(PemText pem);

  std::shared_ptr<X509_STORE> load() const;

  const std::string path_;      // empty for compiled-in anchors
  const std::string_view pem_;  // the compiled-in text, static storage
  mutable std::mutex mutex_;    // guards store_
  mutable std::shared_ptr<X509_STORE> store_;
};

}  // namespace orvane::codesign
