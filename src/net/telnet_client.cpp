// TelnetClient over standalone Asio. Every socket call runs on one I/O thread shared by all
// Telnet connections of the process: it keeps one receive outstanding per connection and runs
// queued writes one at a time, and callers wait on the results with their own deadlines. Keeping
// socket calls on that thread is what makes a close from the UI thread safe while the
// terminal's reader is blocked; sharing it keeps a job from paying for a thread of its own.
#include "net/telnet_client.hpp"

#include <asio.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "net/exchange_limit.hpp"
#include "net/platform.hpp"
#include "net/telnet_stream.hpp"

namespace tavrin {

namespace {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// Received raw data is buffered up to this size; past it the receive pauses until a read
// takes the data, so a device that floods an idle connection cannot use unbounded memory.
constexpr std::size_t kMaxRawBuffer = 1 << 20;

// The outcome of one operation started on the I/O thread.
struct Completion {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  asio::error_code ec;
  // Set before the operation starts, for callers that do not wait; runs on the I/O thread.
  std::function<void(asio::error_code)> on_finish;

  void finish(asio::error_code e) {
    {
      std::lock_guard l(m);
      done = true;
      ec = e;
    }
    cv.notify_all();
    if (on_finish) on_finish(e);
  }
  // False when the timeout passed first.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock l(m);
    return cv.wait_for(l, timeout, [&] { return done; });
  }
};

struct PendingWrite {
  std::string bytes;
  std::shared_ptr<Completion> completion;
};

// The I/O thread, started on first use and stopped when the process ends normally. It is the
// one thread meant to outlive the work that started it, so it carries a name of its own.
class SharedIo {
 public:
  static asio::io_context& context() {
    static SharedIo instance;
    return instance.io_;
  }
  ~SharedIo() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  SharedIo()
      : work_(io_.get_executor()), thread_([this] {
          name_this_thread(kSharedIoThreadName);
          io_.run();
        }) {}

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace

// Handlers on the I/O thread hold a shared_ptr to this, so it outlives every pending operation
// even when the client object is gone.
struct TelnetClient::Impl : std::enable_shared_from_this<TelnetClient::Impl> {
  asio::io_context& io = SharedIo::context();
  tcp::socket socket{io};
  tcp::resolver resolver{io};
  std::chrono::milliseconds timeout{5000};

  // Shared between the I/O thread and readers.
  mutable std::mutex m;
  std::condition_variable cv;
  std::string raw;
  bool eof = false;             // peer closed, or closed here
  asio::error_code read_error;  // set with eof when the stream ended by an error
  bool receive_paused = false;
  bool open = false;

  // I/O thread only.
  std::array<char, 16384> receive_buffer{};
  std::deque<PendingWrite> writes;

  // Reader thread only.
  TelnetStream stream;
  std::string cooked;
  bool over_cap = false;  // data was dropped because cooked would have passed the cap
  OptionHandler handler;

  std::mutex close_mutex;
  bool started = false;
  bool closed = false;

  void start_receive() {
    socket.async_read_some(asio::buffer(receive_buffer),
                           [this, self = shared_from_this()](asio::error_code ec, std::size_t n) {
                             bool again = false;
                             {
                               std::lock_guard l(m);
                               raw.append(receive_buffer.data(), n);
                               if (ec) {
                                 eof = true;
                                 if (ec != asio::error::eof && ec != asio::error::operation_aborted)
                                   read_error = ec;
                               } else if (raw.size() >= kMaxRawBuffer) {
                                 receive_paused = true;
                               } else {
                                 again = true;
                               }
                             }
                             cv.notify_all();
                             if (again) start_receive();
                           });
  }

  // Called by a reader after it took raw data.
  void resume_receive_if_paused() {
    bool resume = false;
    {
      std::lock_guard l(m);
      if (receive_paused && !eof) {
        receive_paused = false;
        resume = true;
      }
    }
    if (resume) asio::post(io, [self = shared_from_this()] { self->start_receive(); });
  }

  // I/O thread: every pending operation on the socket ends with operation_aborted.
  void close_socket() {
    asio::error_code ignored;
    resolver.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Readers and writers see the end of the connection.
  void mark_closed() {
    {
      std::lock_guard l(m);
      open = false;
      eof = true;
    }
    cv.notify_all();
  }

  void start_next_write() {
    auto& w = writes.front();
    asio::async_write(socket, asio::buffer(w.bytes),
                      [this, self = shared_from_this()](asio::error_code ec, std::size_t) {
                        writes.front().completion->finish(ec);
                        writes.pop_front();
                        if (ec) {
                          for (auto& rest : writes) rest.completion->finish(ec);
                          writes.clear();
                        } else if (!writes.empty()) {
                          start_next_write();
                        }
                      });
  }
};

TelnetClient::TelnetClient() : impl_(std::make_shared<Impl>()) {}

TelnetClient::~TelnetClient() {
  close();
}

void TelnetClient::open(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout) {
  auto& d = *impl_;
  {
    // A close from another thread may come at any time, even before the connection is made.
    std::lock_guard cl(d.close_mutex);
    if (d.closed) throw TelnetClosed();
    if (d.started) throw TelnetError("already open");
    d.started = true;
    d.timeout = timeout;
  }

  auto done = std::make_shared<Completion>();
  auto on_connected = [self = impl_, done](asio::error_code ec) {
    if (!ec) self->socket.set_option(tcp::no_delay(true), ec);
    done->finish(ec);
  };
  asio::error_code parse_error;
  const auto address = asio::ip::make_address_v4(host, parse_error);
  if (!parse_error) {
    // A numeric address needs no resolver (which would start a thread of its own).
    asio::post(d.io, [self = impl_, endpoint = tcp::endpoint(address, port), on_connected] {
      self->socket.async_connect(endpoint, on_connected);
    });
  } else {
    asio::post(d.io, [self = impl_, done, host, port, on_connected] {
      self->resolver.async_resolve(
          tcp::v4(), host, std::to_string(port),
          [self, done, on_connected](asio::error_code ec,
                                     const tcp::resolver::results_type& results) {
            if (ec) return done->finish(ec);
            asio::async_connect(
                self->socket, results,
                [on_connected](asio::error_code ec, const tcp::endpoint&) { on_connected(ec); });
          });
    });
  }
  if (!done->wait_for(timeout)) {
    close();
    throw TelnetTimeout();
  }
  if (done->ec) {
    close();
    throw TelnetError(done->ec.message());
  }
  {
    std::lock_guard l(d.m);
    d.open = true;
  }
  asio::post(d.io, [self = impl_] { self->start_receive(); });
}

void TelnetClient::set_option_handler(OptionHandler handler) {
  impl_->handler = std::move(handler);
}

void TelnetClient::write(std::string_view bytes) {
  auto& d = *impl_;
  {
    std::lock_guard l(d.m);
    if (!d.open) throw TelnetClosed();
  }
  auto done = std::make_shared<Completion>();
  asio::post(d.io, [self = impl_, done, data = std::string(bytes)]() mutable {
    self->writes.push_back({std::move(data), done});
    if (self->writes.size() == 1) self->start_next_write();
  });
  if (!done->wait_for(d.timeout)) {
    // Some of the bytes may have gone out: the connection cannot be trusted any more.
    close();
    throw TelnetTimeout();
  }
  if (done->ec) {
    if (done->ec == asio::error::operation_aborted) throw TelnetClosed();
    throw TelnetError(done->ec.message());
  }
}

namespace {
// What a failed write means to its caller.
std::exception_ptr write_failure(const asio::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
    return std::make_exception_ptr(TelnetClosed());
  if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe)
    return std::make_exception_ptr(TelnetAborted(ec.message()));
  return std::make_exception_ptr(TelnetError(ec.message()));
}
}  // namespace

void TelnetClient::write_async(std::string bytes, std::function<void(std::exception_ptr)> done) {
  auto& d = *impl_;
  {
    std::lock_guard l(d.m);
    if (!d.open) {
      if (done) done(std::make_exception_ptr(TelnetClosed()));
      return;
    }
  }
  asio::post(d.io, [self = impl_, data = std::move(bytes), done = std::move(done)]() mutable {
    // From here on everything runs on the I/O thread. The caller hears once, from whichever
    // ends first: the write or its deadline.
    auto reported = std::make_shared<bool>(false);
    auto report = [reported, done = std::move(done)](std::exception_ptr error) {
      if (std::exchange(*reported, true)) return;
      if (done) done(error);
    };
    if (!self->socket.is_open()) return report(std::make_exception_ptr(TelnetClosed()));
    auto deadline = std::make_shared<asio::steady_timer>(self->io, self->timeout);
    auto completion = std::make_shared<Completion>();
    completion->on_finish = [report, deadline](asio::error_code ec) {
      deadline->cancel();
      report(ec ? write_failure(ec) : nullptr);
    };
    deadline->async_wait([self, report](asio::error_code ec) {
      if (ec) return;  // cancelled: the write ended in time
      report(std::make_exception_ptr(TelnetTimeout()));
      // Some of the bytes may have gone out: the connection cannot be trusted any more.
      self->close_socket();
      self->mark_closed();
    });
    self->writes.push_back({std::move(data), completion});
    if (self->writes.size() == 1) self->start_next_write();
  });
}

void TelnetClient::process_raw() {
  auto& d = *impl_;
  std::string raw;
  {
    std::lock_guard l(d.m);
    raw.swap(d.raw);
  }
  if (raw.empty()) return;
  d.resume_receive_if_paused();
  std::string data;
  data.reserve(raw.size());  // commands only ever make it shorter
  d.stream.feed(raw, data, [this](std::uint8_t command, std::uint8_t option) {
    if (impl_->handler) impl_->handler(*this, command, option);
  });
  // Only a step that waits for text lets this build up (every other read takes it all).
  if (d.cooked.size() + data.size() > kMaxExchangeBytes) {
    d.over_cap = true;
    return;
  }
  append_within_cap(d.cooked, data);
}

namespace {
// Throws the error that ended the stream, or TelnetClosed for an orderly end.
[[noreturn]] void throw_end(const asio::error_code& ec) {
  if (ec) throw TelnetError(ec.message());
  throw TelnetClosed();
}
}  // namespace

std::string TelnetClient::read_until(std::string_view expected, std::chrono::milliseconds timeout) {
  auto& d = *impl_;
  const auto deadline = SteadyClock::now() + timeout;
  std::size_t searched = 0;  // cooked bytes already known not to start a match
  for (;;) {
    process_raw();
    const auto pos = d.cooked.find(expected, searched);
    if (pos != std::string::npos) {
      std::string out = d.cooked.substr(0, pos + expected.size());
      d.cooked.erase(0, pos + expected.size());
      return out;
    }
    if (d.cooked.size() >= expected.size()) searched = d.cooked.size() - expected.size() + 1;
    // A step may wait for an hour while a device keeps talking without ever sending the
    // awaited text: past the cap the step fails rather than holding all of it.
    if (d.over_cap) {
      d.over_cap = false;
      std::string().swap(d.cooked);
      close();
      throw TelnetError(std::string(kReplyTooLong));
    }

    std::unique_lock l(d.m);
    if (d.raw.empty() && d.eof) break;
    if (timeout.count() <= 0) {
      if (d.raw.empty()) break;
      continue;
    }
    if (!d.cv.wait_until(l, deadline, [&] { return !d.raw.empty() || d.eof; })) break;
  }
  if (d.cooked.empty()) {
    std::lock_guard l(d.m);
    if (d.eof && d.raw.empty()) throw_end(d.read_error);
  }
  return std::exchange(d.cooked, {});
}

std::string TelnetClient::read_very_eager() {
  auto& d = *impl_;
  process_raw();
  if (d.cooked.empty()) {
    std::lock_guard l(d.m);
    if (d.eof && d.raw.empty()) throw_end(d.read_error);
  }
  return std::exchange(d.cooked, {});
}

std::string TelnetClient::read_some() {
  auto& d = *impl_;
  const auto deadline = SteadyClock::now() + d.timeout;
  for (;;) {
    process_raw();
    if (!d.cooked.empty()) return std::exchange(d.cooked, {});
    std::unique_lock l(d.m);
    if (d.raw.empty() && d.eof) throw_end(d.read_error);
    if (!d.cv.wait_until(l, deadline, [&] { return !d.raw.empty() || d.eof; }))
      throw TelnetTimeout();
  }
}

void TelnetClient::close() {
  auto& d = *impl_;
  std::lock_guard cl(d.close_mutex);
  if (d.closed) return;
  d.closed = true;
  if (d.started) {
    // Pending operations end with operation_aborted; waiting here means the socket is really
    // closed when close() returns (a job's status then never shows an open connection).
    auto done = std::make_shared<Completion>();
    asio::post(d.io, [self = impl_, done] {
      self->close_socket();
      done->finish({});
    });
    done->wait_for(std::chrono::seconds(10));
  }
  d.mark_closed();
}

void TelnetClient::close_async() {
  auto& d = *impl_;
  {
    std::lock_guard cl(d.close_mutex);
    if (d.closed) return;
    d.closed = true;
    if (d.started) asio::post(d.io, [self = impl_] { self->close_socket(); });
  }
  d.mark_closed();
}

bool TelnetClient::is_open() const {
  std::lock_guard l(impl_->m);
  return impl_->open && !impl_->eof;
}

std::chrono::milliseconds TelnetClient::timeout() const {
  return impl_->timeout;
}

void TelnetClient::answer_wont_echo_only(TelnetClient& client, std::uint8_t command,
                                         std::uint8_t option) {
  if (command == telnet::kWont && option == telnet::kEcho) {
    const char reply[] = {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kDo),
                          static_cast<char>(telnet::kEcho)};
    client.write(std::string_view(reply, sizeof reply));
  }
}

}  // namespace tavrin
