// The --help text of tavrin-devsim.
#include "fleet_config.hpp"

namespace tavrin::sim {

// Keeps the whole help text as one raw string literal, so every quote, backslash, brace and
// indentation in the JSON sample prints exactly as written; the text starts right after the
// opening parenthesis and ends with a line break before the closing one.
std::string usage_text() {
  // Following the generate-fleet paragraph, --count 3 on a template whose one device is "name-3"
  // gives name-1, name-2 and name-3, with MAC addresses ending in 80:00:00, 80:00:01 and 80:00:02.
  // The text ranks a device's own port key above the command-line option, which in turn ranks
  // above the fleet's top-level key.
  return R"(tavrin-devsim - simulated VAvorezi / Telnet devices for tests and demos

Usage:
  tavrin-devsim [--fleet] FLEET.json [options]
  tavrin-devsim dhcp --mac MAC --ip ADDR [--hostname NAME | --no-hostname] --to ADDR
                     [--port 67] [--type 3] [--from ADDR] [--from-port N]
  tavrin-devsim generate-fleet TEMPLATE.json --count N [--first-ip ADDR]
  tavrin-devsim --help

Options (fleet mode):
  --vavorezi-port N   default VAvorezi TCP port (4197); 0 picks a free port per device
  --discovery-port N  default discovery UDP port (4197); 0 picks a free port
  --telnet-port N     default Telnet port (23); 0 picks a free port
  --output DIR        uploaded files go to DIR/<hostname>/ (default ./devsim_received)
  --record DIR        write every connection's received bytes to
                      DIR/<hostname>.vavorezi.<n>.bin and DIR/<hostname>.telnet.<n>.bin
  --cert-dir DIR      keep each device's key and certificate in DIR/<hostname>.pem
  --new-cert          make new certificates even when DIR holds some
  --verbose           trace every line on standard error
Port precedence: the device's own key, then the command line, then the fleet's top-level key.

generate-fleet writes a fleet of N devices to standard output: the template's devices copied in
turn onto consecutive addresses from --first-ip (default: the first device's bind address;
addresses ending in .0 or .255 are skipped). A copy of "name-3" is "name-<n>" (n = 1..N), its
MAC address keeps the template's first three bytes and ends in 80:00:00 + n - 1, and every
text of the copy naming the template's host name, address or MAC address as a whole word
(Telnet replies and variables, parameter values) names the copy's. Top-level keys are kept;
relative descriptors found beside the template become absolute paths. One process serves any
number of devices on a few threads; each device holds three sockets and one per connection.

Standard output: one line per device,
  device <hostname> ip=<ip> bind=<addr> vavorezi=<port> discovery=<port> telnet=<port|->
         fingerprint=<SHA-256 of the certificate, AA:BB:...>
one "discovery-listen <addr> port=<port>" line per shared discovery listener, then "ready"
once every socket is bound. SIGUSR1 makes new certificates for every device and prints
"rotated <hostname> fingerprint=..." lines. SIGTERM or SIGINT stops the simulator (exit 0).

Fleet file (JSON; unknown keys are refused):
{
  "vavorezi_port": 4197, "discovery_port": 4197, "telnet_port": 23,   (optional defaults)
  "discovery_listen": ["127.255.255.255"],  (optional shared listeners that receive
                                             broadcasts; every device answers)
  "output_dir": "received",                  (optional, --output wins)
  "devices": [
    {
      "hostname": "ctrl-1",                 (required; the disco "name")
      "mac": "00:60:9f:00:00:01",
      "bind": "127.0.0.2",                  (address the device's sockets bind to)
      "ip": "127.0.0.2",                    (address it reports; default: bind)
      "vavorezi_port": 4197, "discovery_port": 4197, "telnet_port": 23,
      "tls_required": false,                (plain requests get {"error": "TLS Required"})
      "descriptor": "controller.json",      (file beside the fleet file or in the
                                             simulator's fleet/ folder, or an inline object)
      "descriptor_location": "/var/descriptors/controller.json",
      "values": {"/configuration/device/serialnumber": "CT-0001"},
      "exec_replies": {"/configuration/device/reboot": {"status": "rebooting"},
                       "/configuration/network/renew": null},   (null: bare "@exec")
      "classname": "Controller", "guid": "...", "model": "...", "family": "...",
      "devicestate": "online",
      "putfile_blocksize": 196608,          (block size answered to putfile)
      "getfile_blocksize": 0,               (cap on descriptor block text; 0: as asked)
      "sub_devices": [
        {"name": "Amp1", "classname": "Amplifier", "guid": "...", "model": "...",
         "family": "...", "devicestate": "online", "descriptor": "amplifier.json",
         "descriptor_location": "...", "values": {...}, "exec_replies": {...}}
      ],
      "latency_ms": 0,                      (delay before every reply)
      "fault": "close_mid_line" | "never_answer" | "garbage",
      "fault_keywords": ["get"],            (replies the fault hits; default all but starttls;
                                             "block" = descriptor blocks and upload acks,
                                             "disco" = discovery answers,
                                             "telnet" = answers to Telnet command lines,
                                             hit only when listed)
      "fault_after": 0,                     (replies served normally before the fault)
      "fault_count": 0,                     (replies the fault hits, then normal again;
                                             0: every later one)
      "slow_blocks_ms": 0,                  (delay before each descriptor block / upload ack)
      "telnet": {                           (or false to run no Telnet service)
        "banner": "Welcome\r\n", "prompt": "> ", "echo": true,
        "replies": [{"command": "show ip", "reply": "IP: 10.1.2.3\r\n"},
                    {"command": "exit", "reply": "bye\r\n", "close": true},
                    {"command": "hostname ", "prefix": true, "sets": "host",
                     "reply": "Host name: {arg}\r\n"},   (prefix: any line that
                                             starts so; {arg} = the rest of the line;
                                             sets: it becomes the value of the device's
                                             variable(s), a name or a list of names)
                    {"command": "hostname", "reply": "Host name: {host}\r\n"}],
        "vars": {"host": "ctrl-1"},          (starting values of the variables that
                                             "{name}" in any reply shows)
        "unknown_reply": "Unknown command\r\n"
      }
    }
  ]
}

VAvorezi (TCP): request lines "keyword JSON\n"; replies "@keyword JSON\n" or "@exec".
  starttls  answers exactly "@starttls\n", then a TLS server handshake (self-signed
            certificate made at start); bytes sent behind the request close the connection
  get       {"path":...[,"format":"string"]} or an array of them -> {"path","value"} / array;
            /configuration/device/descriptorlocation answers descriptor_location;
            unknown path -> {"error": "invalid path"}
  set       {"path","value"[,"format"]} -> {"path","value"}; checks type, enums, .min/.max,
            access ro/c
  exec      {"command","path"[,"arguments"]} -> "@exec" or "@exec {...}" (exec_replies)
  disco     {"params":[...]} -> name, ip, mac (and model, family, classname, guid)
  list      {"command":"discovered"} -> {"endpoints":[...]}: sub-devices with
            "container":"container", other fleet devices with "container":"device"
  getfile   begin -> "@getfile {blocksize,length,path,state}", then "block {blockno,data}"
            lines, each waiting for "@block {"blockno":N}", then "block {blockno}" waiting
            for "@block {}", then "getfile {length,state:end}" -> "@getfile {length,state}"
  putfile   begin -> "@putfile {blocksize,state}", each "block" -> "@block {blockno}",
            end -> "@putfile {checksum,length,state,result:"ok"}" or with "error"
            ("checksum mismatch", "length mismatch"); the file is stored under its own name
  Addressed lines "[<hostname>&<sub>][<source>] request" talk to a sub-device; replies carry
  "[<source>][<hostname>&<sub>] ". A line ending in CR, malformed JSON, an unknown keyword or
  a wrong acknowledgement is answered with an {"error": ...} object.
Discovery (UDP): "disco {"replyport":N,"params":[...]}" (no line end) is answered with
  "@disco {...}" sent to the sender's address and port N.
Telnet: sends IAC WONT ECHO, IAC DO TERMINAL-TYPE, the banner and the prompt; echoes typed
  text; a line (ended by CR, CR LF, CR NUL or LF) is answered by its scripted reply (or
  unknown_reply) and the prompt. Option requests from the client are never answered.
DHCP: "dhcp" sends one BOOTREQUEST with option 53 (--type, default 3 = DHCPREQUEST) first,
  then 50 (--ip), then 12 (--hostname), then end, to --to:--port with broadcast allowed.
)";
}

}  // namespace tavrin::sim
