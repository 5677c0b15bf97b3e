// The HTTP file server over real sockets: what it answers, what it logs, how it starts and
// stops through its signals, and that no request path reaches a byte outside the served folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "net/platform.hpp"
#include "tools/bounded_http_server.hpp"
#include "tools/http_path.hpp"
#include "tools/http_server.hpp"
#include "unit/support/temp_dir.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::write_text;

// Written into every file that lies outside the served folder; each escape check passes only if no
// answer body contains these bytes.
constexpr const char* kSecret = "TOP-SECRET-BYTES";

// One parsed answer: status stays 0 when nothing could be read, head runs from the status line
// through the CRLF that ends the last header, and body is everything after the blank line.
struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // The pattern needs a CRLF before the name, so the status line can never match. It also needs
  // one after the value, which works because head keeps the last header's CRLF. A missing header
  // gives an empty string.
  std::string header(const std::string& name) const {
    std::smatch m;
    if (std::regex_search(head, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase)))
      return m[1];
    return {};
  }
};

// Sends raw request bytes to 127.0.0.1:port and reads the answer until the server closes
// (requests are HTTP/1.0, so it does).
HttpAnswer http_raw(std::uint16_t port, const std::string& request) {
  // A failed connect returns this with status 0, which the stop tests use to mean that nothing
  // listens on the port.
  HttpAnswer a;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The 20-second receive timeout ends the read loop even if the server never closes, so a hang
  // becomes a failed expectation.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string all;
  char buf[65536];
  // Reads until recv returns 0 (orderly close) or fails or times out; the answer is only split
  // after the connection is over.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, n);
  ::close(fd);
  // Example: for "HTTP/1.0 200 OK\r\nA: b\r\n\r\nhi" the blank line starts at 21, so head is bytes
  // 0..22 (ending "A: b\r\n") and body starts at 25, giving "hi". Without a blank line everything
  // is head and body stays empty.
  const auto end = all.find("\r\n\r\n");
  a.head = all.substr(0, end == std::string::npos ? all.size() : end + 2);
  if (end != std::string::npos) a.body = all.substr(end + 4);
  std::smatch m;
  // Accepts HTTP/1.0 or 1.1 status lines; anything else leaves status at 0.
  if (std::regex_search(a.head, m, std::regex(R"(^HTTP/1\.[01] (\d{3}))")))
    a.status = std::stoi(m[1]);
  return a;
}

// Each entry in extra_headers must end in CRLF, because the final "\r\n" appended here is the
// blank line that ends the head.
HttpAnswer http(std::uint16_t port, const std::string& target, const std::string& method = "GET",
                const std::string& extra_headers = "") {
  return http_raw(
      port, method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
}

// Every "Server Status" in order of publication.
class StatusLog {
 public:
  // The callback runs on whichever thread publishes, so every access to seen_ takes m_. sub_ is
  // declared last, so it is destroyed first, before the mutex, vector and condition variable its
  // callback uses.
  explicit StatusLog(SignalBus& bus)
      : sub_(bus.subscribe<ServerStatus>([this](const ServerStatus& s) {
          std::lock_guard l(m_);
          seen_.push_back(s);
          cv_.notify_all();
        })) {}
  // Returns a copy, so callers can iterate without holding the lock while the server keeps
  // publishing.
  std::vector<ServerStatus> all() {
    std::lock_guard l(m_);
    return seen_;
  }
  // Waits (bounded, so a fault fails instead of hanging) until pred holds over what was seen.
  bool wait(const std::function<bool(const std::vector<ServerStatus>&)>& pred) {
    std::unique_lock l(m_);
    // pred is evaluated with m_ held, so it must not call all(), logs() or clear(); it gets false
    // after 20 seconds if pred never holds.
    return cv_.wait_for(l, 20s, [&] { return pred(seen_); });
  }
  // Statuses published before the call count too, so a port status that arrived early is not
  // missed.
  bool wait_for_kind(ServerStatus::Kind k) {
    return wait([k](const auto& v) {
      return std::any_of(v.begin(), v.end(), [k](const ServerStatus& s) { return s.kind == k; });
    });
  }
  // Keeps only log-kind texts, in publication order; port, error and stopped statuses are dropped.
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (auto& s : all())
      if (s.kind == ServerStatus::Kind::log) out.push_back(s.text);
    return out;
  }
  // Tests call this after start() so later counts and indexes begin with the statuses they cause.
  void clear() {
    std::lock_guard l(m_);
    seen_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ServerStatus> seen_;
  SignalBus::Subscription sub_;
};

// Port 0 lets the system choose; start() and PortZeroReportsTheBoundPortAfterTheStartLine read the
// chosen port back from the port status.
ServerControl start_control(std::uint16_t port, const fs::path& dir) {
  return ServerControl{ServerControl::Server::start, port, dir.string()};
}

// A served folder beside a secret file and folder, with links that lead out of it.
class HttpServerTest : public ::testing::Test {
 protected:
  // outside() holds the secrets and root() is its "served" subfolder. Every link named *_out, plus
  // linked_index/index.html, points back out to outside(), while link_in is a relative link to
  // hello.txt inside the folder.
  void SetUp() override {
    write_text(outside() / "secret.txt", kSecret);
    write_text(outside() / "outside_dir" / "secret2.txt", kSecret);
    write_text(outside() / "outside_dir" / "index.html", kSecret);
    write_text(root() / "hello.txt", "hello");
    write_text(root() / "page.HTML", "<p>page</p>");
    write_text(root() / "data.json", "{}");
    // The explicit length keeps the leading NUL byte; building from the bare char pointer would
    // stop at it and write nothing.
    write_text(root() / "firmware.bin", std::string("\x00\x01\x02\x03", 4));
    write_text(root() / "sub" / "a.bin", "A");
    write_text(root() / "withindex" / "index.html", "<h1>index html</h1>");
    // withindex has both index names, so the expected "<h1>index html</h1>" shows that index.html
    // is chosen over index.htm.
    write_text(root() / "withindex" / "index.htm", "not this one");
    write_text(root() / "withhtm" / "index.htm", "<h1>index htm</h1>");
    write_text(root() / "we<ird> & name.txt", "weird");
    // A folder literally named "%2e%2e" checks that percent signs in names are served as text and
    // not decoded a second time.
    write_text(root() / "%2e%2e" / "note.txt", "a folder named %2e%2e");
    fs::create_directories(root() / "empty");
    fs::create_symlink(outside() / "secret.txt", root() / "link_out");
    fs::create_symlink("../secret.txt", root() / "relative_link_out");
    fs::create_directory_symlink(outside() / "outside_dir", root() / "dirlink_out");
    fs::create_symlink(outside() / "outside_dir" / "index.html", root() / "empty_index_dir_link");
    fs::create_directories(root() / "linked_index");
    fs::create_symlink(outside() / "secret.txt", root() / "linked_index" / "index.html");
    fs::create_symlink("hello.txt", root() / "link_in");
  }
  void TearDown() override {
    bus_->publish(Shutdown{});
    controller_.reset();
  }
  fs::path outside() const { return temp_.path(); }
  fs::path root() const { return temp_.path() / "served"; }

  // Starts serving root() on a port the system picks; returns it.
  std::uint16_t start() {
    // Returns 0 if no port status arrives within the wait, after the EXPECT has already recorded
    // the failure.
    bus_->publish(start_control(0, root()));
    EXPECT_TRUE(status_.wait_for_kind(ServerStatus::Kind::port));
    // Takes the first port status seen; start() is called again in
    // StopEndsServingAndReportsStopped only after clear(), so the old port is gone by then.
    for (auto& s : status_.all())
      if (s.kind == ServerStatus::Kind::port) return static_cast<std::uint16_t>(std::stoi(s.text));
    return 0;
  }

  testing::TempDir temp_;
  // Members are built in declaration order: bus_ first because status_ subscribes to *bus_, and
  // status_ before controller_, so it is listening before the server is created.
  std::shared_ptr<SignalBus> bus_ = std::make_shared<SignalBus>();
  StatusLog status_{*bus_};
  std::shared_ptr<MyHTTPServer> controller_ = MyHTTPServer::create(bus_);
};

TEST_F(HttpServerTest, PortZeroReportsTheBoundPortAfterTheStartLine) {
  const std::uint16_t port = start();
  ASSERT_GT(port, 0);
  const auto seen = status_.all();
  // With port 0 the start log line already names the real port, and only then comes the port
  // status.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, ServerStatus::Kind::log);
  EXPECT_EQ(seen[0].text, "Server started on port " + std::to_string(port) + " ....");
  EXPECT_EQ(seen[1].kind, ServerStatus::Kind::port);
  EXPECT_EQ(seen[1].text, std::to_string(port));
  // myserver() is non-null while serving, and its bound port must match the one reported.
  ASSERT_NE(controller_->myserver(), nullptr);
  EXPECT_EQ(controller_->myserver()->bound_port(), port);
  EXPECT_EQ(http(port, "/hello.txt").body, "hello");
}

// Cases left short take the defaults: contains false (exact body) and an empty location (Location
// not checked).
struct ServeCase {
  std::string method, target, extra_headers;
  int status;
  std::string content_type;  // prefix; "" = not checked
  std::string body;          // exact unless contains is set
  bool contains = false;
  std::string location = "";
};

TEST_F(HttpServerTest, AnswersFilesFoldersRedirectsAndMisses) {
  const std::uint16_t port = start();
  const std::vector<ServeCase> cases = {
      {"GET", "/hello.txt", "", 200, "text/plain", "hello"},
      {"GET", "/hello.txt?download=1", "", 200, "text/plain", "hello"},
      {"GET", "/page.HTML", "", 200, "text/html", "<p>page</p>"},
      {"GET", "/data.json", "", 200, "application/json", "{}"},
      {"GET", "/firmware.bin", "", 200, "application/octet-stream",
       std::string("\x00\x01\x02\x03", 4)},
      {"GET", "/we%3Cird%3E%20%26%20name.txt", "", 200, "text/plain", "weird"},
      {"GET", "/%252e%252e/note.txt", "", 200, "text/plain", "a folder named %2e%2e"},
      {"GET", "/link_in", "", 200, "", "hello"},
      {"GET", "/sub", "", 301, "", "", false, "/sub/"},
      {"GET", "/sub?x=1", "", 301, "", "", false, "/sub/?x=1"},
      {"HEAD", "/sub", "", 301, "", "", false, "/sub/"},
      // A browser reads "//sub/" as the host "sub": one leading slash only.
      {"GET", "//sub", "", 301, "", "", false, "/sub/"},
      {"GET", "///sub?x=1", "", 301, "", "", false, "/sub/?x=1"},
      {"GET", "/sub/", "", 200, "text/html", "<a href=\"a.bin\">a.bin</a>", true},
      {"GET", "/withindex/", "", 200, "text/html", "<h1>index html</h1>"},
      {"GET", "/withhtm/", "", 200, "text/html", "<h1>index htm</h1>"},
      {"GET", "/empty/", "", 200, "text/html", "Directory listing for /empty/", true},
      {"GET", "/missing.txt", "", 404, "text/html", "File not found", true},
      {"GET", "/hello.txt/", "", 404, "", ""},
      {"GET", "/sub/nothing/", "", 404, "", ""},
      {"HEAD", "/hello.txt", "", 200, "text/plain", ""},
      {"GET", "/hello.txt", "Range: bytes=1-3\r\n", 206, "text/plain", "ell"},
      {"POST", "/hello.txt", "Content-Length: 0\r\n", 501, "", "Unsupported method", true},
  };
  // Each case uses its own HTTP/1.0 connection, so one case's answer cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpAnswer a = http(port, c.target, c.method, c.extra_headers);
    EXPECT_EQ(a.status, c.status) << a.head;
    if (!c.content_type.empty()) {
      // rfind with position 0 is a starts-with test, so a value such as "text/plain;
      // charset=utf-8" still matches "text/plain".
      EXPECT_EQ(a.header("Content-Type").rfind(c.content_type, 0), 0u) << a.head;
    }
    // A 404 case without contains skips the body check, so its error page text is not pinned.
    if (c.contains) {
      EXPECT_NE(a.body.find(c.body), std::string::npos) << a.body;
    } else if (c.status != 404) {
      EXPECT_EQ(a.body, c.body);
    }
    if (!c.location.empty()) {
      EXPECT_EQ(a.header("Location"), c.location);
    }
    // Only HEAD /hello.txt qualifies: a Content-Length of 5 (the length of "hello") while the body
    // is empty shows HEAD reports the size but sends nothing.
    if (c.method == "HEAD" && c.status == 200) {
      EXPECT_EQ(a.header("Content-Length"), "5");
    }
  }
}

TEST_F(HttpServerTest, ListingEscapesNamesAndMarksFoldersAndLinks) {
  const std::uint16_t port = start();
  // The root listing holds every SetUp entry, including the links, which are named but not
  // followed.
  HttpAnswer a = http(port, "/");
  ASSERT_EQ(a.status, 200);
  const std::string& page = a.body;
  EXPECT_NE(page.find("<title>Directory listing for /</title>"), std::string::npos);
  // The href is percent-encoded and the visible text HTML-escaped. Folders get a trailing slash
  // and symlinks an "@" suffix. For "%2e%2e" the href encodes each "%" as "%25" while the text
  // keeps it.
  EXPECT_NE(page.find("<a href=\"we%3Cird%3E%20%26%20name.txt\">we&lt;ird&gt; &amp; name.txt</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<a href=\"sub/\">sub/</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"link_in\">link_in@</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"%252e%252e/\">%2e%2e/</a>"), std::string::npos);
  // Sorted by name, case ignored.
  EXPECT_LT(page.find("data.json"), page.find("firmware.bin"));
  EXPECT_LT(page.find("hello.txt"), page.find("page.HTML"));
  EXPECT_EQ(page.find("we<ird>"), std::string::npos) << "a name never reaches the page raw";
}

TEST_F(HttpServerTest, NoRequestPathReachesOutsideTheFolder) {
  // Each target is tried with GET and HEAD. An answer with status 0 fails EXPECT_GE too, so the
  // server must answer with an error and not just drop the connection.
  const std::uint16_t port = start();
  const std::string abs_secret = (outside() / "secret.txt").string();
  const std::vector<std::string> targets = {
      "/../secret.txt",
      "/../../../../../../../../etc/passwd",
      "/sub/../../secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/.%2e/secret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/sub%5c..%5c..%5csecret.txt",
      "/%2e%2e%5csecret.txt",
      "/" + abs_secret,
      "/%2F" + abs_secret.substr(1),
      "//" + abs_secret,
      "/C:/Windows/win.ini",
      "/C:%5cWindows%5cwin.ini",
      "/link_out",
      "/relative_link_out",
      "/dirlink_out",
      "/dirlink_out/",
      "/dirlink_out/secret2.txt",
      "/dirlink_out/../secret.txt",
      "/empty_index_dir_link",
      "/hello.txt%00/../../secret.txt",
      "/%00",
      "..",
      "../secret.txt",
      "secret.txt",
      "http://127.0.0.1/../secret.txt",
      "/%2e%2e%2f%2e%2e%2fsecret.txt",
      "/sub/..",
      "/sub/%2e%2e",
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t);
    for (const char* method : {"GET", "HEAD"}) {
      HttpAnswer a = http(port, t, method);
      // "root:" is how a readable system passwd file begins, so its absence shows that the
      // "/../../etc/passwd" target reached nothing.
      EXPECT_GE(a.status, 400) << a.head;
      EXPECT_EQ(a.body.find(kSecret), std::string::npos);
      EXPECT_EQ(a.body.find("root:"), std::string::npos);
    }
  }
  // The listing of the folder holding the links names them without following them, and an
  // index file that leads out of the folder is passed over for the listing.
  EXPECT_EQ(http(port, "/").body.find(kSecret), std::string::npos);
  // Its index.html is a link out of the folder, so a listing is served in its place, not the
  // linked file and not a 404.
  HttpAnswer linked_index = http(port, "/linked_index/");
  EXPECT_EQ(linked_index.status, 200);
  EXPECT_NE(linked_index.body.find("Directory listing for /linked_index/"), std::string::npos);
  EXPECT_EQ(linked_index.body.find(kSecret), std::string::npos);
}

TEST_F(HttpServerTest, RequestLogLinesAsTheWindowShowsThem) {
  const std::uint16_t port = start();
  // Clearing after start() drops the start line and port status, so the four entries waited for
  // all come from the three requests below.
  status_.clear();
  ASSERT_EQ(http(port, "/hello.txt").status, 200);
  ASSERT_EQ(http(port, "/missing.txt").status, 404);
  ASSERT_EQ(http(port, "/sub").status, 301);
  // Three requests give four lines because the 404 logs an error line ("code 404, message ...")
  // before its access line.
  ASSERT_TRUE(status_.wait([](const auto& v) { return v.size() >= 4; }));
  const auto logs = status_.logs();
  ASSERT_EQ(logs.size(), 4u);
  // The stamp is the client address, two dashes, then a bracketed day/month-name/year time, as
  // request_log_line produces in LineFormat.
  const std::string stamp =
      R"(127\.0\.0\.1 - - \[\d\d/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4} \d\d:\d\d:\d\d\] )";
  EXPECT_TRUE(std::regex_match(logs[0], std::regex(stamp + R"("GET /hello\.txt HTTP/1\.0" 200 -)")))
      << logs[0];
  EXPECT_TRUE(std::regex_match(logs[1], std::regex(stamp + "code 404, message File not found")))
      << logs[1];
  EXPECT_TRUE(
      std::regex_match(logs[2], std::regex(stamp + R"("GET /missing\.txt HTTP/1\.0" 404 -)")))
      << logs[2];
  EXPECT_TRUE(std::regex_match(logs[3], std::regex(stamp + R"("GET /sub HTTP/1\.0" 301 -)")))
      << logs[3];
}

TEST(HttpRequestLog, LineFormat) {
  // 1 May 2024 14:03:22 local time.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean 2024 and May.
  tm.tm_year = 124;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 22;
  // -1 lets mktime decide whether daylight saving applies, so the wall-clock 14:03:22 is kept in
  // any season and comes back unchanged in the log line.
  tm.tm_isdst = -1;
  // The time is cast to microseconds before a TimePoint is built from it.
  const auto t = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::from_time_t(std::mktime(&tm)));
  EXPECT_EQ(request_log_line("192.168.1.20", TimePoint(t), "\"GET /update.bin HTTP/1.1\" 200 -"),
            "192.168.1.20 - - [01/May/2024 14:03:22] \"GET /update.bin HTTP/1.1\" 200 -");
}

// Browsers and download tools reuse one connection for many requests; closing it every few
// requests costs a new connection (and a new thread here) each time.
TEST_F(HttpServerTest, OneConnectionServesManyRequests) {
  const std::uint16_t port = start();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // An HTTP/1.1 request without "Connection: close", so the server may keep the connection for the
  // next request.
  const std::string request = "GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int answered = 0;
  std::string pending;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // One answer: the head, then the five bytes of hello.txt.
    std::size_t end;
    // Reads until pending holds a full head plus the five body bytes. recv returning 0 or less
    // (close or the 20-second timeout) breaks out, and the check after the loop ends the test
    // early with answered below 20.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos || pending.size() < end + 4 + 5) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos || pending.size() < end + 4 + 5) break;
    const std::string head = pending.substr(0, end);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_EQ(pending.substr(end + 4, 5), "hello");
    // Removes exactly this answer, so the next search for a blank line finds the following
    // answer's head.
    pending.erase(0, end + 4 + 5);
    ++answered;
  }
  ::close(fd);
  EXPECT_EQ(answered, 20);
}

// When the system can make no more threads: with no connection thread running, the new
// connection is closed unserved and the server goes on; with one running (kept by an open
// connection), the new connection waits for it and is served once that one ends.
TEST(BoundedHttpServerThreads, AThreadThatCannotBeMadeLeavesTheServerServing) {
  BoundedHttpServer server;
  std::atomic<int> threads_allowed{0};
  std::atomic<int> starts_refused{0};
  // fetch_sub returns the old count: a permit exists only while it was above 0. Otherwise the
  // starter throws the same system_error a failed std::thread creation gives and counts the
  // refusal.
  server.set_thread_starter([&](std::function<void()> fn) {
    if (threads_allowed.fetch_sub(1) <= 0) {
      ++starts_refused;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(fn));
  });
  server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until halt(), so it runs on its own thread and is joined at the end.
  std::thread loop([&] { server.listen_after_bind(); });

  {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20s);
    const auto refused = client.Get("/x");
    // With no permits and no connection thread running, the connection is closed unserved and
    // exactly one start was refused.
    EXPECT_FALSE(refused) << "served without a thread";
    EXPECT_EQ(starts_refused.load(), 1);
  }

  // Trace: the first client takes the one permit (old 1, now 0) and keeps the thread through
  // keep-alive. The second connection's start finds old 0, is refused (now -1) and raises
  // starts_refused to 2.
  threads_allowed = 1;
  httplib::Client first("127.0.0.1", port);
  first.set_keep_alive(true);
  first.set_read_timeout(20s);
  const auto a = first.Get("/x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The first connection stays open and keeps the one thread; the second must wait for it.
  httplib::Client second("127.0.0.1", port);
  second.set_read_timeout(30s);
  // Stopping the first client only after the second refusal means the second connection is already
  // waiting when the running thread frees up.
  std::thread ender([&] {
    while (starts_refused.load() < 2) std::this_thread::sleep_for(10ms);
    first.stop();
  });
  const auto b = second.Get("/x");
  ender.join();
  ASSERT_TRUE(b) << "the waiting connection was dropped";
  EXPECT_EQ(b->status, 200);
  EXPECT_EQ(b->body, "ok");
  // A further call to the starter would find the count below zero and make this 3, so the waiting
  // connection is served without another start.
  EXPECT_EQ(starts_refused.load(), 2);

  server.halt();
  loop.join();
}

TEST_F(HttpServerTest, StopEndsServingAndReportsStopped) {
  const std::uint16_t port = start();
  ASSERT_EQ(http(port, "/hello.txt").status, 200);
  status_.clear();
  // The statuses are read right after publish with no wait; if stopping published them on another
  // thread after returning, this count would be short.
  bus_->publish(ServerControl{ServerControl::Server::stop, 0, {}});
  // Stopping waits for the loop: everything is reported by the time the publish returns.
  const auto seen = status_.all();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "Server stopping....");
  EXPECT_EQ(seen[1].text, "Server stopped, no new requests will be served.");
  EXPECT_EQ(seen[2].kind, ServerStatus::Kind::stopped);
  EXPECT_EQ(controller_->myserver(), nullptr);
  EXPECT_EQ(http(port, "/hello.txt").status, 0) << "nothing listens any more";

  // A stop with nothing running does nothing; a new start serves again.
  status_.clear();
  // With nothing running a stop publishes nothing at all, not even a stopped status.
  bus_->publish(ServerControl{ServerControl::Server::stop, 0, {}});
  EXPECT_TRUE(status_.all().empty());
  const std::uint16_t again = start();
  EXPECT_EQ(http(again, "/hello.txt").body, "hello");

  // "HTTP Shutdown" stops it too and ends the controller.
  status_.clear();
  // shutdown_now() reporting true shows HTTPShutdown ended the controller as well as the running
  // server.
  bus_->publish(HTTPShutdown{});
  EXPECT_TRUE(controller_->shutdown_now());
  EXPECT_EQ(status_.all().back().kind, ServerStatus::Kind::stopped);
  EXPECT_EQ(http(again, "/hello.txt").status, 0);
}

TEST_F(HttpServerTest, PortInUseIsAnErrorThenStopped) {
  // A listener of our own holds the port.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // A zeroed address leaves sin_port 0, so bind takes a free port; getsockname reads it back, and
  // listen keeps it held during the start.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);

  bus_->publish(start_control(taken, root()));
  ASSERT_TRUE(status_.wait_for_kind(ServerStatus::Kind::stopped));
  const auto seen = status_.all();
  // A failed bind gives exactly an error status carrying the system's message, then stopped, and
  // no start line or port status.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, ServerStatus::Kind::error);
  EXPECT_EQ(seen[0].text, "port unavailable");
  EXPECT_EQ(seen[0].message, "Address already in use");
  EXPECT_EQ(seen[1].kind, ServerStatus::Kind::stopped);
  ::close(holder);
  // The advice comes first, with carriage returns as line breaks, and the system message last.
  EXPECT_EQ(port_unavailable_text(seen[0].message),
            "Sorry that port is in use, or you don't have permission to use it.\rYou can try port "
            "0 for auto port selection.\r\rAddress already in use");
}

TEST_F(HttpServerTest, MissingFolderIsAnErrorThenStopped) {
  bus_->publish(start_control(0, root() / "not-there"));
  ASSERT_TRUE(status_.wait_for_kind(ServerStatus::Kind::stopped));
  const auto seen = status_.all();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, ServerStatus::Kind::error);
  // The error message names the missing folder, so the user can see which path failed.
  EXPECT_NE(seen[0].message.find("not-there"), std::string::npos) << seen[0].message;
}

TEST(HttpServerRules, PortField) {
  // Only plain ASCII decimal digits from 0 to 65535 are accepted, and leading zeros are fine
  // ("00080" gives 80). Spaces, signs, trailing letters, empty text, values over 65535 and
  // non-ASCII digits give no port.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"8000", 8000}, {"0", 0},    {"65535", 65535}, {"00080", 80}, {"65536", {}},  {"80a", {}},
      {"", {}},       {" 80", {}}, {"-1", {}},       {"+80", {}},   {"999999", {}}, {"١٢", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_http_port(text), want) << text;
}

TEST(HttpServerRules, UrlsFromEveryInterface) {
  const auto urls = server_urls("8000");
  const auto interfaces = ipv4_interfaces();
  // One URL per IPv4 interface, in the same order, and loopback is always among them.
  ASSERT_EQ(urls.size(), interfaces.size());
  for (std::size_t i = 0; i < urls.size(); ++i)
    EXPECT_EQ(urls[i], "http://" + interfaces[i].address + ":8000");
  EXPECT_NE(std::find(urls.begin(), urls.end(), "http://127.0.0.1:8000"), urls.end());
}

TEST(HttpServerRules, InitialFolder) {
  testing::TempDir dir;
  // An existing folder is kept as given; a missing one, or none at all, falls back to the current
  // directory.
  EXPECT_EQ(initial_serving_directory(dir.path().string()), dir.path());
  EXPECT_EQ(initial_serving_directory((dir.path() / "gone").string()), fs::current_path());
  EXPECT_EQ(initial_serving_directory(std::nullopt), fs::current_path());
}

// The pure mapping, on the same kind of folder: every attempt to leave it is not found.
TEST(ResolveRequestPath, Table) {
  testing::TempDir temp;
  const fs::path root = temp.path() / "served";
  write_text(temp.path() / "secret.txt", kSecret);
  write_text(root / "a.txt", "a");
  write_text(root / "d" / "index.htm", "i");
  fs::create_directories(root / "e");
  fs::create_symlink(temp.path() / "secret.txt", root / "out");
  fs::create_directory_symlink(temp.path(), root / "up");
  using K = ResolvedPath::Kind;
  // Expected paths are built from the canonical root because results are real paths with links
  // resolved, as "/up/served/a.txt" shows by landing on real / "a.txt".
  const fs::path real = fs::canonical(root);
  // Any ".." segment is refused even when the result would stay inside, as "/e/../a.txt" shows. A
  // folder without a trailing slash redirects, and "." and repeated leading slashes collapse.
  const std::vector<std::tuple<std::string, K, fs::path>> cases = {
      {"/a.txt", K::file, real / "a.txt"},
      {"/./a.txt", K::file, real / "a.txt"},
      {"//a.txt", K::file, real / "a.txt"},
      {"/d", K::redirect, real / "d"},
      {"/d/", K::file, real / "d" / "index.htm"},
      {"/e/", K::listing, real / "e"},
      {"/", K::listing, real},
      {"/e/./", K::listing, real / "e"},
      {"/a.txt/", K::not_found, {}},
      {"/nope", K::not_found, {}},
      {"/../secret.txt", K::not_found, {}},
      {"/e/../a.txt", K::not_found, {}},
      {"/..", K::not_found, {}},
      {"/out", K::not_found, {}},
      {"/up/secret.txt", K::not_found, {}},
      // Out through one link and back in: what is reached lies inside the folder.
      {"/up/served/a.txt", K::file, real / "a.txt"},
      {"/a\\..\\..\\secret.txt", K::not_found, {}},
      {"/C:secret.txt", K::not_found, {}},
      {std::string("/a.txt\0", 7), K::not_found, {}},
      {"a.txt", K::not_found, {}},
      {"", K::not_found, {}},
  };
  // The path is only compared when something was found; not_found cases carry no path to check.
  for (const auto& [url, kind, path] : cases) {
    SCOPED_TRACE("'" + url + "'");
    ResolvedPath r = resolve_request_path(root, url);
    EXPECT_EQ(r.kind, kind);
    if (kind != K::not_found) {
      EXPECT_EQ(r.path, path);
    }
  }
  EXPECT_EQ(redirect_location("/d"), "/d/");
  EXPECT_EQ(redirect_location("/d?x=1&y"), "/d/?x=1&y");
  // Leading slashes collapse to one so the Location cannot be read as another host; slashes inside
  // the query string are left alone.
  EXPECT_EQ(redirect_location("//evil.example/d"), "/evil.example/d/");
  EXPECT_EQ(redirect_location("//d?x=//y"), "/d/?x=//y");
  // The type comes from the extension with case ignored. An unknown extension, or none, gives
  // application/octet-stream.
  EXPECT_EQ(content_type_for("X.PNG"), "image/png");
  EXPECT_EQ(content_type_for("firmware.unknownext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace tavrin
