// Self-signed certificates for simulated devices.
#include "tls_identity.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace tavrin::sim {
namespace {

// Deleters that let unique_ptr release OpenSSL objects on every path, including when fail throws
// partway through.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("TLS identity: " + what);
}

// Builds a self-signed P-256 certificate whose subject and issuer are both CN=hostname.
std::pair<KeyPtr, CertPtr> make_identity(const std::string& hostname) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation failed");
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new failed");
  // Version 2 is the zero-based code for an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[8];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  // Clearing the top bit keeps the eight bytes, packed big-endian into a long, non-negative.
  serial_bytes[0] &= 0x7f;
  long serial = 0;
  for (unsigned char b : serial_bytes) serial = (serial << 8) | b;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from one minute ago, so small clock differences do not reject a fresh
  // one, and it lasts for 365 days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(hostname.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing failed");
  return {std::move(key), std::move(cert)};
}

// Reads the certificate and then the key from one file, the order save_identity writes them in; it
// returns false when the file cannot be opened or either part is missing, which makes create
// generate a new pair.
bool load_identity(const std::filesystem::path& file, KeyPtr& key, CertPtr& cert) {
  BioPtr bio(BIO_new_file(file.string().c_str(), "r"));
  if (!bio) return false;
  cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  return cert && key;
}

void save_identity(const std::filesystem::path& file, EVP_PKEY* key, X509* cert) {
  // Creates the folder first; the key is written without encryption.
  std::filesystem::create_directories(file.parent_path());
  BioPtr bio(BIO_new_file(file.string().c_str(), "w"));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) == 0 ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 0) {
    fail("cannot write " + file.string());
  }
}

// Formats each digest byte as two upper-case hex digits joined by ":"; the bytes AB and 01 give
// "AB:01", and a 32-byte SHA-256 gives 95 characters.
std::string fingerprint_of(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest, &length);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    if (i != 0) out += ':';
    out += pair;
  }
  return out;
}

}  // namespace

struct TlsIdentity::Keys {
  KeyPtr key;
  CertPtr cert;
};

TlsIdentity::TlsIdentity() = default;
TlsIdentity::~TlsIdentity() = default;

std::shared_ptr<asio::ssl::context> TlsIdentity::context() const {
  // call_once builds the context once even when handshakes on several threads ask for it at the
  // same time; if fail throws, the flag stays unset and the next call tries again.
  std::call_once(context_once_, [this] {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    // SSL_OP_IGNORE_UNEXPECTED_EOF treats a peer that closes without close_notify as a plain end
    // of stream.
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_use_certificate(ctx, keys_->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, keys_->key.get()) != 1) {
      fail("cannot install the certificate");
    }
    context_ = std::move(context);
  });
  return context_;
}

std::shared_ptr<TlsIdentity> TlsIdentity::create(const std::string& hostname,
                                                 const std::filesystem::path& cert_dir,
                                                 bool regenerate) {
  KeyPtr key;
  CertPtr cert;
  // An empty cert_dir leaves file empty, so each run makes a fresh pair and saves nothing.
  const std::filesystem::path file = cert_dir.empty() ? cert_dir : cert_dir / (hostname + ".pem");
  if (file.empty() || regenerate || !load_identity(file, key, cert)) {
    std::tie(key, cert) = make_identity(hostname);
    if (!file.empty()) save_identity(file, key.get(), cert.get());
  }
  auto identity = std::make_shared<TlsIdentity>();
  // The fingerprint is taken before the certificate is moved into Keys.
  identity->fingerprint_ = fingerprint_of(cert.get());
  identity->keys_ = std::make_unique<Keys>(Keys{std::move(key), std::move(cert)});
  return identity;
}

}  // namespace tavrin::sim
