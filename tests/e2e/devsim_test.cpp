// The device simulator driven over raw sockets: request/reply lines, strict framing, TLS,
// addressed sub-devices, descriptor download and upload, discovery, Telnet, DHCP and faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/support/devsim_process.hpp"
#include "vavorezi/codec.hpp"

namespace tavrin::e2e {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for every started group of three bytes, plus a closing
  // NUL, so 300 bytes need 400 + 1. The resize to its returned count drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string unbase64(const std::string& text) {
  // Decoded output is never longer than its Base64 text, so text.size() bytes are enough room.
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as zero bytes.
  int pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // Example: "QUJDRA==" decodes to six bytes, two of them padding zeros; subtracting pad leaves
  // the four bytes of "ABCD".
  out.resize(static_cast<std::size_t>(n - pad));
  return out;
}

std::string md5_hex(const std::string& bytes) {
  // EVP_Digest fills the 16-byte MD5 digest and sets length. Each byte becomes two lowercase hex
  // digits, giving the 32-character form sent as an upload checksum.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  // Two hex digits plus the NUL that snprintf always writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

// A blocking TCP client with an optional TLS layer; every read gives up after `timeout`.
class RawClient {
 public:
  // Connects at construction and throws if the connection fails, so a test cannot go on with a
  // dead socket.
  RawClient(const std::string& ip, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect to " + ip + " failed");
    }
    // TCP_NODELAY sends each short request line at once instead of holding it back to coalesce.
    // This keeps timing checks such as "nothing before the acknowledgement" meaningful.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The SSL object is freed before the context it was made from, and the socket is closed last.
  ~RawClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    close(fd_);
  }

  // Sends all bytes in one call and asserts that the whole count went out. Returning void lets it
  // use ASSERT_EQ, which on failure leaves only this function. Once start_tls has run, data goes
  // through the SSL layer on the same socket.
  void send(const std::string& bytes) {
    if (ssl_ != nullptr) {
      ASSERT_EQ(SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())),
                static_cast<int>(bytes.size()));
    } else {
      // MSG_NOSIGNAL makes a write to a peer that has closed fail with an error instead of raising
      // SIGPIPE and killing the test binary.
      ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size()));
    }
  }

  // The next line with its LF; what arrived before a close or time-out otherwise.
  std::string line(std::chrono::milliseconds timeout = 5s) {
    // The deadline is fixed once, so repeated partial reads share one time budget. Bytes after the
    // first LF stay in buffer_ for the next call. On time-out or close the partial rest is
    // returned, empty when nothing came, which is how tests see a cut-off reply.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string out = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        return out;
      }
      if (!fill(deadline)) {
        std::string out;
        out.swap(buffer_);
        return out;
      }
    }
  }

  // Everything that arrives within `timeout` (or until the peer closes).
  std::string drain(std::chrono::milliseconds timeout) {
    // Reads until the deadline passes or the peer closes, then hands over everything buffered,
    // including bytes left over from earlier line() calls. Tests use it to assert that nothing
    // arrives within a window.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    std::string out;
    out.swap(buffer_);
    return out;
  }

  // Becomes true once a read returned zero or an error. A mere time-out leaves it false, so tests
  // can tell a silent open connection from a closed one.
  bool closed() const { return closed_; }

  // Client handshake without verification; returns the SHA-256 of the server certificate.
  std::string start_tls() {
    // No verify mode is set on the context, so any certificate is accepted; tests compare the
    // returned fingerprint with the one the simulator reports instead. Call it only after the
    // plaintext starttls exchange; afterwards send and fill go through ssl_.
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
    // The digest is written as uppercase hex pairs joined by colons, so a 32-byte SHA-256 gives 95
    // characters in the form "AB:CD:...".
    X509* cert = SSL_get1_peer_certificate(ssl_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), digest, &length);
    X509_free(cert);
    std::string out;
    // Room for a colon, two digits and the NUL.
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
      out += pair;
    }
    return out;
  }

 private:
  // Adds one read's worth of bytes to buffer_ and reports whether anything came. SSL_pending
  // counts bytes OpenSSL has already decrypted and holds internally. Those do not show up on the
  // socket, so polling would wait for nothing, and the check skips the poll.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // A deadline already passed, a poll time-out and a poll error all return false without
      // marking the connection closed.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    char chunk[65536];
    int n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                            : static_cast<int>(recv(fd_, chunk, sizeof chunk, 0));
    // Zero means an orderly close; a negative value, a socket or TLS error, is treated the same.
    // Either way, later fills return false at once.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  // ctx_ and ssl_ stay null until start_tls; once ssl_ is set, send and fill switch to TLS.
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  // Bytes received but not yet handed out by line or drain.
  std::string buffer_;
  bool closed_ = false;
};

// The JSON after "<marker> " in a reply line (prefix and LF included in `line`).
Json body_after(const std::string& line, const std::string& marker) {
  // The marker must be followed by a space, so "@get" also matches after an address prefix such as
  // "[PC1][hub&Amp1] ". Parsing runs from after that space to the end, and the trailing LF counts
  // as JSON white space. Example: for "@get {\"value\":1}\n" the offset is 5 and the body is
  // {"value":1}. A line without the marker throws, failing the test with the line shown.
  auto at = line.find(marker + " ");
  if (at == std::string::npos) throw std::runtime_error("no " + marker + " in: " + line);
  return Json::parse(line.substr(at + marker.size() + 1));
}

// Builds the device entry the tests share. Tests never use these zero ports directly; they connect
// to the ports read back from sim.device. The serial number follows the host name, so "hub"
// answers "SN-hub".
Json device(const std::string& hostname, const std::string& bind) {
  return Json{{"hostname", hostname},
              {"mac", "00:60:9f:aa:00:01"},
              {"bind", bind},
              {"vavorezi_port", 0},
              {"discovery_port", 0},
              {"telnet_port", 0},
              {"descriptor", "controller.json"},
              {"descriptor_location", "/var/descriptors/controller.json"},
              {"values", {{"/configuration/device/serialnumber", "SN-" + hostname}}}};
}

Json fleet_of(const std::vector<Json>& devices) {
  // Wraps the entries under "devices", the fleet shape handed to DevsimProcess.
  Json fleet = Json::object();
  fleet["devices"] = devices;
  return fleet;
}

TEST(Devsim, GetAndSetRoundTripAndStopOnSigterm) {
  // Each test binds its devices to their own loopback address, so the fleets of different tests do
  // not clash.
  DevsimProcess sim(fleet_of({device("hub", "127.0.0.21")}));
  const auto& d = sim.device("hub");
  RawClient c(d.bind, d.vavorezi_port);

  // The reply is the request word prefixed with "@", then compact JSON echoing the path with its
  // value, then LF.
  c.send("get {\"path\":\"/configuration/device/serialnumber\"}\n");
  EXPECT_EQ(c.line(),
            "@get {\"path\":\"/configuration/device/serialnumber\",\"value\":\"SN-hub\"}\n");
  c.send("get {\"path\":\"/configuration/device/descriptorlocation\"}\n");
  EXPECT_EQ(body_after(c.line(), "@get")["value"], "/var/descriptors/controller.json");

  // Typed text is accepted for an integer and stored as a number; limits are enforced.
  c.send("set {\"path\": \"/audio/volume\", \"value\": \"55\"}\n");
  // The text "55" comes back as the number 55, showing it was stored as an integer.
  EXPECT_EQ(body_after(c.line(), "@set"), (Json{{"path", "/audio/volume"}, {"value", 55}}));
  c.send("set {\"path\": \"/audio/volume\", \"value\": 101}\n");
  EXPECT_EQ(body_after(c.line(), "@set"), (Json{{"error", "value out of range"}}));
  c.send("set {\"path\": \"/configuration/device/serialnumber\", \"value\": \"x\"}\n");
  EXPECT_EQ(body_after(c.line(), "@set"), (Json{{"error", "read only"}}));
  // Writing 2 to /audio/source is answered with the label "Analog", so this path maps numbers to
  // names.
  c.send("set {\"path\": \"/audio/source\", \"value\": 2}\n");
  EXPECT_EQ(body_after(c.line(), "@set")["value"], "Analog");

  // A list of requests gets a list of replies in the same order, and one bad path gives an error
  // element without failing the others. "format": "string" returns the stored 55 as "55".
  c.send(
      "get [{\"format\": \"string\", \"path\": \"/audio/volume\"}, {\"path\": \"/relay/4/state\"}, "
      "{\"path\": \"/nowhere\"}]\n");
  Json reply = body_after(c.line(), "@get");
  ASSERT_TRUE(reply.is_array());
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0], (Json{{"path", "/audio/volume"}, {"value", "55"}}));
  EXPECT_EQ(reply[1], (Json{{"path", "/relay/4/state"}, {"value", false}}));
  EXPECT_EQ(reply[2]["error"], "invalid path");
  // A single failing get carries only the error, with no path member.
  c.send("get {\"path\": \"/nowhere\"}\n");
  EXPECT_EQ(c.line(), "@get {\"error\":\"invalid path\"}\n");

  // exec is answered with a bare "@exec" and no JSON.
  c.send("exec {\"command\": \"reboot\", \"path\": \"/configuration/device/\"}\n");
  EXPECT_EQ(c.line(), "@exec\n");
  c.send("disco {\"params\": [\"name\", \"mac\"]}\n");
  EXPECT_EQ(body_after(c.line(), "@disco"), (Json{{"name", "hub"}, {"mac", "00:60:9f:aa:00:01"}}));
  // What the device knows about itself is answered too; what it does not know is left out.
  c.send("disco {\"params\": [\"serialnumber\", \"firmwareversion\", \"name\"]}\n");
  EXPECT_EQ(body_after(c.line(), "@disco"), (Json{{"serialnumber", "SN-hub"}, {"name", "hub"}}));

  // stop is expected to end the simulator with exit status 0.
  EXPECT_EQ(sim.stop(), 0);
}

TEST(Devsim, MalformedLinesAreRefused) {
  DevsimProcess sim(fleet_of({device("strict", "127.0.0.22")}));
  const auto& d = sim.device("strict");
  RawClient c(d.bind, d.vavorezi_port);
  // Each case is sent alone and must draw exactly the given reply line.
  struct Case {
    const char* sent;
    const char* reply;
  };
  // An unreadable command is refused with no "@" prefix, while a known command gets "@<command>"
  // even on error. A CR before the LF, a doubled space and a missing space each count as
  // malformed.
  const Case cases[] = {
      {"get {\"path\":\"/audio/volume\"}\r\n", "{\"error\":\"line ends with CR\"}\n"},
      {"get  {\"path\":\"/audio/volume\"}\n", "@get {\"error\":\"missing JSON\"}\n"},
      {"get{\"path\":\"/audio/volume\"}\n", "{\"error\":\"unknown command\"}\n"},
      {"get {\"path\":\n", "@get {\"error\":\"invalid JSON\"}\n"},
      {"frobnicate {}\n", "{\"error\":\"unknown command\"}\n"},
      {"block {\"blockno\":1}\n", "@block {\"error\":\"no transfer in progress\"}\n"},
  };
  // All cases share one connection, so the device must stay usable after every refused line.
  for (const auto& c_ : cases) {
    c.send(c_.sent);
    EXPECT_EQ(c.line(), c_.reply) << "sent: " << c_.sent;
  }
  // Without its LF a request is not complete: nothing comes back until the LF arrives.
  c.send("get {\"path\":\"/audio/volume\"}");
  // An answer to the unterminated request would show up within these 400 ms.
  EXPECT_EQ(c.drain(400ms), "");
  c.send("\n");
  // Once the LF arrives, the buffered request is answered; 40 is the volume this device starts
  // with.
  EXPECT_EQ(body_after(c.line(), "@get")["value"], 40);
}

TEST(Devsim, TlsRequiredStartTlsAndCertificateRotation) {
  Json dev = device("secure", "127.0.0.23");
  // With tls_required set, plain requests other than starttls are refused.
  dev["tls_required"] = true;
  DevsimProcess sim(fleet_of({dev}));
  const auto& d = sim.device("secure");
  // DevsimProcess reports the certificate fingerprint in the same colon-separated uppercase form
  // that start_tls returns.
  ASSERT_FALSE(d.fingerprint.empty());

  RawClient c(d.bind, d.vavorezi_port);
  c.send("get {\"path\":\"/configuration/device/serialnumber\"}\n");
  EXPECT_EQ(c.line(), "@get {\"error\":\"TLS Required\"}\n");
  c.send("starttls {}\n");
  // The plaintext acknowledgement must be read before the handshake, or its bytes would be handed
  // to OpenSSL.
  EXPECT_EQ(c.line(), "@starttls\n");
  EXPECT_EQ(c.start_tls(), d.fingerprint);
  c.send("get {\"path\":\"/configuration/device/serialnumber\"}\n");
  EXPECT_EQ(body_after(c.line(), "@get")["value"], "SN-secure");

  // Bytes pipelined behind the request would be taken as if they came over TLS: refused.
  RawClient injected(d.bind, d.vavorezi_port);
  // Both lines leave in one send, so the get is already buffered on the device when the handshake
  // would begin.
  injected.send("starttls {}\nget {\"path\":\"/audio/volume\"}\n");
  // The device must neither answer nor handshake. It closes, which drain sees as a closed
  // connection with nothing read.
  EXPECT_EQ(injected.drain(2s), "");
  EXPECT_TRUE(injected.closed());

  // SIGUSR1 rotates the certificate, and the simulator prints a "rotated secure ..." line holding
  // the new fingerprint after "fingerprint=". That label is 12 characters long, hence the offset
  // below.
  sim.send_signal(SIGUSR1);
  std::string rotated = sim.wait_for_line("rotated secure ");
  std::string fresh = rotated.substr(rotated.find("fingerprint=") + 12);
  EXPECT_NE(fresh, d.fingerprint);
  // A new connection must present the rotated certificate.
  RawClient again(d.bind, d.vavorezi_port);
  again.send("starttls {}\n");
  EXPECT_EQ(again.line(), "@starttls\n");
  EXPECT_EQ(again.start_tls(), fresh);
}

TEST(Devsim, AddressedLinesReachSubDevicesAndListShowsEndpoints) {
  Json hub = device("hub", "127.0.0.24");
  // One sub-device whose own values override the serial number.
  hub["sub_devices"] =
      Json::array({Json{{"name", "Amp1"},
                        {"classname", "Amplifier"},
                        {"guid", "g-1"},
                        {"model", "AMP-2X"},
                        {"family", "Audio"},
                        {"descriptor", "amplifier.json"},
                        {"values", {{"/configuration/device/serialnumber", "AMP-1"}}}}});
  DevsimProcess sim(fleet_of({hub, device("other", "127.0.0.25")}));
  const auto& d = sim.device("hub");
  RawClient c(d.bind, d.vavorezi_port);

  // The prefix is [target][source], and the reply swaps the two. "hub&Amp1" routes to sub-device
  // Amp1 of hub, which answers with its own serial, AMP-1.
  c.send("[hub&Amp1][PC1] get {\"path\":\"/configuration/device/serialnumber\"}\n");
  std::string line = c.line();
  EXPECT_TRUE(line.starts_with("[PC1][hub&Amp1] @get ")) << line;
  EXPECT_EQ(body_after(line, "@get")["value"], "AMP-1");
  // An unknown sub-device name still gets an addressed reply, carrying an error.
  c.send("[hub&Nobody][PC1] get {\"path\":\"/configuration/device/serialnumber\"}\n");
  EXPECT_EQ(c.line(), "[PC1][hub&Nobody] @get {\"error\":\"unknown target\"}\n");

  // list discovered shows the fleet's endpoints: first the hub's sub-device, tagged with container
  // "container" and the hub's address as realIP, then the other device, which is not tagged that
  // way.
  c.send("list {\"command\":\"discovered\"}\n");
  Json endpoints = body_after(c.line(), "@list")["endpoints"];
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0], (Json{{"container", "container"},
                                {"realIP", "127.0.0.24"},
                                {"name", "Amp1"},
                                {"classname", "Amplifier"},
                                {"guid", "g-1"},
                                {"model", "AMP-2X"},
                                {"family", "Audio"},
                                {"devicestate", "online"}}));
  EXPECT_EQ(endpoints[1]["realIP"], "127.0.0.25");
  EXPECT_EQ(endpoints[1]["name"], "other");
  EXPECT_NE(endpoints[1]["container"], "container");
}

TEST(Devsim, DescriptorDownloadWaitsForEveryAcknowledgement) {
  DevsimProcess sim(fleet_of({device("dl", "127.0.0.26")}));
  const auto& d = sim.device("dl");
  // The expected bytes come straight from the descriptor file the fleet uses.
  const std::string descriptor = read_file(DevsimProcess::fleet_dir() / "controller.json");
  RawClient c(d.bind, d.vavorezi_port);

  // begin is answered with the file's raw length. The blocks then come one at a time as addressed
  // "block" requests, with blockno counting from 1.
  c.send(
      "[dl][PC1] getfile {\"blocksize\": 1024, \"path\": \"/var/descriptors/controller.json\", "
      "\"state\": \"begin\"}\n");
  Json begin = body_after(c.line(), "@getfile");
  EXPECT_EQ(begin["length"], descriptor.size());
  std::string text;
  int blocks = 0;
  // A block without "data" marks the end. The block texts are joined before decoding, which works
  // only if they are consecutive slices of one Base64 text, padded only at its end.
  for (;;) {
    std::string line = c.line();
    ASSERT_TRUE(line.starts_with("[PC1][dl] block ")) << line;
    Json block = body_after(line, "block");
    ASSERT_EQ(block["blockno"], blocks + 1);
    ++blocks;
    if (!block.contains("data")) break;
    text += block["data"].get<std::string>();
    // After block 1 the device must wait: anything arriving within 300 ms, before the
    // acknowledgement, fails the test.
    if (blocks == 1) {
      EXPECT_EQ(c.drain(300ms), "") << "a block came before the acknowledgement";
    }
    // Acknowledges with the number just received; the device sends the next block only then.
    c.send("[dl][PC1] @block {\"blockno\": " + std::to_string(blocks) + "}\n");
  }
  // More than three blocks shows that the 1024 block size really split the file.
  EXPECT_GT(blocks, 3);
  // The final block, which has no data, is acknowledged with an empty body before the end request.
  c.send("[dl][PC1] @block {}\n");
  c.send("[dl][PC1] getfile {\"length\": " + std::to_string(descriptor.size()) +
         ", \"state\": \"end\"}\n");
  EXPECT_EQ(body_after(c.line(), "@getfile")["state"], "end");
  EXPECT_EQ(unbase64(text), descriptor);

  // Acknowledging the wrong block ends the download with an error.
  c.send(
      "getfile {\"blocksize\": 1024, \"path\": \"/var/descriptors/controller.json\", "
      "\"state\": \"begin\"}\n");
  // Skips the begin reply and block 1.
  c.line();
  c.line();
  // Acknowledging block 2 while block 1 is pending aborts the download, and the error is reported
  // on getfile.
  c.send("@block {\"blockno\": 2}\n");
  EXPECT_EQ(c.line(), "@getfile {\"error\":\"unexpected block acknowledgement\"}\n");
}

TEST(Devsim, UploadIsStoredOnlyWhenTheChecksumMatches) {
  Json dev = device("up", "127.0.0.27");
  dev["putfile_blocksize"] = 400;  // 300 raw bytes per block
  DevsimProcess sim(fleet_of({dev}));
  const auto& d = sim.device("up");
  // Byte i is i*7 mod 251, so the file holds zeros and bytes above 0x7f and is not text.
  std::string file(1000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 251);

  // Each upload uses a fresh connection. The device answers begin with its own block size, 400,
  // overriding the 262144 asked for. The file then lands in output_dir/up under its last path
  // component.
  auto upload = [&](const std::string& name, const std::string& checksum) {
    RawClient c(d.bind, d.vavorezi_port);
    c.send("putfile " +
           Json{{"blocksize", 262144},
                {"checksum", checksum},
                {"length", file.size()},
                {"path", "/\\C:\\files\\..\\" + name},
                {"state", "begin"}}
               .dump() +
           "\n");
    Json begin = body_after(c.line(), "@putfile");
    EXPECT_EQ(begin["blocksize"], 400);
    // The 1000 bytes go out as blocks 1 to 4 of 300, 300, 300 and 100 bytes, each acknowledged by
    // echoing its blockno.
    for (std::size_t offset = 0, n = 1; offset < file.size(); offset += 300, ++n) {
      c.send("block " + Json{{"blockno", n}, {"data", base64(file.substr(offset, 300))}}.dump() +
             "\n");
      EXPECT_EQ(body_after(c.line(), "@block"), (Json{{"blockno", n}}));
    }
    // end repeats the total length, and the reply carries either result or error.
    c.send("putfile {\"length\": 1000, \"state\": \"end\"}\n");
    return body_after(c.line(), "@putfile");
  };

  // The correct MD5 gets "ok", and the exact bytes land in the device's output folder.
  Json good = upload("fw.bin", md5_hex(file));
  EXPECT_EQ(good["result"], "ok");
  EXPECT_EQ(read_file(sim.output_dir() / "up" / "fw.bin"), file);

  // Thirty-two zeros form a checksum of the right shape that does not match, so the file must not
  // be kept.
  Json bad = upload("bad.bin", std::string(32, '0'));
  EXPECT_EQ(bad["error"], "checksum mismatch");
  EXPECT_FALSE(std::filesystem::exists(sim.output_dir() / "up" / "bad.bin"));
}

// A client names the file as "/\" and its full local path; anything else is refused.
TEST(Devsim, UploadPathIsThePrefixedFullLocalPath) {
  DevsimProcess sim(fleet_of({device("paths", "127.0.0.35")}));
  const auto& d = sim.device("paths");
  // The "/\" prefix must come first, followed by an absolute local path in Unix, drive-letter or
  // UNC form. A lost prefix or a relative path is refused at begin.
  const std::pair<std::string, bool> cases[] = {
      {"/\\/home/tech/p.bin", true},
      {"/\\C:\\fw\\p.bin", true},
      {"/\\\\\\server\\share\\p.bin", true},
      {"/home/tech/p.bin", false},  // the prefix lost
      {"\\C:\\fw\\p.bin", false},
      {"/\\p.bin", false},  // a path as typed, not the full one
      {"/\\fw/p.bin", false},
  };
  // Each path gets a fresh connection. A zero-length upload with the MD5 of empty input needs no
  // block between begin and end.
  for (const auto& [path, accepted] : cases) {
    SCOPED_TRACE(path);
    RawClient c(d.bind, d.vavorezi_port);
    c.send("putfile " +
           Json{{"blocksize", 262144},
                {"checksum", md5_hex("")},
                {"length", 0},
                {"path", path},
                {"state", "begin"}}
               .dump() +
           "\n");
    const Json begin = body_after(c.line(), "@putfile");
    if (!accepted) {
      EXPECT_EQ(begin, (Json{{"error", "invalid path"}}));
      continue;
    }
    EXPECT_TRUE(begin.contains("blocksize")) << begin.dump();
    c.send("putfile {\"length\": 0, \"state\": \"end\"}\n");
    EXPECT_EQ(body_after(c.line(), "@putfile")["result"], "ok");
  }
}

// The device decodes upload blocks strictly: a block whose Base64 is malformed in any way is
// refused, a well-formed one (with or without padding, JSON escapes or not) is stored exactly.
TEST(Devsim, UploadBlocksMustHoldStrictBase64) {
  DevsimProcess sim(fleet_of({device("b64", "127.0.0.34")}));
  const auto& d = sim.device("b64");
  struct Case {
    std::string data_json;  // the "data" member as it stands on the line
    // The bytes expected on disk, or nullopt when the block must be refused.
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {R"("QUJD")", "ABC"},
      {R"("QUJDRA==")", "ABCD"},
      {R"("QUJDREU=")", "ABCDE"},
      {R"("QUJ\/")", "AB\x7f"},         // an escaped slash is still a slash
      {R"("QUJDRA")", std::nullopt},    // padding left out
      {R"("QUJDRA=")", std::nullopt},   // length not a multiple of four
      {R"("QUJDR===")", std::nullopt},  // three padding characters
      {R"("====")", std::nullopt},
      {R"("QQ==QUJD")", std::nullopt},   // padding before the last group
      {R"("QU=D")", std::nullopt},       // data after padding
      {R"("QUJ\nRA==")", std::nullopt},  // white space
      {R"("QU D")", std::nullopt},
      {R"("QUJ-")", std::nullopt},  // the URL-safe alphabet
      {R"("QUJ_")", std::nullopt},
      {R"("QU\u0000D")", std::nullopt},
      {"\"QU\xc3\xa9\"", std::nullopt},  // bytes above 0x7f
  };
  // Checksum and length are taken from the expected bytes so that valid cases can finish. Refused
  // cases use empty ones, which are never checked because the block itself fails.
  for (const auto& k : cases) {
    SCOPED_TRACE("data " + k.data_json);
    const std::string bytes = k.stored.value_or("");
    RawClient c(d.bind, d.vavorezi_port);
    c.send("putfile " +
           Json{{"blocksize", 262144},
                {"checksum", md5_hex(bytes)},
                {"length", bytes.size()},
                {"path", "/\\C:\\case.bin"},
                {"state", "begin"}}
               .dump() +
           "\n");
    // The begin reply is only parsed, which still fails the test if it is not an @putfile line.
    body_after(c.line(), "@putfile");
    // data_json is pasted in unchanged, so the device sees the exact escapes.
    c.send("block {\"blockno\": 1, \"data\": " + k.data_json + "}\n");
    const Json ack = body_after(c.line(), "@block");
    if (!k.stored) {
      EXPECT_EQ(ack, (Json{{"error", "invalid data"}}));
      continue;
    }
    EXPECT_EQ(ack, (Json{{"blockno", 1}}));
    c.send("putfile " + Json{{"length", bytes.size()}, {"state", "end"}}.dump() + "\n");
    EXPECT_EQ(body_after(c.line(), "@putfile")["result"], "ok");
    // Every case writes case.bin; each valid case overwrites it and checks it before the next.
    EXPECT_EQ(read_file(sim.output_dir() / "b64" / "case.bin"), bytes);
  }
}

TEST(Devsim, DiscoveryAnswersToTheSenderAndReplyPort) {
  DevsimProcess sim(fleet_of({device("finder", "127.0.0.28")}));
  const auto& d = sim.device("finder");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
  socklen_t len = sizeof me;
  getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(d.discovery_port));
  inet_pton(AF_INET, d.bind.c_str(), &to.sin_addr);
  // Waits up to `wait` for one datagram; a time-out gives an empty string.
  auto receive = [&](std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::string{};
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  };

  const std::string request = "disco {\"replyport\":" + std::to_string(ntohs(me.sin_port)) +
                              ",\"params\":[\"ip\",\"name\",\"mac\"]}";
  // A request with a line end is not a discovery datagram.
  sendto(fd, (request + "\n").data(), request.size() + 1, 0, reinterpret_cast<sockaddr*>(&to),
         sizeof to);
  // 400 ms of silence is taken to mean the LF-terminated datagram was ignored.
  EXPECT_EQ(receive(400ms), "");
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // The answer goes to the replyport, carries the device's bind address as ip and has no line end.
  EXPECT_EQ(receive(5000ms),
            "@disco {\"ip\":\"127.0.0.28\",\"name\":\"finder\",\"mac\":\"00:60:9f:aa:00:01\"}");
  close(fd);
}

TEST(Devsim, TelnetOffersOptionsEchoesAndRecordsWhatItReceived) {
  Json dev = device("tn", "127.0.0.29");
  // Whole-line commands are matched exactly; "prefix" entries take longer lines that start with
  // the command. "sets" stores the rest of the line in a device variable, {name} in a reply is
  // replaced by that variable, and {arg} by the rest after the prefix.
  dev["telnet"] = Json{
      {"banner", "Hello\r\n"},
      {"prompt", "tn> "},
      {"replies",
       Json::array(
           {Json{{"command", "show ip"}, {"reply", "IP: 10.1.2.3 \r\n"}},
            Json{{"command", "show"}, {"prefix", true}, {"reply", "[{arg}|{arg}]\r\n"}},
            Json{{"command", "mode "}, {"prefix", true}, {"sets", "mode"}, {"reply", "ok\r\n"}},
            Json{{"command", "mode"}, {"reply", "mode {mode} {other}\r\n"}}})},
      {"vars", {{"mode", "auto"}}}};
  DevsimProcess sim(fleet_of({dev}));
  const auto& d = sim.device("tn");
  // On connect the device sends a fixed byte sequence, then the banner and the prompt.
  RawClient c(d.bind, d.telnet_port);
  EXPECT_EQ(c.drain(500ms), std::string("\xff\xfc\x01\xff\xfd\x18Hello\r\ntn> "));

  // The three leading bytes are not echoed. The device echoes the typed line with CR LF, then the
  // reply and a new prompt.
  const std::string sent = std::string("\xff\xfd\x01", 3) + "show ip\r";
  c.send(sent);
  EXPECT_EQ(c.drain(500ms), "show ip\r\nIP: 10.1.2.3 \r\ntn> ");
  c.send("bogus\r");
  EXPECT_EQ(c.drain(500ms), "bogus\r\nUnknown command\r\ntn> ");
  // A prefix reply takes any line that starts with it (a whole-line reply wins), not the bare
  // prefix, and repeats the rest of the line wherever the reply says {arg}.
  c.send("show mode\r");
  // The rest of "show mode" after "show" is " mode", leading space kept, so "[{arg}|{arg}]" gives
  // "[ mode| mode]".
  EXPECT_EQ(c.drain(500ms), "show mode\r\n[ mode| mode]\r\ntn> ");
  // "sho" is shorter than the prefix and does not match it.
  c.send("sho\r");
  EXPECT_EQ(c.drain(500ms), "sho\r\nUnknown command\r\ntn> ");
  // recorded returns the raw bytes of session 1 as received, the leading bytes and bare CRs
  // included.
  EXPECT_EQ(sim.recorded("tn", "telnet", 1), sent + "bogus\rshow mode\rsho\r");

  // A line can set a variable of the device that replies show, to this and later sessions.
  c.send("mode\r");
  // {mode} takes the variable's start value "auto"; {other} names no variable and is left as it
  // stands.
  EXPECT_EQ(c.drain(500ms), "mode\r\nmode auto {other}\r\ntn> ");
  c.send("mode manual\r");
  // "mode manual" matches the prefix "mode " and stores "manual".
  EXPECT_EQ(c.drain(500ms), "mode manual\r\nok\r\ntn> ");
  RawClient again(d.bind, d.telnet_port);
  // The greeting is drained so the next drain holds only the answer.
  again.drain(500ms);
  again.send("mode\r");
  // A new session sees the stored value.
  EXPECT_EQ(again.drain(500ms), "mode\r\nmode manual {other}\r\ntn> ");
}

TEST(Devsim, DhcpSubcommandSendsRequestWithOptionsInOrder) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
  socklen_t len = sizeof me;
  // The port picked by the kernel is passed to the subcommand as --port.
  getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);

  // Runs the simulator binary's dhcp subcommand once through the shell, with its output discarded;
  // status 0 is required before waiting for the datagram.
  const std::string command = DevsimProcess::executable().string() +
                              " dhcp --mac 00:60:9f:12:ab:cd --ip 192.168.1.23 --hostname ctrl-7"
                              " --to 127.0.0.1 --port " +
                              std::to_string(ntohs(me.sin_port)) + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  pollfd p{fd, POLLIN, 0};
  // Waits up to ten seconds for the datagram.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  unsigned char buf[1500];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  // 240 bytes of fixed part and cookie, then options of 3, 6 and 8 bytes and a 1-byte end. Each
  // option is a code, a length and that many bytes: "ctrl-7" is 6 bytes, so its option takes 8.
  ASSERT_EQ(n, 240 + 3 + 6 + 8 + 1);
  EXPECT_EQ(buf[0], 1);  // BOOTREQUEST
  const unsigned char chaddr[] = {0x00, 0x60, 0x9f, 0x12, 0xab, 0xcd};
  // The MAC must sit in the hardware address field at offset 28.
  EXPECT_EQ(std::memcmp(buf + 28, chaddr, 6), 0);
  const unsigned char cookie[] = {99, 130, 83, 99};
  // The four-byte cookie at offset 236 closes the fixed part.
  EXPECT_EQ(std::memcmp(buf + 236, cookie, 4), 0);
  // The options must appear in exactly this order, with nothing between them.
  const unsigned char options[] = {53, 1, 3,   50,  4,   192, 168, 1,   23,
                                   12, 6, 'c', 't', 'r', 'l', '-', '7', 255};
  EXPECT_EQ(std::memcmp(buf + 240, options, sizeof options), 0);
}

TEST(Devsim, FaultModesBreakRepliesAsConfigured) {
  Json silent = device("silent", "127.0.0.30");
  silent["fault"] = "never_answer";
  Json cut = device("cut", "127.0.0.31");
  cut["fault"] = "close_mid_line";
  Json noisy = device("noisy", "127.0.0.32");
  noisy["fault"] = "garbage";
  Json late = device("late", "127.0.0.33");
  late["fault"] = "never_answer";
  // fault_keywords limits the fault to the listed commands, and fault_after 1 lets one such
  // request through first.
  late["fault_keywords"] = Json::array({"get"});
  late["fault_after"] = 1;
  DevsimProcess sim(fleet_of({silent, cut, noisy, late}));
  const std::string get = "get {\"path\":\"/configuration/device/serialnumber\"}\n";

  // never_answer leaves the connection open but silent.
  RawClient s(sim.device("silent").bind, sim.device("silent").vavorezi_port);
  s.send(get);
  EXPECT_EQ(s.drain(500ms), "");
  EXPECT_FALSE(s.closed());

  // close_mid_line sends a strict prefix of the real reply, without its LF, then closes.
  RawClient c(sim.device("cut").bind, sim.device("cut").vavorezi_port);
  c.send(get);
  std::string partial = c.drain(2s);
  EXPECT_TRUE(c.closed());
  EXPECT_FALSE(partial.empty());
  EXPECT_EQ(partial.find('\n'), std::string::npos);
  // The reply a working device would send, with its LF left off.
  const std::string full =
      "@get {\"path\":\"/configuration/device/serialnumber\",\"value\":\"SN-cut\"}";
  EXPECT_TRUE(full.starts_with(partial)) << partial;
  EXPECT_LT(partial.size(), full.size());

  // garbage sends a line that is not JSON, either whole or after its first space.
  RawClient g(sim.device("noisy").bind, sim.device("noisy").vavorezi_port);
  g.send(get);
  std::string garbage = g.line();
  EXPECT_FALSE(Json::accept(garbage));
  EXPECT_FALSE(Json::accept(garbage.substr(garbage.find(' ') + 1)));

  // The first get is served, the second never is; other keywords are untouched.
  RawClient l(sim.device("late").bind, sim.device("late").vavorezi_port);
  l.send(get);
  EXPECT_EQ(body_after(l.line(), "@get")["value"], "SN-late");
  l.send(get);
  EXPECT_EQ(l.drain(500ms), "");
  l.send("disco {\"params\":[\"name\"]}\n");
  EXPECT_EQ(l.line(), "@disco {\"name\":\"late\"}\n");
}

// Telnet answers break only on devices that list "telnet" among their fault keywords; the
// greeting and the prompt after an empty line are never hit.
TEST(Devsim, TelnetFaultsHitAnswersOnlyWhenListed) {
  // Builds a device with a one-reply Telnet service and the given fault; a null keywords value
  // leaves fault_keywords unset.
  auto faulty = [](const std::string& host, const std::string& bind, const std::string& fault,
                   Json keywords) {
    Json d = device(host, bind);
    d["telnet"] = Json{{"prompt", "> "},
                       {"replies", Json::array({{{"command", "show"}, {"reply", "shown\r\n"}}})}};
    d["fault"] = fault;
    if (!keywords.is_null()) d["fault_keywords"] = keywords;
    return d;
  };
  const Json telnet = Json::array({"telnet"});
  DevsimProcess sim(fleet_of({faulty("t-silent", "127.0.0.50", "never_answer", telnet),
                              faulty("t-cut", "127.0.0.51", "close_mid_line", telnet),
                              faulty("t-noisy", "127.0.0.52", "garbage", telnet),
                              faulty("v-noisy", "127.0.0.53", "garbage", Json())}));
  // The fixed opening bytes, then the prompt; no banner is configured.
  const std::string greeting("\xff\xfc\x01\xff\xfd\x18> ");
  // Opens a session and checks that the fault touches neither the greeting nor an empty line's
  // echo and prompt. It then sends "show" and leaves the answer to the caller. Sessions are held
  // by pointer because RawClient owns a socket and has no move constructor.
  auto open = [&](const std::string& host) {
    const auto& d = sim.device(host);
    auto c = std::make_unique<RawClient>(d.bind, d.telnet_port);
    EXPECT_EQ(c->drain(500ms), greeting) << host;
    c->send("\r");
    EXPECT_EQ(c->drain(500ms), "\r\n> ") << host;
    c->send("show\r");
    return c;
  };

  auto silent = open("t-silent");
  // The echo comes, the answer never does, and the connection stays open.
  EXPECT_EQ(silent->drain(500ms), "show\r\n");
  EXPECT_FALSE(silent->closed());

  auto cut = open("t-cut");
  // "shown\r\n> " is 9 bytes; the fault sends its first 4, then closes.
  EXPECT_EQ(cut->drain(2s), "show\r\nshow");  // the echo, then half of "shown\r\n> "
  EXPECT_TRUE(cut->closed());

  auto noisy = open("t-noisy");
  const std::string garbage = noisy->drain(500ms);
  ASSERT_TRUE(garbage.starts_with("show\r\n")) << garbage;
  ASSERT_TRUE(garbage.ends_with("\r\n> ")) << garbage;
  // The noise holds no 0xff byte, which a Telnet client would read as a command, and it is not
  // valid UTF-8.
  EXPECT_EQ(garbage.find('\xff'), std::string::npos);
  EXPECT_FALSE(is_valid_utf8(garbage));

  // Without "telnet" among the keywords the fault stays on the VAvorezi side.
  auto plain = open("v-noisy");
  EXPECT_EQ(plain->drain(500ms), "show\r\nshown\r\n> ");
}

// Standard output and exit status of a command run by the shell.
std::pair<std::string, int> run_command(const std::string& command) {
  // Runs the command through the shell and collects only its standard output. A failed popen, or a
  // process that did not exit normally, gives -1.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char buffer[65536];
  // fread returns 0 at the end of the output, which ends the loop.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

long process_threads(pid_t pid) {
  // Reads the "Threads:" line of /proc/<pid>/status; stol skips the white space after the label.
  // If the line is missing the result is -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

TEST(Devsim, AGeneratedFleetOfAThousandRunsInOneProcessOnAFewThreads) {
  // Two template devices; the texts that name the first one's host name, address and MAC
  // address follow each copy, a longer address that merely starts the same does not.
  Json ctl = device("ctl-1", "127.93.0.1");
  ctl["values"]["/configuration/network/ipv4/gateway"] = "127.93.0.11";
  ctl["telnet"] =
      Json{{"prompt", "> "},
           {"replies",
            {{{"command", "who"},
              {"reply", "ctl-1 at 127.93.0.1 (00:60:9f:aa:00:01), gw 127.93.0.11\r\n"}}}},
           {"vars", {{"host", "ctl-1"}}}};
  Json amp = device("amp-7", "127.93.0.2");
  // amp-7 has Telnet switched off.
  amp["telnet"] = false;
  Json fleet_template = fleet_of({ctl, amp});
  fleet_template["discovery_listen"] = Json::array({"127.0.0.1"});
  // One folder per test process keeps parallel runs apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("devsim-generate-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "template.json") << fleet_template.dump();
  const std::string generate = DevsimProcess::executable().string() + " generate-fleet " +
                               (folder / "template.json").string();

  // generate-fleet prints the new fleet as JSON on standard output.
  auto [text, status] = run_command(generate + " --count 1000 --first-ip 127.93.0.250");
  ASSERT_EQ(status, 0) << text;
  const Json fleet = Json::parse(text);
  // A count of 0 must fail with status 2, and an impossible first address with status 1; stderr is
  // discarded.
  EXPECT_EQ(run_command(generate + " --count 0 2>/dev/null").second, 2);
  EXPECT_EQ(run_command(generate + " --count 5 --first-ip 300.1.1.1 2>/dev/null").second, 1);
  std::filesystem::remove_all(folder);

  const Json& devices = fleet["devices"];
  ASSERT_EQ(devices.size(), 1000u);
  EXPECT_EQ(fleet["discovery_listen"], Json::array({"127.0.0.1"}));
  // Host names, addresses and MACs must all be distinct across the thousand copies.
  std::set<std::string> names, binds, macs;
  for (const auto& d : devices) {
    names.insert(d["hostname"].get<std::string>());
    binds.insert(d["bind"].get<std::string>());
    macs.insert(d["mac"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_EQ(binds.size(), 1000u);
  EXPECT_EQ(macs.size(), 1000u);
  // .255 and .0 are no device's address.
  const std::vector<std::pair<std::string, std::string>> first_six = {
      {"ctl-1", "127.93.0.250"}, {"amp-2", "127.93.0.251"}, {"ctl-3", "127.93.0.252"},
      {"amp-4", "127.93.0.253"}, {"ctl-5", "127.93.0.254"}, {"amp-6", "127.93.1.1"}};
  for (std::size_t i = 0; i < first_six.size(); ++i) {
    EXPECT_EQ(devices[i]["hostname"], first_six[i].first);
    EXPECT_EQ(devices[i]["bind"], first_six[i].second);
  }
  const Json& third = devices[2];
  EXPECT_EQ(third["mac"], "00:60:9f:80:00:02");
  EXPECT_EQ(third["values"]["/configuration/device/serialnumber"], "SN-ctl-3");
  EXPECT_EQ(third["values"]["/configuration/network/ipv4/gateway"], "127.93.0.11");
  EXPECT_EQ(third["telnet"]["replies"][0]["reply"],
            "ctl-3 at 127.93.0.252 (00:60:9f:80:00:02), gw 127.93.0.11\r\n");
  EXPECT_EQ(third["telnet"]["vars"]["host"], "ctl-3");
  EXPECT_EQ(devices[999]["hostname"], "amp-1000");

  // Three sockets a device: more than the usual soft limit of 1,024 descriptors, which the
  // simulator started under it has to raise by itself.
  rlimit saved{};
  // A hard limit below 4096 cannot hold three sockets for each of 1000 devices, so the test is
  // skipped.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 4096)
    GTEST_SKIP() << "the hard limit of open files (" << saved.rlim_max << ") is below a fleet's";
  rlimit low = saved;
  // The soft limit is lowered before the start so the child inherits at most 1024. It is restored
  // right after, on the failure path too, because FAIL returns at once.
  low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::unique_ptr<DevsimProcess> started;
  try {
    started = std::make_unique<DevsimProcess>(fleet, std::vector<std::string>{}, false);
  } catch (const std::exception& e) {
    setrlimit(RLIMIT_NOFILE, &saved);
    FAIL() << e.what();
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  DevsimProcess& sim = *started;
  ASSERT_EQ(sim.devices().size(), 1000u);
  // Served by the simulator's few threads, not one per device.
  EXPECT_LE(process_threads(sim.pid()),
            static_cast<long>(std::max(2u, std::thread::hardware_concurrency())) + 2);

  // One request to the shared listener: every device answers, each once, as itself.
  ASSERT_EQ(sim.discovery_listeners().size(), 1u);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // A 4 MiB receive buffer gives room for the burst of 1000 answers. The kernel may cap the value,
  // and a dropped datagram would show up as a missing device.
  int buffer_size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
  socklen_t len = sizeof me;
  getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(sim.discovery_listeners()[0].port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const std::string request = "disco {\"replyport\":" + std::to_string(ntohs(me.sin_port)) +
                              ",\"params\":[\"ip\",\"name\",\"mac\"]}";
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::set<std::string> answered;
  std::size_t answers = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Loops until 1000 distinct answers arrive or 30 seconds pass; a poll time-out just retries.
  while (answered.size() < 1000u && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) continue;
    // answers counts every datagram, while answered keeps only distinct name and address pairs, so
    // a device answering twice makes the two counts differ.
    ++answers;
    const Json answer = body_after(std::string(buf, static_cast<std::size_t>(n)), "@disco");
    answered.insert(answer["name"].get<std::string>() + " " + answer["ip"].get<std::string>());
  }
  close(fd);
  EXPECT_EQ(answered.size(), 1000u);
  EXPECT_EQ(answers, 1000u);
  EXPECT_TRUE(answered.contains("amp-6 127.93.1.1"));

  // A copy's Telnet service names the copy.
  const DevsimDevice& ctl3 = sim.device("ctl-3");
  RawClient telnet(ctl3.bind, ctl3.telnet_port);
  telnet.send("who\r\n");
  std::string said;
  // Gathers the reply in 100 ms slices, up to 50 of them, until its last part shows up.
  for (int i = 0; i < 50 && said.find("gw 127.93.0.11") == std::string::npos; ++i)
    said += telnet.drain(100ms);
  EXPECT_NE(said.find("ctl-3 at 127.93.0.252 (00:60:9f:80:00:02), gw 127.93.0.11"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace tavrin::e2e
