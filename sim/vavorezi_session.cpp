// The device side of a VAvorezi connection. Deliberately unforgiving: a client that ends a
// line with CR LF, forgets the LF, skips a block acknowledgement or pipelines bytes behind
// "starttls" gets an error or a closed connection, as a strict device would give it.
#include "vavorezi_session.hpp"

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>
#include <cctype>
#include <fstream>
#include <iostream>

#include "codec.hpp"
#include "flat_json.hpp"
#include "simulator.hpp"

namespace tavrin::sim {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Serves the device side of one simulated connection. run reads LF-terminated lines through
// read_line, and handle_line splits each into an optional [target][source] address, a keyword and
// a JSON body, then hands it to the device's or a sub-device's model. Every reply goes through
// send, so the device's latency and faults apply. After starttls the socket is wrapped in a TLS
// stream, and read_some and write_raw use that stream. getfile and putfile take over the line
// reader for a whole transfer, and the shared open_ flag ends the session; kMaxLine caps
// unterminated input at 8 MiB.
constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

std::string dump(const Json& value) {
  // Compact output (indent -1) with ensure_ascii off; invalid UTF-8 in a value is replaced instead
  // of throwing, so a reply can always be serialised.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json error_body(const std::string& text) {
  return Json{{"error", text}};
}

std::optional<Json> parse_json(std::string_view text) {
  // The flat-object parser is tried first and the full JSON parser only when it declines; a parse
  // exception becomes nullopt, so the caller can answer "invalid JSON" instead of unwinding the
  // session.
  if (auto flat = parse_flat_object(text)) return flat;
  try {
    return Json::parse(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A member's text, or "" when it is absent or not a text (peer input must never throw here).
std::string text_member(const Json& obj, const char* key) {
  // Non-objects and absent or non-string members all give "", which never equals "begin" or "end",
  // so the state checks reject them without a type test of their own.
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// A full path of either system: /home/u/f.bin, C:\d\f.bin (or C:/d/f.bin), \\server\share\f.bin.
bool is_absolute_local_path(std::string_view p) {
  // Covers a POSIX root and a UNC prefix; the drive-letter case below needs at least three
  // characters, so "C:" or "C:x" are refused.
  if (p.starts_with("/") || p.starts_with("\\\\")) return true;
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

// The addressed-line prefix of a request and the model it selects.
struct Address {
  // Set only by split_prefix when the whole prefix is well formed; an unaddressed request keeps
  // empty names and replies without a prefix.
  bool present = false;
  std::string target;
  std::string source;
  // Replies go back with the two names swapped.
  std::string reply_prefix() const {
    // Example: a request "[Ctl7&Amp1][client] get {}" is answered with "[client][Ctl7&Amp1] @get
    // ...".
    return present ? "[" + source + "][" + target + "] " : std::string{};
  }
};

// Splits "[target][source] rest". A line that starts with "[" but is not a well-formed prefix
// is left whole (and then fails as an unknown keyword).
std::string_view split_prefix(std::string_view line, Address& address) {
  // Worked example "[Ctl7&Amp1][client] get {}": first_end is 10, the text there is "][",
  // second_end is 18, and line[19] is the required blank. That gives target "Ctl7&Amp1", source
  // "client" and rest "get {}". "[][] x" is accepted too, with both names empty.
  if (line.empty() || line.front() != '[') return line;
  auto first_end = line.find(']');
  // Both brackets must touch ("]["); "[a] [b] x" or "[a]x" fall through unchanged.
  if (first_end == std::string_view::npos || line.substr(first_end, 2) != "][") return line;
  auto second_end = line.find(']', first_end + 2);
  // The closing bracket must be followed by exactly one blank before the rest, so "[a][b]get" is
  // not an address.
  if (second_end == std::string_view::npos || second_end + 1 >= line.size() ||
      line[second_end + 1] != ' ') {
    return line;
  }
  address.present = true;
  address.target = std::string(line.substr(1, first_end - 1));
  address.source = std::string(line.substr(first_end + 2, second_end - first_end - 2));
  return line.substr(second_end + 2);
}

class Session {
 public:
  // The connection counter is raised before open_record, so the first connection of a device is
  // recorded as number 1. record_ may come back null, and read_line checks for that.
  Session(tcp::socket socket, SimDevice& device, Simulator& sim)
      : socket_(std::move(socket)), device_(device), sim_(sim) {
    ++device_.vavorezi_connections;
    record_ = sim_.open_record(device_.hostname(), "vavorezi", device_.vavorezi_connections);
  }

  awaitable<void> run() {
    // Only exceptions are caught here: async_write throws on a broken socket, while reads report
    // errors as values and end the loop through a nullopt line.
    try {
      asio::error_code ignored;
      // Failure to disable Nagle is ignored; it only affects how quickly small reply lines leave.
      socket_.set_option(tcp::no_delay(true), ignored);
      // handle_line can clear open_ (faults, failed handshake, ended transfer); the loop checks it
      // before each new read.
      while (open_) {
        auto line = co_await read_line();
        if (!line) break;
        co_await handle_line(*line);
      }
    } catch (const std::exception& e) {
      if (sim_.options().verbose) sim_.trace(device_.hostname(), "!!!", e.what());
    }
    // Reached on every exit path, including after an exception, so the socket is always shut down.
    close();
  }

 private:
  // ---- transport ----

  awaitable<std::tuple<asio::error_code, std::size_t>> read_some(asio::mutable_buffer buffer) {
    // as_tuple turns read errors, including end of stream, into a returned error_code instead of
    // an exception.
    auto token = asio::experimental::as_tuple(use_awaitable);
    // Once tls_ exists every read goes through the TLS stream; plain reads on socket_ would see
    // ciphertext.
    if (tls_) co_return co_await tls_->async_read_some(buffer, token);
    co_return co_await socket_.async_read_some(buffer, token);
  }

  awaitable<void> write_raw(const std::string& bytes) {
    if (tls_) {
      co_await asio::async_write(*tls_, asio::buffer(bytes), use_awaitable);
    } else {
      co_await asio::async_write(socket_, asio::buffer(bytes), use_awaitable);
    }
  }

  // One line without its LF, or nullopt when the peer closed the connection.
  awaitable<std::optional<std::string>> read_line() {
    for (;;) {
      // Only bytes not yet searched: an upload block arrives in many reads.
      if (auto lf = buffer_.find('\n', scanned_); lf != std::string::npos) {
        std::string line(buffer_.data(), lf);
        // Only the line and its LF are removed; bytes after it stay buffered for the next call,
        // and scanned_ resets because they have not been searched yet.
        buffer_.erase(0, lf + 1);
        scanned_ = 0;
        if (sim_.options().verbose) sim_.trace(device_.hostname(), "<<<", line);
        co_return line;
      }
      // Checked only after the search, so a complete line is still returned even when the buffer
      // already exceeds the limit. An over-long line gets an error and ends the session.
      if (buffer_.size() > kMaxLine) {
        co_await write_raw(dump(error_body("line too long")) + "\n");
        co_return std::nullopt;
      }
      // Everything currently buffered has just been searched without finding an LF.
      scanned_ = buffer_.size();
      auto [ec, n] = co_await read_some(asio::buffer(chunk_));
      if (ec) co_return std::nullopt;
      // The record holds the plaintext as read (after TLS decryption) and is flushed per chunk so
      // it is complete even if the process stops.
      if (record_ && record_->is_open()) {
        record_->write(chunk_.data(), static_cast<std::streamsize>(n));
        record_->flush();
      }
      buffer_.append(chunk_.data(), n);
    }
  }

  awaitable<void> pause(int ms) {
    // Zero or negative delays skip the timer entirely.
    if (ms <= 0) co_return;
    asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(ms));
    co_await timer.async_wait(use_awaitable);
  }

  // Sends one reply line (LF added here) with the device's latency and faults applied.
  awaitable<void> send(const std::string& keyword, const std::string& line) {
    // Latency is applied before the fault is chosen, so even a never_answer reply costs the
    // configured delay.
    co_await pause(device_.config.faults.latency_ms);
    switch (fault_for(device_, keyword)) {
      // The request is silently dropped; the session keeps reading.
      case FaultAction::never_answer:
        co_return;
      case FaultAction::close_mid_line:
        // Half of the reply line is written without its LF, then open_ makes run close the socket.
        co_await write_raw(line.substr(0, line.size() / 2));
        open_ = false;
        co_return;
      case FaultAction::garbage:
        co_await write_raw(std::string(kGarbageReply) + "\n");
        co_return;
      case FaultAction::none:
        break;
    }
    if (sim_.options().verbose) sim_.trace(device_.hostname(), ">>>", line);
    co_await write_raw(line + "\n");
  }

  // Reply form: the swapped prefix, "@" plus the keyword, a blank and the compact JSON body, for
  // example "@get {"a":1}".
  awaitable<void> reply(const Address& address, const std::string& keyword, const Json& body) {
    co_await send(keyword, address.reply_prefix() + "@" + keyword + " " + dump(body));
  }

  void close() {
    asio::error_code ignored;
    // Errors are ignored because the peer may already have closed its side.
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    open_ = false;
  }

  // ---- requests ----

  struct Request {
    Address address;
    std::string keyword;
    Json body;
    // False means the line was rejected and its error reply has already been sent; handle_line
    // must not answer again.
    bool valid = false;
  };

  // Parses a line as a request. On failure the error reply has already been sent.
  awaitable<Request> parse_request(const std::string& raw) {
    Request request;
    // Strict line ending: a trailing CR is refused before any other parsing, with no address in
    // the reply.
    if (!raw.empty() && raw.back() == '\r') {
      co_await send("error", dump(error_body("line ends with CR")));
      co_return request;
    }
    std::string_view rest = split_prefix(raw, request.address);
    auto blank = rest.find(' ');
    // With no blank the whole rest is the keyword (substr with npos).
    request.keyword = std::string(rest.substr(0, blank));
    // Only letters and "@" form a keyword, so "@block" passes here and is answered by handle_line.
    const bool word = !request.keyword.empty() &&
                      std::all_of(request.keyword.begin(), request.keyword.end(), [](char c) {
                        return std::isalpha(static_cast<unsigned char>(c)) || c == '@';
                      });
    if (!word) {
      // Unknown-command errors carry no "@keyword" part, unlike other errors, because the keyword
      // itself is unusable.
      co_await send("error", request.address.reply_prefix() + dump(error_body("unknown command")));
      co_return request;
    }
    // Refuses a missing body, a keyword followed by a lone blank, and a second blank: "get  {}"
    // gives "missing JSON".
    if (blank == std::string_view::npos || blank + 1 >= rest.size() || rest[blank + 1] == ' ') {
      co_await reply(request.address, request.keyword, error_body("missing JSON"));
      co_return request;
    }
    auto body = parse_json(rest.substr(blank + 1));
    if (!body) {
      co_await reply(request.address, request.keyword, error_body("invalid JSON"));
      co_return request;
    }
    request.body = std::move(*body);
    request.valid = true;
    co_return request;
  }

  // The endpoint an address names: the device itself or one of its embedded sub-devices.
  std::pair<const EndpointConfig*, DeviceModel*> resolve(const Address& address) {
    // An unaddressed request, or one addressed to the device's own hostname, goes to the main
    // endpoint.
    if (!address.present || address.target == device_.hostname()) {
      return {&device_.config.endpoint, &device_.model};
    }
    // Sub-devices are addressed as "<hostname>&<name>", for example "Ctl7&Amp1" on device Ctl7.
    const std::string parent = device_.hostname() + "&";
    if (address.target.starts_with(parent)) {
      const std::string name = address.target.substr(parent.size());
      // sub_devices and sub_models are read with the same index, so the config entry and its model
      // are paired by position.
      for (std::size_t i = 0; i < device_.config.sub_devices.size(); ++i) {
        if (device_.config.sub_devices[i].name == name) {
          return {&device_.config.sub_devices[i], device_.sub_models[i].get()};
        }
      }
    }
    // A null pair makes handle_line answer "unknown target".
    return {nullptr, nullptr};
  }

  awaitable<void> handle_line(const std::string& raw) {
    Request request = co_await parse_request(raw);
    // open_ may have been cleared by a fault while the error reply was sent.
    if (!request.valid || !open_) co_return;
    const Address& address = request.address;
    const std::string& keyword = request.keyword;

    // starttls is handled before the TLS-required check, so a device that requires TLS can still
    // be switched to it.
    if (keyword == "starttls") {
      co_await start_tls(request);
      co_return;
    }
    if (device_.config.tls_required && !tls_) {
      co_await reply(address, keyword, error_body("TLS Required"));
      co_return;
    }
    // Structured bindings of a pair; model is used only after endpoint is known to be non-null.
    auto [endpoint, model] = resolve(address);
    if (endpoint == nullptr) {
      co_await reply(address, keyword, error_body("unknown target"));
      co_return;
    }
    if (keyword == "get") {
      co_await reply(address, keyword, model->get(request.body));
    } else if (keyword == "set") {
      co_await reply(address, keyword, model->set(request.body));
    } else if (keyword == "exec") {
      // A model that returns no body gets a bare "@exec" line, with no JSON after it.
      auto body = model->exec(request.body);
      if (body) {
        co_await reply(address, keyword, *body);
      } else {
        co_await send(keyword, address.reply_prefix() + "@exec");
      }
    } else if (keyword == "disco") {
      co_await reply(address, keyword, disco(*endpoint, request.body));
    } else if (keyword == "list") {
      co_await reply(address, keyword, list(request.body));
    } else if (keyword == "getfile") {
      co_await getfile(address, *endpoint, request.body);
    } else if (keyword == "putfile") {
      co_await putfile(address, request.body);
    } else if (keyword == "@block" || keyword == "block") {
      // Block lines are only meaningful inside getfile or putfile, which read them through their
      // own loops.
      co_await reply(address, keyword, error_body("no transfer in progress"));
    } else {
      // Unknown keywords are reported in the same form as malformed ones, without "@keyword".
      co_await send(keyword, address.reply_prefix() + dump(error_body("unknown command")));
    }
  }

  awaitable<void> start_tls(const Request& request) {
    // Addressed starttls and a second starttls are both refused with a reply; the connection stays
    // open.
    if (request.address.present || tls_) {
      co_await reply(request.address, "starttls",
                     error_body(tls_ ? "TLS already active" : "starttls cannot be addressed"));
      co_return;
    }
    // Bytes already buffered behind the request would be read as if they came over TLS:
    // a device must refuse them rather than let plain text be injected into the session.
    if (!buffer_.empty()) {
      // The connection is closed with no reply; the trace is written even without verbose output.
      sim_.trace(device_.hostname(), "!!!", "bytes after starttls before the handshake; closing");
      open_ = false;
      co_return;
    }
    // The acknowledgement goes out in plain text before the stream exists; a close_mid_line fault
    // cuts it and stops here.
    co_await send("starttls", "@starttls");
    if (!open_) co_return;
    // The context is held in a member so it outlives the stream that refers to it.
    tls_context_ = device_.identity->context();
    // The stream wraps socket_ by reference; from here read_some and write_raw use it.
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tls_context_);
    auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::server,
                                               asio::experimental::as_tuple(use_awaitable));
    // A failed handshake ends the session through open_; tls_ stays set but is never used again.
    if (ec) {
      sim_.trace(device_.hostname(), "!!!", "TLS handshake failed: " + ec.message());
      open_ = false;
    }
  }

  Json disco(const EndpointConfig& endpoint, const Json& body) const {
    // Only a body with a "params" array is accepted; an empty array gives an empty object.
    if (!body.is_object() || !body.contains("params") || !body["params"].is_array()) {
      return error_body("missing params");
    }
    Json out = Json::object();
    for (const auto& param : body["params"]) {
      // Each parameter is compared against every known name; a repeated name just rewrites the
      // same member.
      if (param == "name") out["name"] = endpoint.name;
      if (param == "ip") out["ip"] = device_.config.reported_ip();
      if (param == "mac") out["mac"] = device_.config.mac;
      if (param == "model") out["model"] = endpoint.model;
      if (param == "family") out["family"] = endpoint.family;
      if (param == "classname") out["classname"] = endpoint.classname;
      if (param == "guid") out["guid"] = endpoint.guid;
      // Any other parameter a device knows about itself (serial number, firmware version)
      // comes from its own values under /configuration/device/.
      if (param.is_string() && !out.contains(param.get<std::string>())) {
        auto v = endpoint.values.find("/configuration/device/" + param.get<std::string>());
        if (v != endpoint.values.end()) out[param.get<std::string>()] = *v;
      }
    }
    return out;
  }

  Json list(const Json& body) const {
    // The body must be exactly {"command":"discovered"}; any extra member makes it "invalid
    // command".
    if (body != Json{{"command", "discovered"}}) return error_body("invalid command");
    Json endpoints = Json::array();
    auto entry = [](const std::string& container, const std::string& ip, const EndpointConfig& e) {
      return Json{{"container", container}, {"realIP", ip},
                  {"name", e.name},         {"classname", e.classname},
                  {"guid", e.guid},         {"model", e.model},
                  {"family", e.family},     {"devicestate", e.devicestate}};
    };
    // Embedded sub-devices come first, each with the unit's own reported IP and container
    // "container".
    for (const auto& sub : device_.config.sub_devices) {
      endpoints.push_back(entry("container", device_.config.reported_ip(), sub));
    }
    // Independent devices the unit also knows about: the rest of the fleet.
    for (const auto& other : sim_.devices()) {
      // Skipped by pointer identity: the list never includes the device being asked.
      if (other.get() == &device_) continue;
      endpoints.push_back(entry("device", other->config.reported_ip(), other->config.endpoint));
    }
    return Json{{"endpoints", endpoints}};
  }

  // Reads the next line of a transfer and returns its body when it has the expected keyword
  // and the same address as the transfer's request; otherwise answers an error.
  awaitable<std::optional<Json>> expect(const Address& address, const std::string& keyword,
                                        const std::string& transfer) {
    auto raw = co_await read_line();
    // A closed connection also ends the caller's transfer loop through open_.
    if (!raw) {
      open_ = false;
      co_return std::nullopt;
    }
    if (!raw->empty() && raw->back() == '\r') {
      co_await reply(address, transfer, error_body("line ends with CR"));
      co_return std::nullopt;
    }
    Address line_address;
    std::string_view rest = split_prefix(*raw, line_address);
    const std::string lead = keyword + " ";
    // Only presence and target are compared; a differing source name is accepted.
    if (line_address.present != address.present || line_address.target != address.target ||
        !rest.starts_with(lead)) {
      co_await reply(address, transfer, error_body("expected " + keyword));
      co_return std::nullopt;
    }
    auto body = parse_json(rest.substr(lead.size()));
    // On invalid JSON the error is sent and nullopt still returned, so the caller stops either
    // way.
    if (!body) co_await reply(address, transfer, error_body("invalid JSON"));
    co_return body;
  }

  awaitable<void> getfile(const Address& address, const EndpointConfig& endpoint,
                          const Json& body) {
    if (!body.is_object() || text_member(body, "state") != "begin") {
      co_await reply(address, "getfile", error_body("expected state begin"));
      co_return;
    }
    // Compared as JSON values, so the path must match descriptor_location in both type and
    // content.
    if (!body.contains("path") || body["path"] != endpoint.descriptor_location) {
      co_await reply(address, "getfile", error_body("invalid path"));
      co_return;
    }
    if (!body.contains("blocksize") || !body["blocksize"].is_number_integer() ||
        body["blocksize"].get<long long>() < 4) {
      co_await reply(address, "getfile", error_body("invalid blocksize"));
      co_return;
    }
    // Example: a request of 1000 on a device limited to 512 gives 512, and a request of 10 gives
    // 8. Rounding down to a multiple of four keeps each piece of the base64 text decodable on its
    // own.
    std::size_t block = static_cast<std::size_t>(body["blocksize"].get<long long>());
    if (device_.config.getfile_blocksize > 0) {
      block = std::min(block, static_cast<std::size_t>(device_.config.getfile_blocksize));
    }
    block = std::max<std::size_t>(4, block / 4 * 4);
    const std::string text = base64_encode(endpoint.descriptor_text);
    // The announced length counts the raw descriptor bytes, not the base64 text that is sent.
    const auto length = static_cast<long long>(endpoint.descriptor_text.size());
    Json begin = Json::object();
    begin["blocksize"] = block;
    begin["length"] = length;
    begin["path"] = body["path"];
    begin["state"] = "begin";
    co_await reply(address, "getfile", begin);
    long long blockno = 0;
    // Example: 10 base64 characters with block 8 give block 1 (8 chars), block 2 (2 chars), then
    // block 3 with no data. An empty descriptor sends only that final data-less block.
    for (std::size_t offset = 0; open_; offset += block) {
      ++blockno;
      const bool done = offset >= text.size();
      Json block_body = Json::object();
      block_body["blockno"] = blockno;
      if (!done) block_body["data"] = text.substr(offset, block);
      co_await pause(device_.config.faults.slow_blocks_ms);
      co_await send("block", address.reply_prefix() + "block " + dump(block_body));
      if (!open_) co_return;
      auto ack = co_await expect(address, "@block", "getfile");
      if (!ack) co_return;
      Json wanted = Json::object();
      // A data block must be acknowledged with exactly {"blockno":n}; the final data-less block
      // with {} and nothing else.
      if (!done) wanted["blockno"] = blockno;
      if (*ack != wanted) {
        co_await reply(address, "getfile", error_body("unexpected block acknowledgement"));
        co_return;
      }
      if (done) break;
    }
    // After the last acknowledgement the peer must close the transfer with a getfile end of the
    // announced length.
    auto end = co_await expect(address, "getfile", "getfile");
    if (!end) co_return;
    if (!end->is_object() || text_member(*end, "state") != "end" || !end->contains("length") ||
        (*end)["length"] != length) {
      co_await reply(address, "getfile", error_body("expected end with the announced length"));
      co_return;
    }
    Json finished = Json::object();
    finished["length"] = length;
    finished["state"] = "end";
    co_await reply(address, "getfile", finished);
  }

  awaitable<void> putfile(const Address& address, const Json& body) {
    // Accepts only 32 digits or lower-case a to f; upper-case hex is refused.
    auto is_md5 = [](const Json& v) {
      if (!v.is_string() || v.get_ref<const std::string&>().size() != 32) return false;
      for (char c : v.get_ref<const std::string&>()) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
      }
      return true;
    };
    // The client's blocksize only has to be an integer; the device's own putfile_blocksize is used
    // and announced instead.
    if (!body.is_object() || text_member(body, "state") != "begin" || !body.contains("length") ||
        !body["length"].is_number_integer() || body["length"].get<long long>() < 0 ||
        !body.contains("checksum") || !is_md5(body["checksum"]) || !body.contains("path") ||
        !body["path"].is_string() || !body.contains("blocksize") ||
        !body["blocksize"].is_number_integer()) {
      co_await reply(address, "putfile", error_body("invalid putfile request"));
      co_return;
    }
    // Clients name the file as "/\" and its full local path, in the local system's own form.
    std::string path = body["path"].get<std::string>();
    // Example: "/\C:\d\f.bin" or "/\/home/u/f.bin" pass, while "/home/u/f.bin" lacks the "/\" lead
    // and is refused.
    if (!path.starts_with("/\\") || !is_absolute_local_path(std::string_view(path).substr(2))) {
      co_await reply(address, "putfile", error_body("invalid path"));
      co_return;
    }
    // Only the file's own name is used: the peer's path must not choose where we write.
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (name.empty() || name == "." || name == "..") {
      co_await reply(address, "putfile", error_body("invalid path"));
      co_return;
    }
    const long long length = body["length"].get<long long>();
    const std::string checksum = body["checksum"].get<std::string>();
    const std::size_t block = static_cast<std::size_t>(device_.config.putfile_blocksize);
    namespace fs = std::filesystem;
    const fs::path folder = sim_.options().output_dir / device_.hostname();
    fs::create_directories(folder);
    // The upload goes to a hidden ".name.part" file first and takes its real name only after
    // length and checksum match.
    const fs::path part = folder / ("." + name + ".part");
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    Json begin = Json::object();
    begin["blocksize"] = block;
    begin["state"] = "begin";
    co_await reply(address, "putfile", begin);

    Md5 md5;
    long long received = 0;
    long long expected_blockno = 1;
    bool short_block_seen = false;
    // Closing before removal lets the part file be deleted on systems that refuse to remove an
    // open file.
    auto abandon = [&] {
      out.close();
      std::error_code ignored;
      fs::remove(part, ignored);
    };
    while (open_) {
      auto raw = co_await read_line();
      if (!raw) {
        open_ = false;
        break;
      }
      Address line_address;
      std::string_view rest = split_prefix(*raw, line_address);
      if (!raw->empty() && raw->back() == '\r') {
        co_await reply(address, "putfile", error_body("line ends with CR"));
        break;
      }
      if (rest.starts_with("block ")) {
        auto parsed = parse_json(rest.substr(6));
        if (!parsed) {
          co_await reply(address, "block", error_body("invalid JSON"));
          break;
        }
        const Json& b = *parsed;
        // Blocks must arrive numbered 1, 2, 3 in order; a repeat or gap is refused.
        const bool numbered = b.is_object() && b.contains("blockno") &&
                              b["blockno"].is_number_integer() && b["blockno"] == expected_blockno;
        const bool has_text = b.is_object() && b.contains("data") && b["data"].is_string();
        std::optional<std::string> bytes;
        // A block without a text data member leaves bytes empty and is refused as "invalid data".
        if (has_text) bytes = base64_decode(b["data"].get_ref<const std::string&>());
        std::string problem;
        if (!numbered) {
          problem = "expected block " + std::to_string(expected_blockno);
        } else if (!bytes) {
          problem = "invalid data";
        } else if (b["data"].get_ref<const std::string&>().size() > block) {
          problem = "block larger than the block size";
        } else if (short_block_seen) {
          problem = "block after a short block";
        }
        if (!problem.empty()) {
          co_await reply(address, "block", error_body(problem));
          break;
        }
        // A block shorter than the block size must be the last; any data block after it is
        // refused.
        short_block_seen = b["data"].get_ref<const std::string&>().size() < block;
        md5.update(*bytes);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        received += static_cast<long long>(bytes->size());
        co_await pause(device_.config.faults.slow_blocks_ms);
        Json ack = Json::object();
        ack["blockno"] = expected_blockno;
        co_await reply(address, "block", ack);
        ++expected_blockno;
        continue;
      }
      if (rest.starts_with("putfile ")) {
        auto parsed = parse_json(rest.substr(8));
        if (!parsed) {
          co_await reply(address, "putfile", error_body("invalid JSON"));
          break;
        }
        const Json& e = *parsed;
        // The end line's length is compared with the announced one as JSON; the received count is
        // checked afterwards.
        if (!e.is_object() || text_member(e, "state") != "end" || !e.contains("length") ||
            e["length"] != length) {
          co_await reply(address, "putfile", error_body("expected end with the announced length"));
          break;
        }
        out.close();
        const std::string digest = md5.hex_digest();
        Json result = Json::object();
        result["checksum"] = digest;
        result["length"] = received;
        result["state"] = "end";
        // Length is reported before checksum when both differ; either way the part file is
        // deleted.
        if (received != length || digest != checksum) {
          result["error"] = received != length ? "length mismatch" : "checksum mismatch";
          abandon();
        } else {
          // An existing file of the same name in the device's folder is replaced by the rename.
          fs::rename(part, folder / name);
          result["result"] = "ok";
        }
        co_await reply(address, "putfile", result);
        // Returns past abandon, which would otherwise delete the part file after its rename.
        co_return;
      }
      // Any other line, including a valid request keyword, ends the transfer.
      co_await reply(address, "putfile", error_body("transfer interrupted"));
      break;
    }
    // Every break above leads here, so an ended transfer never leaves a part file behind.
    abandon();
  }

  tcp::socket socket_;
  SimDevice& device_;
  Simulator& sim_;
  // Null until starttls; kept alive for as long as tls_ uses it.
  std::shared_ptr<asio::ssl::context> tls_context_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  std::unique_ptr<std::ofstream> record_;
  // Bytes received but not yet returned as lines; may hold the start of the next line.
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no LF
  // Reused for every read; its 64 KiB size bounds a single read.
  std::array<char, 65536> chunk_{};
  // Cleared by faults, a closed peer, a failed handshake or bytes sent ahead of starttls; run
  // stops when it is false.
  bool open_ = true;
};

}  // namespace

awaitable<void> serve_vavorezi(tcp::socket socket, SimDevice& device, Simulator& sim) {
  // The session lives in this coroutine frame for the whole connection, so the references it holds
  // must outlive it.
  Session session(std::move(socket), device, sim);
  co_await session.run();
}

}  // namespace tavrin::sim
