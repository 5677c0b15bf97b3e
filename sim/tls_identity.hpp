// A simulated device's TLS identity: a self-signed certificate made with OpenSSL, optionally
// kept in a folder so a restarted simulator shows the same fingerprint.
#pragma once

#include <filesystem>
#include <memory>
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

  // A server context carrying the certificate; sessions keep it alive while they use it.
  std::shared_ptr<asio::ssl::context> context() const { return context_; }
  // SHA-256 of the DER certificate, upper-case hex pairs joined by ":".
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  std::shared_ptr<asio::ssl::context> context_;
  std::string fingerprint_;
};

}  // namespace tavrin::sim
