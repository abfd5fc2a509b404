/*
 * Loads a signer from PEM files, makes the detached DER SignedData over a code directory's bytes,
 * and checks such a blob in three steps: the signature over the directory, the signer's chain
 * against the caller's TrustAnchors, then the signer's code-signing usage. parseSignedData is
 * shared by verify and teamIdentifier, so both accept exactly the same blobs, and signerTeam reads
 * the team from the signer's subject OU. Each public entry point holds an ErrorQueueGuard for its
 * whole run.
 */
#include "platform/codesign/CmsSignature.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeSignerError.h"
#include "platform/crypto/OpenSslHandles.h"

namespace orvane::codesign {

namespace openssl = crypto::openssl;

// Filled once by SigningIdentity::load and read-only after that: the leaf certificate, any
// intermediates that followed it in the PEM file, and the private key that matches the leaf.
struct SigningIdentity::Material {
  openssl::X509Ptr certificate;
  openssl::X509StackPtr chain;
  openssl::PkeyPtr key;
};

namespace {

// Leaves OpenSSL's per-thread error queue empty however the operation ends,
// so our failures don't surface in another component's error report.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() = default;
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

// OpenSSL falls back to prompting on the terminal when no callback is given; returning -1 makes an
// encrypted key fail to load instead.
int refusePassphrase(char*, int, int, void*) { return -1; }

// The BIO reads the span's memory in place, so the span must outlive the BIO.
openssl::BioPtr readOnlyBio(std::span<const std::uint8_t> bytes) {
  // BIO_new_mem_buf takes an int length; our blobs are bounded far below it.
  return openssl::BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

openssl::BioPtr fileBio(const std::filesystem::path& path) {
  return openssl::BioPtr(BIO_new_file(path.c_str(), "rb"));
}

// Parses a detached SignedData with exactly one signer whose certificate it carries.
OSStatus parseSignedData(std::span<const std::uint8_t> bytes, openssl::CmsPtr& cms, X509*& signer) {
  if (bytes.empty()) return errSecCSSignatureNotVerifiable;
  openssl::BioPtr input = readOnlyBio(bytes);
  if (!input) return errSecCSInternalError;
  cms.reset(d2i_CMS_bio(input.get(), nullptr));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
    return errSecCSSignatureNotVerifiable;
  }
  STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
  // Exactly one SignerInfo: a blob with zero or several signers is refused before anything is
  // verified.
  if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1) return errSecCSSignatureNotVerifiable;
  // With no extra certificates and no flags, only the certificates carried in the blob can match
  // the signer. A SignerInfo with no matching certificate leaves `signer` null below.
  if (CMS_set1_signers_certs(cms.get(), nullptr, 0) < 0) return errSecCSSignatureNotVerifiable;
  signer = nullptr;
  // `signer` is borrowed from `cms` and lives only as long as it, which is why `cms` is handed
  // back to the caller.
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signerInfos, 0), nullptr, &signer, nullptr, nullptr);
  return signer == nullptr ? errSecCSSignatureNotVerifiable : errSecSuccess;
}

bool allowsCodeSigning(X509* certificate) {
  // Requires an extended key usage extension that lists code signing. A certificate with no such
  // extension is refused, and so is one whose extensions fail to parse (EXFLAG_INVALID).
  const std::uint32_t flags = X509_get_extension_flags(certificate);
  return (flags & EXFLAG_INVALID) == 0 && (flags & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

// The signer's subject OU; none when it has no OU, more than one, or one that isn't UTF-8.
std::optional<std::string> signerTeam(X509* signer) {
  const X509_NAME* subject = X509_get_subject_name(signer);
  std::optional<std::string> found;
  int count = 0;
  // Counts every OU entry but keeps only the last one that converted. For example, OU=A plus OU=B
  // gives a count of 2 and no team.
  for (int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index)) {
    ++count;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    // A negative length means the conversion failed, so `found` stays as it was.
    if (length >= 0) found.emplace(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
  }
  if (count == 1 && found && isWellFormedUtf8(*found)) return found;
  return std::nullopt;
}

}  // namespace

SigningIdentity SigningIdentity::load(const std::filesystem::path& certificatePem,
                                      const std::filesystem::path& keyPem) {
  ErrorQueueGuard errors;
  auto material = std::make_shared<Material>();
  openssl::BioPtr certificates = fileBio(certificatePem);
  // Only the first certificate in the file is read here; the same BIO then supplies the chain
  // below.
  if (certificates) material->certificate.reset(PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr));
  if (!material->certificate) {
    throw CodeSignerError(CodeSignerError::Kind::identityUnusable,
                          "can't read a certificate from " + certificatePem.string());
  }
  material->chain.reset(sk_X509_new_null());
  if (!material->chain) throw CodeSignerError(CodeSignerError::Kind::identityUnusable, "out of memory");
  // Reading stops at the first block that doesn't parse as a certificate, end of file included.
  // The error that leaves in the queue is cleared by the guard.
  while (openssl::X509Ptr next{PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr)}) {
    if (sk_X509_push(material->chain.get(), next.get()) <= 0) {
      throw CodeSignerError(CodeSignerError::Kind::identityUnusable, "out of memory");
    }
    // The stack now owns the certificate, so ownership is given up only after the push has
    // succeeded.
    next.release();
  }
  openssl::BioPtr key = fileBio(keyPem);
  if (key) material->key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, refusePassphrase, nullptr));
  if (!material->key) {
    throw CodeSignerError(CodeSignerError::Kind::identityUnusable,
                          "can't read an unencrypted private key from " + keyPem.string());
  }
  // Makes sure the key is the private half of the leaf certificate's public key.
  if (X509_check_private_key(material->certificate.get(), material->key.get()) != 1) {
    throw CodeSignerError(CodeSignerError::Kind::identityUnusable,
                          "the private key doesn't belong to the certificate");
  }
  return SigningIdentity(std::move(material));
}

std::vector<std::uint8_t> CmsSignature::sign(const SigningIdentity& identity,
                                             std::span<const std::uint8_t> directory) {
  ErrorQueueGuard errors;
  const SigningIdentity::Material& material = identity.material();
  openssl::BioPtr data = readOnlyBio(directory);
  openssl::CmsPtr cms;
  if (data) {
    // CMS_DETACHED leaves the directory out of the blob, and CMS_BINARY signs its bytes exactly as
    // given, which verify's CMS_BINARY must match. If the BIO couldn't be made, `cms` stays null
    // and the throw below is taken.
    cms.reset(CMS_sign(material.certificate.get(), material.key.get(), material.chain.get(), data.get(),
                       CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
  }
  openssl::BioPtr output(BIO_new(BIO_s_mem()));
  if (!cms || !output || i2d_CMS_bio(output.get(), cms.get()) != 1) {
    throw CodeSignerError(CodeSignerError::Kind::signingFailed, "can't make the CMS signature");
  }
  char* bytes = nullptr;
  // The pointer points into the output BIO's memory and is copied into the vector before that BIO
  // is freed.
  const long length = BIO_get_mem_data(output.get(), &bytes);
  if (length <= 0 || bytes == nullptr) {
    throw CodeSignerError(CodeSignerError::Kind::signingFailed, "can't make the CMS signature");
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
  return std::vector<std::uint8_t>(begin, begin + length);
}

OSStatus CmsSignature::verify(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> directory,
                              const TrustAnchors& anchors) {
  // Uses the full overload and throws away the team.
  std::optional<std::string> team;
  return verify(bytes, directory, anchors, team);
}

OSStatus CmsSignature::verify(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> directory,
                              const TrustAnchors& anchors, std::optional<std::string>& team) {
  ErrorQueueGuard errors;
  openssl::CmsPtr cms;
  X509* signer = nullptr;
  if (const OSStatus status = parseSignedData(bytes, cms, signer); status != errSecSuccess) return status;

  // The signature itself first; the signer's chain is checked below against our anchors.
  // CMS_verify copies content given as a memory BIO into a BIO of its own,
  // which it leaks when the signature names a digest it can't set up; content
  // behind a buffering filter is read in place.
  openssl::BioPtr data(BIO_new(BIO_f_buffer()));
  openssl::BioPtr memory = readOnlyBio(directory);
  if (!data || !memory) return errSecCSInternalError;
  // After the push, `data` owns the memory BIO, so it is released from its own handle to avoid
  // freeing it twice.
  BIO_push(data.get(), memory.release());
  // CMS_NO_SIGNER_CERT_VERIFY limits this call to the signature itself; the chain is checked
  // against our own store below. A mismatch here means the directory or the blob was changed.
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return errSecCSSignatureFailed;
  }

  const std::shared_ptr<X509_STORE> store = anchors.store();
  if (!store) return errSecCSInternalError;
  // The certificates carried in the blob serve only as untrusted intermediates; trust must come
  // from `store`.
  openssl::X509StackPtr carried(CMS_get1_certs(cms.get()));
  openssl::X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, carried.get()) != 1) {
    return errSecCSInternalError;
  }
  if (X509_verify_cert(context.get()) != 1) return errSecCSSignatureUntrusted;
  if (!allowsCodeSigning(signer)) return errSecCSSignatureUntrusted;
  // `team` is assigned only once every check has passed; on any failure it keeps the caller's
  // value.
  team = signerTeam(signer);
  return errSecSuccess;
}

// Parses exactly as verify does but checks neither the signature nor the chain, so the team it
// gives is not vouched for.
OSStatus CmsSignature::teamIdentifier(std::span<const std::uint8_t> bytes, std::optional<std::string>& team) {
  ErrorQueueGuard errors;
  openssl::CmsPtr cms;
  X509* signer = nullptr;
  if (const OSStatus status = parseSignedData(bytes, cms, signer); status != errSecSuccess) return status;
  team = signerTeam(signer);
  return errSecSuccess;
}

}  // namespace orvane::codesign
