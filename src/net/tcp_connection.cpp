// TcpConnection over standalone Asio. Socket time-out options do not bound Asio's blocking
// calls, so every operation is started asynchronously on the connection's own io_context and
// run for at most the time-out; on expiry the socket is closed and the context drained, which
// completes the pending operation with "aborted" before we report "timed out".
#include "net/tcp_connection.hpp"

#include "net/exchange_limit.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio.hpp>
#include <asio/ssl.hpp>

namespace tavrin {

namespace {

using asio::ip::tcp;

bool is_end_of_stream(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// A name lookup cannot be interrupted once the system has it, so it runs on a thread of its own
// and the connection waits for it only until its deadline; an abandoned lookup finishes later
// and its answer is dropped.
struct LookupState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> addresses;
  std::optional<std::string> error;
};

std::vector<std::string> lookup_until(const TcpConnection::HostLookup& lookup,
                                      const std::string& host,
                                      std::chrono::steady_clock::time_point deadline) {
  auto state = std::make_shared<LookupState>();
  std::thread([state, lookup, host] {
    std::vector<std::string> addresses;
    std::optional<std::string> error;
    try {
      addresses = lookup(host);
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      std::lock_guard l(state->m);
      state->addresses = std::move(addresses);
      state->error = std::move(error);
      state->done = true;
    }
    state->cv.notify_all();
  }).detach();
  std::unique_lock l(state->m);
  if (!state->cv.wait_until(l, deadline, [&] { return state->done; }))
    throw NetError(std::string(kTimedOut));
  if (state->error) throw NetError(*state->error);
  return std::move(state->addresses);
}

}  // namespace

struct TcpConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  std::chrono::milliseconds timeout;
  std::optional<asio::ssl::context> tls_context;
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
  std::vector<char> receive_buffer;

  explicit Impl(std::chrono::milliseconds t) : timeout(t) {}

  void close_socket() {
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Starts one asynchronous operation through `start` and waits for it at most `timeout`.
  // Returns the operation's error code and byte count; throws on time-out.
  template <class Start>
  std::pair<asio::error_code, std::size_t> run(Start&& start) {
    return run_for(timeout, std::forward<Start>(start));
  }

  template <class Start>
  std::pair<asio::error_code, std::size_t> run_for(std::chrono::steady_clock::duration limit,
                                                   Start&& start) {
    bool done = false;
    asio::error_code result;
    std::size_t bytes = 0;
    start([&](const asio::error_code& ec, std::size_t n) {
      result = ec;
      bytes = n;
      done = true;
    });
    io.restart();
    io.run_for(limit);
    if (!done) {
      close_socket();
      io.restart();
      io.run();  // the aborted operation completes here; nothing may outlive this frame
      throw NetError(std::string(kTimedOut));
    }
    return {result, bytes};
  }

  [[noreturn]] void fail(const asio::error_code& ec) {
    close_socket();
    throw NetError(ec.message());
  }
};

std::vector<std::string> TcpConnection::system_lookup(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  asio::error_code ec;
  auto results = resolver.resolve(tcp::v4(), host, "0", ec);
  if (ec) throw NetError(ec.message());
  std::vector<std::string> out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address().to_string());
  return out;
}

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds timeout, const HostLookup& lookup)
    : impl_(std::make_unique<Impl>(timeout)) {
  auto& d = *impl_;
  // One deadline for the lookup and the connect together.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<tcp::endpoint> endpoints;
  asio::error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    for (const auto& text : lookup_until(lookup, host, deadline)) {
      auto a = asio::ip::make_address_v4(text, ec);
      if (!ec) endpoints.emplace_back(a, port);
    }
    if (endpoints.empty()) throw NetError(asio::error_code(asio::error::host_not_found).message());
  }
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) throw NetError(std::string(kTimedOut));
  auto [cec, n] = d.run_for(left, [&](auto handler) {
    asio::async_connect(
        d.socket, endpoints,
        [handler](const asio::error_code& e, const tcp::endpoint&) { handler(e, 0); });
  });
  (void)n;
  if (cec) d.fail(cec);
  // Request/reply lines are small; without this every exchange waits for delayed ACKs.
  d.socket.set_option(tcp::no_delay(true), ec);
  // Synchronous calls on this socket must never block: time-outs only exist on the async path.
  d.socket.non_blocking(true, ec);
}

TcpConnection::~TcpConnection() {
  close();
}

void TcpConnection::write_all(std::string_view data) {
  auto& d = *impl_;
  if (!d.socket.is_open()) throw NetError(asio::error_code(asio::error::not_connected).message());
  if (!d.tls) {
    // A request line nearly always fits the socket's send buffer: write it straight away and
    // leave the event loop to the rare case where the buffer is full.
    while (!data.empty()) {
      asio::error_code wec;
      std::size_t n = d.socket.write_some(asio::buffer(data.data(), data.size()), wec);
      if (wec == asio::error::would_block || wec == asio::error::try_again) break;
      if (wec) d.fail(wec);
      data.remove_prefix(n);
    }
    if (data.empty()) return;
  }
  auto buffer = asio::buffer(data.data(), data.size());
  auto [ec, n] = d.run([&](auto handler) {
    if (d.tls)
      asio::async_write(*d.tls, buffer, handler);
    else
      asio::async_write(d.socket, buffer, handler);
  });
  (void)n;
  if (ec) d.fail(ec);
}

std::string TcpConnection::receive_some(std::size_t max) {
  auto& d = *impl_;
  if (!d.socket.is_open()) throw NetError(asio::error_code(asio::error::not_connected).message());
  if (d.receive_buffer.size() < max) d.receive_buffer.resize(max);
  auto buffer = asio::buffer(d.receive_buffer.data(), max);
  auto [ec, n] = d.run([&](auto handler) {
    if (d.tls)
      d.tls->async_read_some(buffer, handler);
    else
      d.socket.async_read_some(buffer, handler);
  });
  if (ec && !is_end_of_stream(ec)) d.fail(ec);
  return std::string(d.receive_buffer.data(), ec ? 0 : n);
}

std::string TcpConnection::read_until_lf(std::size_t chunk) {
  std::string buffer;
  std::size_t scanned = 0;
  while (buffer.find('\n', scanned) == std::string::npos) {
    scanned = buffer.size();
    std::string piece = receive_some(chunk);
    if (piece.empty()) {
      close();
      throw NetError(std::string(kConnectionClosedUnexpectedly));
    }
    // Checked before the buffer grows, so it never holds more than the cap.
    if (buffer.size() + piece.size() > kMaxExchangeBytes) {
      close();
      throw NetError(std::string(kReplyTooLong));
    }
    append_within_cap(buffer, piece);
  }
  return buffer;
}

void TcpConnection::start_tls() {
  auto& d = *impl_;
  if (!d.socket.is_open()) throw NetError(asio::error_code(asio::error::not_connected).message());
  if (d.tls) return;
  asio::error_code ec;
  if (d.socket.available(ec) > 0 || ec) {
    d.close_socket();
    throw NetError("Unexpected data before the TLS handshake; the connection was closed");
  }
  d.tls_context.emplace(asio::ssl::context::tls_client);
  // Devices present self-signed certificates; trust is decided afterwards by fingerprint.
  d.tls_context->set_verify_mode(asio::ssl::verify_none);
  SSL_CTX_set_options(d.tls_context->native_handle(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  d.tls.emplace(d.socket, *d.tls_context);
  auto [hec, n] = d.run([&](auto handler) {
    d.tls->async_handshake(asio::ssl::stream_base::client,
                           [handler](const asio::error_code& e) { handler(e, 0); });
  });
  (void)n;
  if (hec) {
    d.tls.reset();
    d.close_socket();
    if (hec.category() == asio::error::get_ssl_category()) {
      auto reason = ERR_GET_REASON(static_cast<unsigned long>(hec.value()));
      // Old devices may offer only protocol versions this computer refuses; say so plainly
      // rather than lowering the floor behind the user's back.
      if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_NO_PROTOCOLS_AVAILABLE ||
          reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || reason == SSL_R_WRONG_SSL_VERSION ||
          reason == SSL_R_VERSION_TOO_LOW ||
          reason == SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED)
        throw NetError("The device offers only a TLS version this computer does not accept (" +
                       hec.message() + ")");
    }
    throw NetError(hec.message());
  }
}

bool TcpConnection::is_tls() const {
  return impl_->tls.has_value();
}

std::optional<std::string> TcpConnection::peer_certificate_sha256() const {
  if (!impl_->tls) return std::nullopt;
  X509* cert = SSL_get1_peer_certificate(impl_->tls->native_handle());
  if (cert == nullptr) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  int ok = X509_digest(cert, EVP_sha256(), md.data(), &len);
  X509_free(cert);
  if (ok != 1) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i) out += ':';
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xf];
  }
  return out;
}

std::chrono::milliseconds TcpConnection::timeout() const {
  return impl_->timeout;
}
void TcpConnection::set_timeout(std::chrono::milliseconds timeout) {
  impl_->timeout = timeout;
}
bool TcpConnection::is_open() const {
  return impl_->socket.is_open();
}

void TcpConnection::close() {
  if (!impl_) return;
  impl_->close_socket();
  impl_->tls.reset();
}

}  // namespace tavrin
