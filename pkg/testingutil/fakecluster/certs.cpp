/*
 * Makes two P-256 keys and two certificates with OpenSSL and returns them as PEM text.
 * GenerateCertificates builds the CA first, because a CA-signed server certificate takes its
 * issuer name and signature from it. MakeCert serves both roles, and a null issuer makes the
 * certificate its own issuer. Keys, certificates, extensions and buffers are held in Ptr, so they
 * are freed on early returns too.
 */
#include "pkg/testingutil/fakecluster/certs.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zevo::testingutil::fakecluster {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Takes the oldest entry off the thread's OpenSSL error queue; with an empty queue the text ends
// after the colon.
std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

Ptr<EVP_PKEY> NewKey() { return Ptr<EVP_PKEY>(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code both certificates: "hash" reads the subject's public key
  // and "keyid" reads the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext still owns its own object and frees it; -1 appends at the
  // end.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Result<Ptr<X509>> MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer,
                           EVP_PKEY* issuer_key, bool is_ca,
                           const char* alt_names = "IP:127.0.0.1,DNS:localhost") {
  Ptr<X509> cert(X509_new());
  if (!cert) return Fail(OpenSslError("X509_new"));
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer within 16 bytes, as a set bit would need a leading
  // zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back tolerates a client clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The subject name has to be set by now, since a self-signed certificate copies it as its issuer
  // name.
  X509* issuer_cert = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
  bool ok = true;
  if (is_ca) {
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_key_usage,
                            "critical,keyCertSign,cRLSign,digitalSignature");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_key_usage,
                            "critical,digitalSignature,keyEncipherment");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_subject_alt_name, alt_names);
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid");
  }
  if (!ok) return Fail(OpenSslError("adding certificate extensions"));
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Fail(OpenSslError("X509_sign"));
  return cert;
}

std::string CertPem(X509* cert) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied before it is freed on return.
  return std::string(data, static_cast<std::size_t>(len));
}

std::string KeyPem(EVP_PKEY* key) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

Result<CertBundle> GenerateCertificates(ServerCertificate kind) {
  Ptr<EVP_PKEY> ca_key = NewKey();
  Ptr<EVP_PKEY> server_key = NewKey();
  if (!ca_key || !server_key) return Fail(OpenSslError("generating keys"));
  auto ca = MakeCert(ca_key.get(), "fake-cluster-ca", nullptr, ca_key.get(), true);
  if (!ca) return std::unexpected(ca.error());
  Result<Ptr<X509>> server = std::unexpected(Error("no certificate"));
  switch (kind) {
    case ServerCertificate::kSignedByCa:
      server = MakeCert(server_key.get(), "127.0.0.1", ca->get(), ca_key.get(), false);
      break;
    case ServerCertificate::kWrongHost:
      server = MakeCert(server_key.get(), "wrong.host.invalid", ca->get(), ca_key.get(), false,
                        "DNS:wrong.host.invalid");
      break;
    case ServerCertificate::kSelfSigned:
      // With no issuer and its own key as signer, this certificate does not chain to the CA that
      // is still put in the bundle.
      server = MakeCert(server_key.get(), "127.0.0.1", nullptr, server_key.get(), false);
      break;
  }
  if (!server) return std::unexpected(server.error());
  CertBundle bundle;
  bundle.ca_pem = CertPem(ca->get());
  bundle.cert_pem = CertPem(server->get());
  bundle.key_pem = KeyPem(server_key.get());
  return bundle;
}

}  // namespace zevo::testingutil::fakecluster
