// The simple HTTP file server behind the server window: MyHTTPServer, the controller that
// starts and stops servers on "Server Control", and MyHTTPThread, one server serving one folder
// on one port and reporting on "Server Status". Also the window's wx-free rules: the port field,
// the URL list, the folder it opens with and the text of the port error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "tools/http_limits.hpp"

namespace tavrin {

class BoundedHttpServer;
struct ServerControl;

// The port field's text as a port: only the digits 0-9, value 0 to 65535; nullopt otherwise.
std::optional<std::uint16_t> parse_http_port(std::string_view text);
// "http://{address}:{port}" for every IPv4 address of every interface, in interface order,
// loopback included; "http://localhost:{port}" alone when there is none.
std::vector<std::string> server_urls(const std::string& port);
// The folder the window opens with: the saved one when it is set and is a folder, else the
// current working directory.
std::filesystem::path initial_serving_directory(const std::optional<std::string>& saved);

constexpr std::string_view kPortUnavailableCaption = "Port unavailable";
// The message box text for the error status carrying message.
std::string port_unavailable_text(const std::string& message);

class MyHTTPThread : public std::enable_shared_from_this<MyHTTPThread> {
 public:
  // Made through std::make_shared; start() subscribes to "Shutdown" and starts the thread.
  MyHTTPThread(std::shared_ptr<SignalBus> bus, std::uint16_t port, std::filesystem::path directory,
               HttpServerLimits limits = {});
  ~MyHTTPThread();
  MyHTTPThread(const MyHTTPThread&) = delete;
  MyHTTPThread& operator=(const MyHTTPThread&) = delete;

  void start();
  // Ends the server loop and every connection, answered or not, and waits until the server's
  // thread and its connection threads have ended (well under a second). Safe to call more than
  // once, from any thread but the server's own.
  void shutdown();

  const std::uint16_t port;  // as asked; 0 lets the system choose
  const std::filesystem::path directory;
  // The port bound, once the server is up (0 before, and after a failure).
  std::uint16_t bound_port() const;

 private:
  void run();
  void request_stop_and_wait();

  std::shared_ptr<SignalBus> bus_;
  SignalBus::Subscription shutdown_sub_;
  std::mutex join_m_;  // held while the thread is started or joined
  mutable std::mutex m_;
  std::condition_variable cv_;
  const HttpServerLimits limits_;
  std::shared_ptr<BoundedHttpServer> server_;
  std::uint16_t bound_port_ = 0;
  bool stop_requested_ = false;
  bool ended_ = false;
  std::thread thread_;
};

class MyHTTPServer : public std::enable_shared_from_this<MyHTTPServer> {
 public:
  // Subscribes control to "Server Control" and shutdown_signal to "HTTP Shutdown" and
  // "Shutdown".
  static std::shared_ptr<MyHTTPServer> create(std::shared_ptr<SignalBus> bus);
  // Stops a running server.
  ~MyHTTPServer();
  MyHTTPServer(const MyHTTPServer&) = delete;
  MyHTTPServer& operator=(const MyHTTPServer&) = delete;

  // start: a new server on the port and folder (a running one is stopped first); stop: stops
  // the running server, if any, and forgets it.
  void control(const ServerControl& s);
  // Sets shutdown_now and stops a running server.
  void shutdown_signal();

  bool shutdown_now() const;
  std::shared_ptr<MyHTTPThread> myserver() const;

 private:
  explicit MyHTTPServer(std::shared_ptr<SignalBus> bus) : bus_(std::move(bus)) {}
  void stop_server();

  std::shared_ptr<SignalBus> bus_;
  SignalBus::Subscription control_sub_, http_shutdown_sub_, shutdown_sub_;
  mutable std::mutex m_;
  std::shared_ptr<MyHTTPThread> myserver_;
  bool shutdown_now_ = false;
};

}  // namespace tavrin
