// Owning handles for the OpenSSL objects of the code signature layer, so that
// every object is freed on every path. Internal to platform/codesign and its tools.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace orvane::codesign::openssl {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const { Free(object); }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

inline void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
inline void freeCertificateList(STACK_OF(X509) * certificates) { sk_X509_free(certificates); }
// A stack that owns its certificates.
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<freeCertificates>>;
// A stack that borrows its certificates (as CMS_get0_signers returns).
using CertificateList = std::unique_ptr<STACK_OF(X509), Deleter<freeCertificateList>>;

}  // namespace orvane::codesign::openssl
