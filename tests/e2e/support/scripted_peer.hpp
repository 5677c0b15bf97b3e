// ScriptedPeer: a loopback TCP server whose every connection runs a test-written script, with
// an optional TLS upgrade using a self-signed certificate made in memory. It stands in for a
// device where a test needs exact control of bytes and timing (split segments, closes mid-line,
// silence, odd upgrade replies, a changed certificate).
// Header-only so that only the tests that use it compile OpenSSL server code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace tavrin::test {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};

// A self-signed certificate with its key; each one made is different.
struct TestCertificate {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::unique_ptr<X509, X509Free> cert;

  static TestCertificate make(const std::string& common_name) {
    TestCertificate c;
    c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!c.key) throw std::runtime_error("key generation failed");
    c.cert.reset(X509_new());
    X509_set_version(c.cert.get(), 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(c.cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.cert.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(c.cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(c.cert.get(), name);
    X509_set_pubkey(c.cert.get(), c.key.get());
    if (X509_sign(c.cert.get(), c.key.get(), EVP_sha256()) == 0)
      throw std::runtime_error("signing failed");
    return c;
  }

  // Same form as TcpConnection::peer_certificate_sha256: "ab:cd:...".
  std::string sha256() const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    X509_digest(cert.get(), EVP_sha256(), md.data(), &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      if (i) out += ':';
      out += hex[md[i] >> 4];
      out += hex[md[i] & 0xf];
    }
    return out;
  }
};

// One accepted connection as the script sees it. Reads time out after 10 s so a broken test
// cannot hang the run.
class PeerConnection {
 public:
  PeerConnection(int fd, SSL_CTX* tls_context) : fd_(fd), tls_context_(tls_context) {
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // Next line without its LF; "" when the client closed (check closed()).
  std::string read_line() {
    while (true) {
      auto lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      std::string chunk = receive(65536);
      if (chunk.empty()) {
        closed_ = true;
        return {};
      }
      pending_ += chunk;
    }
  }

  // Exactly what one receive gave (for checks of raw bytes); "" on close.
  std::string receive(std::size_t max) {
    std::string buf(max, '\0');
    long n;
    if (ssl_)
      n = SSL_read(ssl_.get(), buf.data(), static_cast<int>(max));
    else
      n = ::recv(fd_, buf.data(), max, 0);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  // False when the client stopped taking data (it closed the connection).
  bool write(std::string_view data) {
    std::size_t off = 0;
    while (off < data.size()) {
      long n = ssl_ ? SSL_write(ssl_.get(), data.data() + off, static_cast<int>(data.size() - off))
                    : ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Server side of the upgrade; false when the client's handshake failed.
  bool start_tls() {
    if (!pending_.empty()) throw std::runtime_error("client sent data before its TLS hello");
    ssl_.reset(SSL_new(tls_context_));
    SSL_set_fd(ssl_.get(), fd_);
    if (SSL_accept(ssl_.get()) != 1) {
      ssl_.reset();
      return false;
    }
    return true;
  }

  bool closed() const { return closed_; }
  void close_now() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  SSL_CTX* tls_context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string pending_;
  bool closed_ = false;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  explicit ScriptedPeer(Script script, const TestCertificate* certificate = nullptr)
      : script_(std::move(script)) {
    // OpenSSL writes to the socket with write(): a client that hung up must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (certificate) {
      tls_.reset(SSL_CTX_new(TLS_server_method()));
      SSL_CTX_use_certificate(tls_.get(), certificate->cert.get());
      SSL_CTX_use_PrivateKey(tls_.get(), certificate->key.get());
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // A script that threw (its own protocol checks included) fails the test that ran the peer.
  ~ScriptedPeer() {
    stop_ = true;
    {
      std::lock_guard l(m_);
      if (active_fd_ >= 0) ::shutdown(active_fd_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listen_fd_);
    for (const auto& f : failures_) ADD_FAILURE() << "scripted peer: " << f;
  }

  std::uint16_t port() const { return port_; }
  // What the scripts threw so far.
  std::vector<std::string> failures() const {
    std::lock_guard l(m_);
    return failures_;
  }
  // For tests that change the server's TLS settings before the first connection.
  SSL_CTX* tls_context() const { return tls_.get(); }
  int connections() const { return connections_; }
  // Waits until the scripts of n connections have finished (or 10 s passed).
  bool wait_finished(int n) const {
    for (int i = 0; i < 1000 && finished_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finished_ >= n;
  }

 private:
  void record_failure(std::string what) {
    std::lock_guard l(m_);
    failures_.push_back(std::move(what));
  }

  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      {
        std::lock_guard l(m_);
        active_fd_ = fd;
      }
      {
        PeerConnection c(fd, tls_.get());
        try {
          script_(c);
        } catch (const std::exception& e) {
          record_failure(e.what());
        } catch (...) {
          record_failure("unknown exception");
        }
      }
      {
        std::lock_guard l(m_);
        active_fd_ = -1;
      }
      ::close(fd);
      ++finished_;
    }
  }

  Script script_;
  std::unique_ptr<SSL_CTX, SslCtxFree> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  mutable std::mutex m_;
  int active_fd_ = -1;
  std::vector<std::string> failures_;
};

}  // namespace tavrin::test
