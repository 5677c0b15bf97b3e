// The HTTP server under the file server: cpp-httplib's request parsing and answering, with
// the connections held to limits a client cannot talk us out of. A fixed number of connections
// is served at once (the rest wait unaccepted in the system's queue), a request must arrive
// whole within a deadline, and the request line and the header block are capped as the bytes
// come in, before the library buffers a line. Stopping ends every connection and joins every
// thread the server started.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/http_limits.hpp"

namespace tavrin {

class BoundedHttpServer : public httplib::Server {
 public:
  // A request refused before the library saw it whole: 408, 414 or 431. request_line is what
  // arrived of it (empty when the request line itself was too long).
  using RefusalLog =
      std::function<void(const std::string& client, int status, const std::string& request_line)>;

  explicit BoundedHttpServer(HttpServerLimits limits = {});
  ~BoundedHttpServer() override;
  BoundedHttpServer(const BoundedHttpServer&) = delete;
  BoundedHttpServer& operator=(const BoundedHttpServer&) = delete;

  void set_refusal_log(RefusalLog log) { refusal_log_ = std::move(log); }

  // How a connection's thread is started (std::thread unless set before listening). A starter
  // that throws std::system_error stands for a system that can make no more threads: the
  // connection then waits for a running thread, or is closed unserved when there is none.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  void set_thread_starter(ThreadStarter starter) { start_thread_ = std::move(starter); }

  // Ends the accept loop (as stop() does) and every connection, served or waiting. The loop's
  // thread returns from listen_after_bind() once every connection thread has ended. Safe to
  // repeat, and before the loop runs (it then ends at once).
  void halt();

  // True on the thread of a request the server itself refused (the library's answer to the
  // stream it was cut off from is not sent and must not be logged).
  static bool current_request_refused();

  const HttpServerLimits& limits() const { return limits_; }

 private:
  class HeadLimitedStream;
  class ConnectionQueue;
  struct Connection {
    bool awaiting_request = true;  // false while a request is answered
    bool evicted = false;
    std::chrono::steady_clock::time_point since;
  };

  bool process_and_close_socket(socket_t sock) override;
  void serve_connection(socket_t sock);
  void answer_refusal(HeadLimitedStream& strm);

  // The accept loop hands connections here; waits while every slot is taken.
  void enqueue(std::function<void()> fn);
  // After the accept loop: ends every connection and joins the threads.
  void end_workers();
  void work();
  bool evict_one_waiting();  // with m_ held
  void set_awaiting(socket_t sock, bool awaiting);

  const HttpServerLimits limits_;
  RefusalLog refusal_log_;
  ThreadStarter start_thread_ = [](std::function<void()> fn) { return std::thread(std::move(fn)); };

  std::mutex m_;
  std::condition_variable slot_free_;  // the accept loop waits here
  std::condition_variable work_;       // idle workers wait here
  std::deque<std::function<void()>> pending_;
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::size_t busy_ = 0;  // connections handed over and not yet closed
  bool halting_ = false;
  bool ending_ = false;
  std::unordered_map<socket_t, Connection> live_;
};

}  // namespace tavrin
