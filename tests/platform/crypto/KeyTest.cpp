/*
 * Tests the P-256 key classes against the curve's constants and against OpenSSL called directly.
 * Raw scalars of the wrong length or out of range must be refused with specific error codes. The
 * scalars 1 and n-1 must give their known public points and export unchanged. Signatures must be
 * strict DER and verify both through OpenSSL and through the library's public key, while altered
 * messages or signatures fail. Generated keys must be distinct, round-trip through their raw form
 * and have a public Y below p/2. Malformed or off-curve 65-byte points must be refused with
 * invalidPublicKey.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <set>
#include <string>
#include <vector>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/crypto/P256PublicKey.h"
#include "platform/support/Hex.h"

namespace orvane::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  // Two hex digits make one byte, and a trailing odd digit is dropped: "abc" gives {0xab}.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Curve constants of P-256 (SEC 2, FIPS 186-4).
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// These differ from the group order n only in the last digit (…51 becomes …52 and …50), giving n+1
// and n-1.
const std::string kOrderPlusOne = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552";
const std::string kOrderMinusOne = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
const std::string kPrime = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const std::string kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The y of -G. (n-1)·G equals -G, which has G's x and y = p - Gy.
const std::string kPrimeMinusGy = "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
// 64 hex digits, so the scalar 1 as 32 big-endian bytes.
const std::string kOne = std::string(63, '0') + "1";

// Verifies with OpenSSL directly, from nothing but the 65 bytes.
bool opensslVerifies(std::span<const std::uint8_t> x963, const Bytes& signature, const Bytes& message) {
  // Builds an OpenSSL EC key from just the group name and the 65 point bytes, so verification
  // depends on nothing but those bytes. Only the final key pointer is checked from the building
  // steps.
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(context);
  EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  // Supplies a valid address with length 0 when the message is empty.
  const std::uint8_t nothing = 0;
  // Short-circuits to false when no key was built. Otherwise the result is true only when the
  // SHA-256 digest verification returns 1.
  bool valid = key && EVP_DigestVerifyInit(digest, nullptr, EVP_sha256(), nullptr, key) == 1 &&
               EVP_DigestVerify(digest, signature.data(), signature.size(),
                                message.empty() ? &nothing : message.data(), message.size()) == 1;
  EVP_MD_CTX_free(digest);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return valid;
}

// A strict DER SEQUENCE of two INTEGERs: decodes and re-encodes to the same bytes.
bool isStrictDerSignature(const Bytes& signature) {
  const unsigned char* cursor = signature.data();
  // d2i advances cursor past what it consumed. Requiring cursor to reach the end rejects trailing
  // bytes, and requiring an identical re-encoding rejects any non-canonical encoding the parser
  // accepted.
  ECDSA_SIG* decoded = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size()));
  if (!decoded) return false;
  unsigned char* encoded = nullptr;
  // Given a pointer to null, i2d allocates the output; it is released with OPENSSL_free below.
  int length = i2d_ECDSA_SIG(decoded, &encoded);
  bool same = cursor == signature.data() + signature.size() && length == static_cast<int>(signature.size()) &&
              std::equal(signature.begin(), signature.end(), encoded);
  OPENSSL_free(encoded);
  ECDSA_SIG_free(decoded);
  return same;
}

TEST(P256PrivateKeyTest, RefusesRawBytesThatAreNotAValidScalar) {
  struct Case {
    const char* name;
    Bytes raw;
    CryptoError expected;
  };
  // Any length other than 32 gives invalidKeyLength, even 33 bytes whose value is 1. Among 32-byte
  // inputs, zero and values at or above n give invalidPrivateKey.
  const std::vector<Case> cases = {
      {"empty", {}, CryptoError::invalidKeyLength},
      {"31 bytes", Bytes(31, 0x11), CryptoError::invalidKeyLength},
      {"33 bytes", Bytes(33, 0x11), CryptoError::invalidKeyLength},
      {"33 bytes with a leading zero", fromHex("00" + kOne), CryptoError::invalidKeyLength},
      {"zero", Bytes(32, 0), CryptoError::invalidPrivateKey},
      {"the group order", fromHex(kOrder), CryptoError::invalidPrivateKey},
      {"the group order plus one", fromHex(kOrderPlusOne), CryptoError::invalidPrivateKey},
      {"all ones", Bytes(32, 0xff), CryptoError::invalidPrivateKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      P256PrivateKey::fromRaw(c.raw);
      ADD_FAILURE() << "accepted";
    } catch (const CryptoException& exception) {
      EXPECT_EQ(exception.error(), c.expected);
    }
  }
}

TEST(P256PrivateKeyTest, ImportedScalarsGiveTheKnownPublicPointsAndExportUnchanged) {
  struct Case {
    std::string scalar;
    std::string x;
    std::string y;
  };
  // For n-1, Y is p - Gy, the larger of the two roots, so an import keeps its point as given
  // rather than moving it to the compact form.
  const Case cases[] = {
      {kOne, kGx, kGy},                     // 1·G = G
      {kOrderMinusOne, kGx, kPrimeMinusGy},  // (n-1)·G = -G, stored whatever its form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scalar);
    const P256PrivateKey key = P256PrivateKey::fromRaw(fromHex(c.scalar));
    // The X9.63 uncompressed form is 04 || X || Y, 65 bytes.
    EXPECT_EQ(support::lowerHex(key.x963PublicKey()), "04" + c.x + c.y);
    // The raw export must equal the 32 bytes passed to fromRaw.
    EXPECT_EQ(support::lowerHex(key.rawRepresentation().span()), c.scalar);
    EXPECT_EQ(key.publicKey().x963Representation(), key.x963PublicKey());
  }
}

TEST(P256PrivateKeyTest, SignaturesAreDerAndVerifyWithOpenSslAgainstThe65BytePublicKey) {
  const P256PrivateKey generated = P256PrivateKey::generate();
  const P256PrivateKey imported = P256PrivateKey::fromRaw(fromHex(kOrderMinusOne));
  for (const P256PrivateKey* key : {&generated, &imported}) {
    // An empty, a short and a 100000-byte message, each signed by a generated key and by the
    // imported n-1 key.
    for (const Bytes& message : {Bytes{}, bytesOf("transcript"), Bytes(100000, 0x5a)}) {
      SCOPED_TRACE(message.size());
      const Bytes signature = key->sign(message);
      EXPECT_TRUE(isStrictDerSignature(signature));
      EXPECT_TRUE(opensslVerifies(key->x963PublicKey(), signature, message));
      EXPECT_TRUE(key->publicKey().isValidSignature(signature, message));

      Bytes otherMessage = message;
      otherMessage.push_back(0);
      EXPECT_FALSE(key->publicKey().isValidSignature(signature, otherMessage));
      Bytes damaged = signature;
      // Flipping the last bit changes the last byte of s, so verification must fail.
      damaged[damaged.size() - 1] ^= 0x01;
      EXPECT_FALSE(key->publicKey().isValidSignature(damaged, message));
      // An empty or non-DER signature must yield false; an exception would fail the test.
      EXPECT_FALSE(key->publicKey().isValidSignature({}, message));
      EXPECT_FALSE(key->publicKey().isValidSignature(bytesOf("not DER at all"), message));
    }
  }
  const Bytes message = bytesOf("transcript");
  EXPECT_FALSE(imported.publicKey().isValidSignature(generated.sign(message), message)) << "another key's signature";
}

TEST(P256PrivateKeyTest, GeneratedKeysAreCompactRepresentableDistinctAndRoundTrip) {
  BIGNUM* prime = nullptr;
  // p is parsed once for comparing 2Y with it.
  BN_hex2bn(&prime, kPrime.c_str());
  std::set<std::string> seen;
  // A generator that ignored the rule would pass all of these with odds 2^-24.
  for (int i = 0; i < 24; ++i) {
    const P256PrivateKey key = P256PrivateKey::generate();
    const auto& x963 = key.x963PublicKey();
    // Bytes 33..64 of the X9.63 form are Y. 2Y < p is the same as Y < p - Y; Y = (p-1)/2 gives 2Y
    // = p-1 and passes.
    BIGNUM* doubledY = BN_bin2bn(x963.data() + 33, 32, nullptr);
    BN_lshift1(doubledY, doubledY);
    EXPECT_LT(BN_cmp(doubledY, prime), 0) << "Y must be the smaller of Y and p - Y";
    BN_free(doubledY);

    SecureBytes raw = key.rawRepresentation();
    ASSERT_EQ(raw.size(), P256PrivateKey::rawSize);
    // insert returns false for a scalar already seen, so a repeated key fails.
    EXPECT_TRUE(seen.insert(support::lowerHex(raw.span())).second);
    // Re-importing the exported scalar must give the same public point.
    EXPECT_EQ(P256PrivateKey::fromRaw(raw.span()).x963PublicKey(), x963);
  }
  BN_free(prime);
}

TEST(P256PublicKeyTest, RefusesBytesThatAreNotAnUncompressedPointOnTheCurve) {
  const Bytes generator = fromHex("04" + kGx + kGy);
  // The genuine generator is accepted, so the refusals below come from each alteration alone.
  ASSERT_EQ(P256PublicKey::fromX963(generator).x963Representation().size(), 65u);
  Bytes offCurve = generator;
  // Changing Y by one leaves neither Gy nor p - Gy, so the point is off the curve.
  offCurve[64] ^= 0x01;
  Bytes compressedPrefix = generator;
  compressedPrefix[0] = 0x02;
  Bytes hybridPrefix = generator;
  hybridPrefix[0] = 0x06;
  // X = p has the right length but is not below the field prime.
  Bytes xTooLarge = fromHex("04" + kPrime + kGy);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Covers wrong lengths, 02, 03 and 06 prefixes, an off-curve point, X = p and all-zero
  // coordinates; each must fail with invalidPublicKey.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"64 bytes", Bytes(generator.begin(), generator.end() - 1)},
      {"66 bytes", [&] { Bytes b = generator; b.push_back(0); return b; }()},
      {"compressed form", fromHex("03" + kGx)},
      {"compressed prefix on 65 bytes", compressedPrefix},
      {"hybrid prefix", hybridPrefix},
      {"off the curve", offCurve},
      {"coordinate not below p", xTooLarge},
      {"all zero after the prefix", [] { Bytes b(65, 0); b[0] = 0x04; return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      P256PublicKey::fromX963(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const CryptoException& exception) {
      EXPECT_EQ(exception.error(), CryptoError::invalidPublicKey);
    }
  }
}

}  // namespace
}  // namespace orvane::crypto
