// VAvorezi session primitives against a scripted loopback peer: framing, addressing, debug
// lines, failures and time-outs, the STARTTLS upgrade and trust on first use of the device's
// certificate.
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/logging.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "net/tcp_connection.hpp"
#include "support/scripted_peer.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/file_transfer.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::PeerConnection;
using test::ScriptedPeer;
using test::TestCertificate;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    sub_ = bus_.subscribe<Debug>([this](const Debug& d) {
      std::lock_guard l(m_);
      debug_.push_back(d);
    });
  }

  UnitPtr unit(bool tls = false) {
    UnitFields f;
    f.ip_address = "127.0.0.1";
    f.tls_required = tls;
    return make_unit(f);
  }

  std::vector<Debug> debug() {
    std::lock_guard l(m_);
    return debug_;
  }

  SignalBus bus_;
  VAvoreziContext ctx_{bus_, "PC1"};
  SignalBus::Subscription sub_;
  std::mutex m_;
  std::vector<Debug> debug_;
};

// Captures what the VAvorezi channel writes to the log while a test runs.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l:%n: %v");
    log::channel("VavoreziJobs")->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = log::channel("VavoreziJobs")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The peer reads the request in a single receive of up to 4096 bytes and answers with the prefix
// reversed, so the reply is addressed to PC1 from Unit1&Sub1.
TEST_F(SessionTest, AddressedRequestCarriesPrefixOnWireAndInDebugLine) {
  std::string received;
  ScriptedPeer peer([&](PeerConnection& c) {
    // One receive call is enough here because the short request arrives in one segment on
    // loopback.
    received = c.receive(4096);
    c.write("[PC1][Unit1&Sub1] @get {\"value\": 7}\n");
  });
  auto u = unit();
  auto job = make_job(u);
  auto s = VAvoreziSession::connect(ctx_, u, peer.port());
  s.send_to_unit(R"(get {"path":"/a"})", job, std::string("Unit1&Sub1"));
  std::string reply = s.receive_from_unit(job);

  // The outgoing prefix is the target in brackets, then the sender from ctx_, then a space and the
  // command, ending with a newline.
  EXPECT_EQ(received, "[Unit1&Sub1][PC1] get {\"path\":\"/a\"}\n");
  EXPECT_EQ(reply, "@get {\"value\": 7}\n");
  auto lines = debug();
  ASSERT_EQ(lines.size(), 2u);
  // The outgoing debug line is a millisecond timestamp, the unit's IP, ">>>" and the full prefixed
  // line without its newline.
  EXPECT_THAT(lines[0].data, MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} 127\.0\.0\.1 >>> )"
                                          R"(\[Unit1&Sub1\]\[PC1\] get \{"path":"/a"\})"));
  // The incoming debug line shows the reply after its address prefix has been removed, which is
  // the same text receive_from_unit returned.
  EXPECT_THAT(
      lines[1].data,
      MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} 127\.0\.0\.1 <<< @get \{"value": 7\})"));
  // Each debug signal carries the job it belongs to, so output can be filtered per job.
  EXPECT_EQ(lines[0].job, job);
  EXPECT_EQ(lines[1].job, job);
}

// An empty target string leaves out the bracket prefix completely, so only the command and a
// newline go on the wire.
TEST_F(SessionTest, EmptyTargetSendsPlainLine) {
  std::string received;
  ScriptedPeer peer([&](PeerConnection& c) { received = c.receive(4096); });
  auto u = unit();
  auto s = VAvoreziSession::connect(ctx_, u, peer.port());
  s.send_to_unit("exec {}", make_job(u), std::string());
  // The peer's script runs on its own thread, so the test waits for that one connection to finish
  // before it reads `received`.
  ASSERT_TRUE(peer.wait_finished(1));
  EXPECT_EQ(received, "exec {}\n");
}

// The peer delivers the first reply in three pieces 50 ms apart, so receive_from_unit has to keep
// reading until it sees the newline.
TEST_F(SessionTest, ReplySplitOverSegmentsIsAssembledAndTwoRepliesComeTogether) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_line();
    c.write("@get {\"path\": \"/x\", ");
    std::this_thread::sleep_for(50ms);
    c.write("\"value\": \"abc\"}");
    std::this_thread::sleep_for(50ms);
    c.write("\n");
    c.read_line();
    c.write("@set {}\n@get {}\n");
    // This read keeps the connection open so that the client's last read gets data rather than end
    // of stream.
    c.read_line();
  });
  auto u = unit();
  auto job = make_job(u);
  auto s = VAvoreziSession::connect(ctx_, u, peer.port());
  s.send_to_unit("get {}", job);
  EXPECT_EQ(s.receive_from_unit(job), "@get {\"path\": \"/x\", \"value\": \"abc\"}\n");
  s.send_to_unit("set {}", job);
  // Both lines came in one segment: they are handed over together and not kept for later.
  EXPECT_EQ(s.read_until(), "@set {}\n@get {}\n");
}

// The script ends after half a line, which closes the connection while the client is still waiting
// for the newline.
TEST_F(SessionTest, PeerCloseBeforeLineEnd) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_line();
    c.write("@get {\"val");
  });
  auto u = unit();
  auto job = make_job(u);
  auto s = VAvoreziSession::connect(ctx_, u, peer.port());
  s.send_to_unit("get {}", job);
  try {
    s.receive_from_unit(job);
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "Connection closed unexpectedly");
  }
}

TEST_F(SessionTest, SilentDeviceTimesOut) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_line();
    c.read_line();  // holds the connection, silent, until the client gives up
  });
  auto u = unit();
  auto job = make_job(u);
  // The fourth argument is the time-out for this session; 400 ms keeps the test short.
  auto s = VAvoreziSession::connect(ctx_, u, peer.port(), 400ms);
  s.send_to_unit("get {}", job);
  auto start = std::chrono::steady_clock::now();
  try {
    s.receive_from_unit(job);
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "timed out");
  }
  auto waited = std::chrono::steady_clock::now() - start;
  // 10 ms of slack below the time-out allows for timer rounding, and the 4 s bound shows the
  // session honoured 400 ms rather than a longer default.
  EXPECT_GE(waited, 390ms);
  EXPECT_LT(waited, 4s);
  // A time-out also closes the socket, so the session cannot be used again after it fails.
  EXPECT_FALSE(s.connection().is_open());
}

// The peer is destroyed when its scope ends, so nothing listens on `port` any longer and the
// connect attempt gets the operating system's refusal text.
TEST_F(SessionTest, RefusedConnectionReportsPlatformText) {
  std::uint16_t port;
  {
    ScriptedPeer gone([](PeerConnection&) {});
    port = gone.port();
  }
  try {
    VAvoreziSession::connect(ctx_, unit(), port);
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "Connection refused");
  }
}

// The bytes 0xff and 0xfe can never occur in UTF-8, so decoding the reply fails and the exchange
// throws.
TEST_F(SessionTest, ReplyThatIsNotUtf8FailsTheExchange) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_line();
    c.write("@get {\"value\": \"\xff\xfe\"}\n");
  });
  auto u = unit();
  auto job = make_job(u);
  auto s = VAvoreziSession::connect(ctx_, u, peer.port());
  s.send_to_unit("get {}", job);
  EXPECT_THROW(s.receive_from_unit(job), std::runtime_error);
}

// A TLS unit: "starttls {}" is the first line of every connection, then the handshake, then the
// (addressed) request over TLS. The first session stores the certificate's fingerprint.
TEST_F(SessionTest, TlsUnitStartsEveryConnectionWithStartTls) {
  // The test certificate is what the peer presents during the handshake, and its sha256 is what
  // the unit is expected to pin.
  auto cert = TestCertificate::make("device");
  // The peer's script can run on another thread, so both vectors are appended under this mutex.
  std::mutex m;
  std::vector<std::string> first_lines, tls_lines;
  ScriptedPeer peer(
      [&](PeerConnection& c) {
        std::string first = c.read_line();
        {
          std::lock_guard l(m);
          first_lines.push_back(first);
        }
        c.write("@starttls\n");
        // If the handshake fails the script stops here, and the client then sees a closed
        // connection instead of a reply.
        if (!c.start_tls()) return;
        std::string next = c.read_line();
        {
          std::lock_guard l(m);
          tls_lines.push_back(next);
        }
        c.write("[PC1][Unit1&Sub1] @get {\"value\": 1}\n");
      },
      &cert);
  auto u = unit(true);
  // Two separate sessions: the second one checks that the upgrade runs again on each new
  // connection and that the pinned certificate is accepted.
  for (int i = 0; i < 2; ++i) {
    auto job = make_job(u);
    auto s = VAvoreziSession::connect(ctx_, u, peer.port());
    EXPECT_TRUE(s.is_tls());
    s.send_to_unit("get {}", job, std::string("Unit1&Sub1"));
    EXPECT_EQ(s.receive_from_unit(job), "@get {\"value\": 1}\n");
  }
  // Waiting for both connections makes sure both scripts have stored their lines before the
  // vectors are compared.
  ASSERT_TRUE(peer.wait_finished(2));
  EXPECT_EQ(first_lines, (std::vector<std::string>{"starttls {}", "starttls {}"}));
  EXPECT_EQ(tls_lines,
            (std::vector<std::string>{"[Unit1&Sub1][PC1] get {}", "[Unit1&Sub1][PC1] get {}"}));
  // The first session pins the certificate, and the second session reconnects to the same
  // certificate, so the pin stays the same.
  EXPECT_EQ(u->tls_fingerprint(), cert.sha256());
  // The upgrade itself is not a debug line.
  for (const auto& d : debug()) EXPECT_THAT(d.data, ::testing::Not(HasSubstr("starttls")));
}

// The peer replies with CRLF instead of a bare newline; the client logs that at critical level but
// still goes ahead with the handshake.
TEST_F(SessionTest, StrangeStartTlsReplyIsLoggedAndHandshakeStillRuns) {
  auto cert = TestCertificate::make("device");
  bool handshake = false;
  ScriptedPeer peer(
      [&](PeerConnection& c) {
        c.read_line();
        c.write("@starttls\r\n");
        handshake = c.start_tls();
        c.read_line();
      },
      &cert);
  LogCapture log;
  auto u = unit(true);
  auto s = VAvoreziSession::connect(ctx_, u, peer.port());
  s.send_to_unit("get {}", make_job(u));
  // Closing the session lets the peer's last read_line return, so wait_finished can succeed.
  s.close();
  ASSERT_TRUE(peer.wait_finished(1));
  EXPECT_TRUE(handshake);
  // The logged reply is quoted with its control characters escaped, so the CR and LF show up as
  // text.
  EXPECT_THAT(log.lines(), ::testing::Contains("critical:VavoreziJobs: Got strange response from "
                                               "starttls: b'@starttls\\r\\n'\n"));
}

// The peer sends a plaintext line right behind the starttls reply in the same write; the client
// has to reject bytes that arrive before the handshake.
TEST_F(SessionTest, PlaintextAfterStartTlsReplyIsRefused) {
  auto cert = TestCertificate::make("device");
  ScriptedPeer peer(
      [&](PeerConnection& c) {
        c.read_line();
        c.write("@starttls\n@get {\"value\": \"injected\"}\n");
        c.start_tls();
      },
      &cert);
  auto u = unit(true);
  EXPECT_THROW(VAvoreziSession::connect(ctx_, u, peer.port()), NetError);
  // Because the connection failed, no fingerprint is pinned for the unit.
  EXPECT_FALSE(u->tls_fingerprint().has_value());
}

// The peer acknowledges STARTTLS but never starts TLS, so the client's handshake gets no answer
// and fails once the 500 ms time-out runs out.
TEST_F(SessionTest, DeviceThatDoesNotSwitchFailsTheHandshake) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_line();
    c.write("@starttls\n");
    c.read_line();  // the client hello is not a line; wait for the client to give up
  });
  auto u = unit(true);
  EXPECT_THROW(VAvoreziSession::connect(ctx_, u, peer.port(), 500ms), NetError);
}

// The peer's TLS context is limited to TLS 1.0, with security level 0 so the library permits it;
// the client refuses to negotiate it and the error names the cause.
TEST_F(SessionTest, OutdatedTlsVersionIsNamedInTheError) {
  auto cert = TestCertificate::make("old-device");
  ScriptedPeer peer(
      [](PeerConnection& c) {
        c.read_line();
        c.write("@starttls\n");
        c.start_tls();
      },
      &cert);
  // The context is set up before connect, because the handshake only happens once the client
  // connects.
  SSL_CTX_set_security_level(peer.tls_context(), 0);
  SSL_CTX_set_min_proto_version(peer.tls_context(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(peer.tls_context(), TLS1_VERSION);
  try {
    VAvoreziSession::connect(ctx_, unit(true), peer.port());
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_THAT(e.what(), HasSubstr("The device offers only a TLS version this computer does not "
                                    "accept ("));
  }
}

// Both certificates use the same name "device" but are created separately, so their fingerprints
// differ.
TEST_F(SessionTest, ChangedCertificateIsRefusedAndNothingIsSent) {
  auto first = TestCertificate::make("device");
  auto second = TestCertificate::make("device");
  std::string after_handshake = "not run";
  auto script = [&](PeerConnection& c) {
    c.read_line();
    c.write("@starttls\n");
    if (!c.start_tls()) return;
    // receive returns an empty string when the client closes without sending anything, and in that
    // case the script writes no reply.
    after_handshake = c.receive(4096);
    if (!after_handshake.empty()) c.write("@get {}\n");
  };
  auto u = unit(true);
  {
    // The first peer's session completes a full exchange, which pins the first certificate.
    ScriptedPeer peer(script, &first);
    auto s = VAvoreziSession::connect(ctx_, u, peer.port());
    s.send_to_unit("get {}", make_job(u));
    s.receive_from_unit(make_job(u));
  }
  EXPECT_EQ(u->tls_fingerprint(), first.sha256());
  {
    // The second peer presents a different certificate at the same address, and the pinned
    // fingerprint makes the client reject it.
    ScriptedPeer peer(script, &second);
    try {
      VAvoreziSession::connect(ctx_, u, peer.port());
      FAIL() << "no error";
    } catch (const NetError& e) {
      EXPECT_STREQ(e.what(),
                   "TLS certificate of this device has changed; delete the unit and add it again "
                   "to trust the new certificate");
    }
    ASSERT_TRUE(peer.wait_finished(1));
    EXPECT_EQ(after_handshake, "");  // the client closed without a byte of application data
  }
  // The failed connection leaves the existing pin in place; it is not replaced by the new
  // fingerprint.
  EXPECT_EQ(u->tls_fingerprint(), first.sha256());
}

// Every line the client writes for a descriptor download and a file upload, byte for byte, in
// the order a device sees them.
TEST_F(SessionTest, DownloadAndUploadLinesOnTheWire) {
  // The descriptor text is 36 bytes long, which matches the "length": 36 the peer announces in
  // both getfile replies.
  const std::string descriptor = R"({"version": {".default": "1.0.0.1"}})";
  testing::TempDir dir;
  // A back-slash in the local path shows the JSON escaping next to the "/\" prefix.
  const auto file = dir.path() / "fw\\1.bin";
  testing::write_text(file, "1234567");  // two blocks of a device's block size 8
  std::mutex m;
  std::vector<std::string> lines;
  // The first line decides the script: a "get " request starts the descriptor download, and any
  // other line is handled as the upload's putfile.
  ScriptedPeer peer([&](PeerConnection& c) {
    auto next = [&] {
      std::string line = c.read_line();
      std::lock_guard l(m);
      lines.push_back(line);
      return line;
    };
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (next().rfind("get ", 0) == 0) {
      c.write("@get {\"value\": \"/d/desc.b64\"}\n");
      next();
      // The peer pushes block 1 right after the begin reply without waiting; the client
      // acknowledges it with "@block {"blockno": 1}".
      c.write("@getfile {\"blocksize\": 65536, \"length\": 36, \"state\": \"begin\"}\n");
      c.write("block {\"blockno\": 1, \"data\": \"" + base64_encode(descriptor) + "\"}\n");
      next();
      // A block with no data marks the end; the client answers with an empty "@block {}" and then
      // sends getfile end.
      c.write("block {\"blockno\": 2}\n");
      next();
      next();
      c.write("@getfile {\"length\": 36, \"state\": \"end\"}\n");
    } else {
      c.write("@putfile {\"blocksize\": 8, \"state\": \"begin\"}\n");
      next();
      c.write("@block {\"blockno\": 1}\n");
      next();
      c.write("@block {\"blockno\": 2}\n");
      next();
      c.write("@putfile {\"length\": 7, \"state\": \"end\"}\n");
    }
    // This final read keeps the connection open until the client closes it.
    c.read_line();
  });
  auto u = unit();
  {
    auto s = VAvoreziSession::connect(ctx_, u, peer.port());
    EXPECT_EQ(download_descriptor(s, make_job(u), std::nullopt), ordered_json::parse(descriptor));
  }
  VAvoreziFileTransfer transfer(file);
  transfer.populate();
  {
    auto s = VAvoreziSession::connect(ctx_, u, peer.port());
    EXPECT_EQ(upload_file(s, transfer), UploadOutcome::completed);
  }
  ASSERT_TRUE(peer.wait_finished(2));

  // Each backslash in the local path is doubled, which is how it appears inside the JSON string on
  // the wire.
  std::string escaped_path;
  for (char ch : file.string())
    escaped_path += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  // Block size 8 counts base64 characters, so each block carries 6 raw bytes: the 7-byte file is
  // sent as "123456" and then "7". The keys in each JSON line are sorted alphabetically.
  const std::pair<const char*, std::string> expected[] = {
      {"location", R"(get {"path":"/configuration/device/descriptorlocation"})"},
      {"getfile begin", R"(getfile {"blocksize": 65536, "path": "/d/desc.b64", "state": "begin"})"},
      {"block acknowledgement", R"(@block {"blockno": 1})"},
      {"last acknowledgement", "@block {}"},
      {"getfile end", R"(getfile {"length": 36, "state": "end"})"},
      {"putfile begin", R"(putfile {"blocksize": 262144, "checksum": ")" + md5_hex("1234567") +
                            R"(", "length": 7, "path": "/\\)" + escaped_path +
                            R"(", "state": "begin"})"},
      {"first block", R"(block {"blockno": 1, "data": ")" + base64_encode("123456") + R"("})"},
      {"last block", R"(block {"blockno": 2, "data": ")" + base64_encode("7") + R"("})"},
      {"putfile end", R"(putfile {"length": 7, "state": "end"})"},
  };
  // The peer thread has finished, but the lock still pairs with the one used for every append.
  std::lock_guard l(m);
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], expected[i].second) << expected[i].first;
}

// The end line names the length the device announced; a device that announced something else
// than a whole number gets no end line, and the download fails with the reason.
TEST_F(SessionTest, DescriptorLengthThatIsNotAWholeNumberFailsTheDownload) {
  // Each case pairs the length member the peer announces with how that value appears in the error:
  // a string, a fraction, and no member at all.
  const std::pair<std::string, std::string> cases[] = {
      {R"("length": "36", )", R"("36")"},
      {R"("length": 36.5, )", "36.5"},
      {"", "null"},
  };
  for (const auto& [member, shown] : cases) {
    SCOPED_TRACE(shown);
    std::string after_last_ack;
    ScriptedPeer peer([&](PeerConnection& c) {
      c.read_line();
      c.write("@get {\"value\": \"/d\"}\n");
      c.read_line();
      c.write("@getfile {\"blocksize\": 65536, " + member + "\"state\": \"begin\"}\n");
      c.write("block {\"blockno\": 1, \"data\": \"" + base64_encode("{}") + "\"}\n");
      // The client acknowledges block 1 with "@block {"blockno": 1}".
      c.read_line();
      c.write("block {\"blockno\": 2}\n");
      // The client answers the empty block 2 with "@block {}"; the failure comes after this.
      c.read_line();
      // This stays empty because the client sends no getfile end line and the later close makes
      // read_line return nothing.
      after_last_ack = c.read_line();
    });
    auto u = unit();
    auto s = VAvoreziSession::connect(ctx_, u, peer.port());
    try {
      download_descriptor(s, make_job(u), std::nullopt);
      FAIL() << "downloaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "The device announced no whole-number length for its descriptor: " + shown);
    }
    // Closing the session releases the peer's pending read so that wait_finished can return.
    s.close();
    ASSERT_TRUE(peer.wait_finished(1));
    EXPECT_EQ(after_last_ack, "");
  }
}

// A client that sends a request behind "starttls {}" before the handshake: the peer's own check
// must fail the test that drives it, not vanish in the peer's thread.
void pipeline_behind_starttls() {
  // The client writes "starttls {}" and a request in one write, so the plaintext request reaches
  // the peer before any TLS hello and the peer's start_tls reports it as a test failure.
  auto cert = TestCertificate::make("device");
  ScriptedPeer peer(
      [](PeerConnection& c) {
        c.read_line();
        c.start_tls();
      },
      &cert);
  TcpConnection connection("127.0.0.1", peer.port(), std::chrono::seconds(5));
  connection.write_all("starttls {}\nget {}\n");
  // Waiting for the peer to finish makes sure its failure is recorded before this function
  // returns.
  peer.wait_finished(1);
}

TEST(ScriptedPeerChecks, AFailingScriptFailsTheTest) {
  // EXPECT_NONFATAL_FAILURE passes only if the statement produces exactly one non-fatal failure
  // containing this text on the current thread.
  EXPECT_NONFATAL_FAILURE(pipeline_behind_starttls(), "client sent data before its TLS hello");
}

}  // namespace
}  // namespace tavrin
