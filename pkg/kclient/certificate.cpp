#include "pkg/kclient/certificate.h"

#include <array>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zevo::kclient {
namespace {

constexpr long kValiditySeconds = 3650L * 24 * 60 * 60;

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using KeyUsage = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING_free>>;
using Constraints = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS_free>>;
using Encoder = std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX_free>>;

// The text of the most recent OpenSSL error, emptying its queue.
Error SslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    text = buffer.data();
  }
  ERR_clear_error();
  return Error(std::move(text));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Adds an extension built from its decoded value; the value is encoded by
// OpenSSL itself, so no text of ours is parsed as configuration.
bool AddExtension(X509* cert, int nid, bool critical, void* value) {
  Ext ext(X509V3_EXT_i2d(nid, critical ? 1 : 0, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Status FillCertificate(X509* cert, EVP_PKEY* key, std::string_view host) {
  if (X509_set_version(cert, X509_VERSION_3) != 1) return Fail(SslError("version"));

  // 128 random bits; a zero serial is not allowed, so draw again on one.
  std::array<unsigned char, 16> random{};
  Big serial;
  do {
    if (RAND_bytes(random.data(), random.size()) != 1) return Fail(SslError("random serial"));
    serial.reset(BN_bin2bn(random.data(), random.size(), nullptr));
    if (!serial) return Fail(SslError("serial"));
  } while (BN_is_zero(serial.get()));
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    return Fail(SslError("serial"));
  }

  Name subject(X509_NAME_new());
  if (!subject ||
      X509_NAME_add_entry_by_txt(subject.get(), "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Zevo"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(
          subject.get(), "CN", MBSTRING_UTF8,
          reinterpret_cast<const unsigned char*>("Zevo self-signed certificate"), -1, -1, 0) != 1 ||
      X509_set_subject_name(cert, subject.get()) != 1 ||
      X509_set_issuer_name(cert, subject.get()) != 1) {
    return Fail(SslError("subject"));
  }

  if (X509_gmtime_adj(X509_getm_notBefore(cert), 0) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds) == nullptr) {
    return Fail(SslError("validity"));
  }
  if (X509_set_pubkey(cert, key) != 1) return Fail(SslError("public key"));

  KeyUsage usage(ASN1_BIT_STRING_new());
  if (!usage || ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) != 1 ||  // digitalSignature
      ASN1_BIT_STRING_set_bit(usage.get(), 2, 1) != 1 ||            // keyEncipherment
      ASN1_BIT_STRING_set_bit(usage.get(), 5, 1) != 1 ||            // keyCertSign
      !AddExtension(cert, NID_key_usage, true, usage.get())) {
    return Fail(SslError("key usage"));
  }

  Constraints constraints(BASIC_CONSTRAINTS_new());
  if (!constraints) return Fail(SslError("basic constraints"));
  constraints->ca = 0;
  if (!AddExtension(cert, NID_basic_constraints, true, constraints.get())) {
    return Fail(SslError("basic constraints"));
  }

  // The one DNS name, set as a value: a host holding "," or ":" stays one name.
  std::string dns = "*." + std::string(host);
  Names names(GENERAL_NAMES_new());
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (!names || name == nullptr || text == nullptr ||
      ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(text);
    return Fail(SslError("subject alternative name"));
  }
  GENERAL_NAME_set0_value(name, GEN_DNS, text);
  if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
    GENERAL_NAME_free(name);
    return Fail(SslError("subject alternative name"));
  }
  if (!AddExtension(cert, NID_subject_alt_name, false, names.get())) {
    return Fail(SslError("subject alternative name"));
  }

  if (X509_sign(cert, key, EVP_sha256()) == 0) return Fail(SslError("signing"));
  return {};
}

}  // namespace

Result<SelfSignedCertificate> GenerateSelfSignedCertificate(std::string_view host) {
  PKey key(EVP_RSA_gen(2048));
  if (!key) return WrapFail(SslError("key generation failed"), "unable to generate rsa key");

  Cert cert(X509_new());
  if (!cert) return WrapFail(SslError("out of memory"), "unable to create certificate");
  if (auto filled = FillCertificate(cert.get(), key.get(), host); !filled) {
    return WrapFail(filled.error(), "unable to create certificate");
  }

  SelfSignedCertificate result;
  Bio cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) {
    return WrapFail(SslError("PEM encoding failed"), "unable to encode certificate");
  }
  result.CertPem = BioText(cert_bio.get());

  // "type-specific" selects the PKCS #1 structure, whose PEM type is
  // "RSA PRIVATE KEY".
  Bio key_bio(BIO_new(BIO_s_mem()));
  Encoder encoder(OSSL_ENCODER_CTX_new_for_pkey(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM",
                                                "type-specific", nullptr));
  if (!key_bio || !encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
      OSSL_ENCODER_to_bio(encoder.get(), key_bio.get()) != 1) {
    return WrapFail(SslError("PEM encoding failed"), "unable to encode rsa private key");
  }
  result.KeyPem = BioText(key_bio.get());
  return result;
}

}  // namespace zevo::kclient
