#!/usr/bin/env bash
# The demo's simulated network without a window (root only): on Tavrin's side of the link
# tavrin-cli hears the fleet's DHCP requests and discovery answers, and once the demo ends -
# on its own or on Ctrl-C - no process, namespace or link of it is left.
# Usage: demo_network_test.sh SOURCE_DIR BINARY_DIR   (exit 77: skipped)
set -euo pipefail
src=$1
bin=$2
if [[ $(id -u) -ne 0 ]]; then
  echo "network namespaces need root; skipped"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo-test-$$.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fleet=$src/sim/fleet/demo_fleet.json
fail() {
  echo "FAIL: $*"
  echo "--- demo's standard error:"
  cat "$tmp/demo.err" 2>/dev/null || true
  exit 1
}

# Requests from three units, repeated so that each arrives even if the listener starts late.
for at in 1 3 5 7 9 11; do
  echo "$at 00:60:9f:5d:00:65 10.231.40.101 tp-lobby"
  echo "$at 00:60:9f:5d:00:0d 10.231.40.13 zir-proc-3"
  echo "$at 00:60:9f:5d:00:6e 10.231.40.110 -"
done >"$tmp/dhcp.txt"

# Run on Tavrin's side: note what the tear-down must remove, then do $1.
cat >"$tmp/probe.sh" <<'PROBE'
echo "$DEMO_PIDS" >"$OUT/pids"
for p in $DEMO_PIDS; do readlink /proc/$p/ns/net; done | sort -u >"$OUT/netns"
echo "$DEMO_LINKS" >"$OUT/links"
echo "$DEMO_WORK" >"$OUT/work"
if [[ "$1" == listen ]]; then exec tavrin-cli discover --seconds 25; fi
touch "$OUT/up"
exec sleep infinity
PROBE

netns_before=$(ip netns list | sort)
# Nothing of a finished demo may remain: its processes, anything still in its namespaces,
# its links, its temporary folder, a named namespace.
check_gone() {
  local what=$1 pid ns link
  for pid in $(cat "$tmp/pids"); do
    [[ -d /proc/$pid ]] && fail "$what: process $pid ($(tr '\0' ' ' </proc/$pid/cmdline)) still runs"
  done
  # Both namespaces, Tavrin's and the devices'. (The first holds the probe's own shell too.)
  for ns in $(grep -Fvx "$(readlink /proc/self/ns/net)" "$tmp/netns"); do
    for pid in /proc/[0-9]*; do
      [[ "$(readlink "$pid/ns/net" 2>/dev/null)" == "$ns" ]] &&
        fail "$what: ${pid#/proc/} ($(tr '\0' ' ' <"$pid/cmdline")) is still in the demo's namespace $ns"
    done
  done
  [[ $(grep -Fcvx "$(readlink /proc/self/ns/net)" "$tmp/netns") -eq 2 ]] ||
    fail "$what: expected two namespaces of the demo, saw $(cat "$tmp/netns")"
  for link in $(cat "$tmp/links"); do
    ip link show "$link" >/dev/null 2>&1 && fail "$what: link $link is left"
  done
  [[ -e "$(cat "$tmp/work")" ]] && fail "$what: $(cat "$tmp/work") is left"
  [[ "$(ip netns list | sort)" == "$netns_before" ]] || fail "$what: named namespaces changed"
  return 0
}

# 1. Arrivals, and the tear-down after the command ends by itself.
OUT=$tmp "$src/scripts/demo.sh" --bin "$bin" --fleet "$fleet" --dhcp "$tmp/dhcp.txt" \
  --no-gui -- bash "$tmp/probe.sh" listen >"$tmp/arrivals" 2>"$tmp/demo.err" ||
  fail "demo.sh ended with status $?: $(cat "$tmp/arrivals")"
python3 - "$fleet" "$tmp/arrivals" <<'PY' || fail "arrivals"
import json, sys
fleet = json.load(open(sys.argv[1]))["devices"]
arrivals = [json.loads(l) for l in open(sys.argv[2]) if l.strip()]
dhcp = {a["mac_address"]: a for a in arrivals if a["source"] == "DHCP"}
disco = {a["mac_address"]: a for a in arrivals if a["source"] == "Disco"}
errors = []
for mac, host, ip in [("00:60:9f:5d:00:65", "tp-lobby", "10.231.40.101"),
                      ("00:60:9f:5d:00:0d", "zir-proc-3", "10.231.40.13"),
                      ("00:60:9f:5d:00:6e", "", "10.231.40.110")]:
    a = dhcp.get(mac)
    if not a or a["hostname"] != host or a["ip_address"] != ip:
        errors.append(f"DHCP {mac}: {a}")
# Every unit answers discovery except the Telnet-only ones, which stay silent.
for d in fleet:
    silent = d.get("fault") == "never_answer" and "disco" in d.get("fault_keywords", ["disco"])
    a = disco.get(d["mac"])
    if silent and a:
        errors.append(f"{d['hostname']} should not answer discovery: {a}")
    if not silent and (not a or a["hostname"] != d["hostname"] or a["ip_address"] != d["bind"]):
        errors.append(f"Disco {d['hostname']}: {a}")
if len(fleet) < 20:
    errors.append(f"the demo fleet has {len(fleet)} devices")
print("\n".join(errors) or f"{len(dhcp)} DHCP and {len(disco)} discovery arrivals as expected")
sys.exit(1 if errors else 0)
PY
check_gone "after the command ended"

# 2. Ctrl-C while it runs. Job control, so the background demo does not ignore SIGINT.
rm -f "$tmp/up" "$tmp/pids"
set -m
OUT=$tmp "$src/scripts/demo.sh" --bin "$bin" --fleet "$fleet" --dhcp "$tmp/dhcp.txt" \
  --no-gui -- bash "$tmp/probe.sh" idle >/dev/null 2>"$tmp/demo.err" &
demo=$!
set +m
for _ in $(seq 600); do [[ -e "$tmp/up" ]] && break; sleep 0.1; done
[[ -e "$tmp/up" ]] || fail "the demo did not come up"
for pid in $(cat "$tmp/pids"); do [[ -d /proc/$pid ]] || fail "process $pid is not running"; done
kill -INT "$demo"
status=0
wait "$demo" || status=$?
[[ $status -eq 130 ]] || fail "demo.sh ended with status $status after Ctrl-C"
check_gone "after Ctrl-C"
echo "PASS"
