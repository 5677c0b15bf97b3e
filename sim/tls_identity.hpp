// A simulated device's TLS identity: a self-signed certificate made with OpenSSL, optionally
// kept in a folder so a restarted simulator shows the same fingerprint.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <asio/ssl.hpp>

namespace tavrin::sim {

class TlsIdentity {
 public:
  // Loads `<cert_dir>/<hostname>.pem` when it exists and `regenerate` is false; otherwise
  // makes a new key and certificate (and writes them there when `cert_dir` is set).
  static std::shared_ptr<TlsIdentity> create(const std::string& hostname,
                                             const std::filesystem::path& cert_dir,
                                             bool regenerate);

  TlsIdentity();
  ~TlsIdentity();

  // A server context carrying the certificate; sessions keep it alive while they use it.
  // Made at the first handshake: a context costs far more than the certificate, and most
  // devices of a large fleet are never asked for TLS.
  std::shared_ptr<asio::ssl::context> context() const;
  // SHA-256 of the DER certificate, upper-case hex pairs joined by ":".
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  mutable std::once_flag context_once_;
  mutable std::shared_ptr<asio::ssl::context> context_;
  std::string fingerprint_;
};

}  // namespace tavrin::sim
