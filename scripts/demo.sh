#!/usr/bin/env bash
# Tavrin on a simulated network of devices, cut off from the real one.
#
# Two private network namespaces joined by a veth pair: the "devices" side runs tavrin-devsim
# with the demo fleet and sends the fleet's DHCP requests over the first minute; the "Tavrin"
# side runs Tavrin (or, with --no-gui, any command) with its storage in a folder of its own.
# Each namespace is held by a small process of ours that dies with this script, so the
# namespaces and the veth pair go away with it even when the script itself is killed.
#
# As root the namespaces are made directly. As a normal user the script starts itself again
# inside a user namespace (unshare --user --map-root-user --net) where it may do the same.
#
# Usage: scripts/demo.sh [--bin DIR] [--fleet FILE] [--devices N] [--dhcp FILE] [--storage DIR]
#                        [--no-gui [--] COMMAND...]
#   --bin DIR      where tavrin, tavrin-cli and tavrin-devsim are (default build/release)
#   --fleet FILE   the simulator's fleet (default DIR/fleet/demo_fleet.json)
#   --devices N    N devices instead (1 to 1778): copies of the fleet's devices in turn, each
#                  with a name, MAC and address of its own, from 10.231.41.1 on a /21 network
#                  (tavrin-devsim generate-fleet); all in the one simulator process
#   --dhcp FILE    the DHCP schedule (default beside the fleet: demo_dhcp.txt)
#   --storage DIR  Tavrin's storage root for the demo, kept afterwards (default: a temporary
#                  folder removed on exit); Tavrin's files go to DIR/Tavrin
#   --no-gui       no window: run COMMAND on the Tavrin side instead (default: wait until
#                  Ctrl-C); the tools' folder is first on its PATH and DEMO_* variables tell it
#                  the addresses. Exit status: COMMAND's.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$here/build/release"
fleet=""
dhcp=""
storage=""
gui=1
command=()
count=""
while (($#)); do
  case "$1" in
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    --fleet) fleet="$(realpath "$2")"; shift 2 ;;
    --devices) count="$2"; shift 2 ;;
    --dhcp) dhcp="$(realpath "$2")"; shift 2 ;;
    --storage) mkdir -p "$2"; storage="$(cd "$2" && pwd)"; shift 2 ;;
    --no-gui) gui=0; shift; [[ "${1:-}" == "--" ]] && shift; command=("$@"); break ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ -n "$fleet" ]] || fleet="$bin/fleet/demo_fleet.json"
[[ -f "$fleet" ]] || fleet="$here/sim/fleet/demo_fleet.json"
[[ -n "$dhcp" ]] || dhcp="$(dirname "$fleet")/demo_dhcp.txt"
if [[ -n "$count" ]] && ! [[ "$count" =~ ^[0-9]+$ && "$count" -ge 1 && "$count" -le 1778 ]]; then
  echo "demo: --devices takes a number from 1 to 1778, not '$count'" >&2
  exit 2
fi
for exe in tavrin-devsim tavrin-cli $( ((gui)) && echo tavrin); do
  [[ -x "$bin/$exe" ]] || { echo "demo: $bin/$exe is missing (build it first)" >&2; exit 2; }
done

# ---- privileges: root, or root inside a user namespace of our own ----
if [[ $(id -u) -ne 0 ]]; then
  if [[ -z "${TAVRIN_DEMO_IN_USERNS:-}" ]] &&
    unshare --user --map-root-user --net true 2>/dev/null; then
    args=(--bin "$bin" --fleet "$fleet" --dhcp "$dhcp")
    [[ -n "$count" ]] && args+=(--devices "$count")
    [[ -n "$storage" ]] && args+=(--storage "$storage")
    ((gui)) || args+=(--no-gui -- "${command[@]}")
    TAVRIN_DEMO_IN_USERNS=1 exec unshare --user --map-root-user --net --kill-child \
      "$0" "${args[@]}"
  fi
  cat >&2 <<'EOF'
demo: the simulated network needs its own network namespaces, and this user cannot make them.
Either run the demo as root (sudo ./run.sh --demo), or allow unprivileged user namespaces:
  sudo sysctl -w kernel.unprivileged_userns_clone=1   # Debian kernels
  sudo sysctl -w user.max_user_namespaces=15000
(and, under AppArmor, kernel.apparmor_restrict_unprivileged_userns=0). The demo never uses the
real network, so it will not run without them.
EOF
  exit 3
fi
for tool in ip nsenter unshare setpriv; do
  command -v "$tool" >/dev/null || { echo "demo: '$tool' is needed (iproute2, util-linux)" >&2; exit 3; }
done

# ---- names and addresses (unique per run: the PID is in every name) ----
id="$$"
app_if="tvdemo-a$id"
dev_if="tvdemo-d$id"
app_if="${app_if:0:15}"
dev_if="${dev_if:0:15}"
net=10.231.40
app_ip=$net.1
prefix=24
work="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo-$id.XXXXXX")"
[[ -n "$storage" ]] || storage="$work/storage"
mkdir -p "$storage"

holders=()
children=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # The last started first: Tavrin or the command, the DHCP sender, the simulator, and
  # then the namespace holders, whose end removes the namespaces and the veth pair.
  local pid
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do
    pid="${children[i]}"
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${children[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for pid in "${holders[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  echo "demo: stopped; simulator, namespaces and links removed" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A fleet of the size asked for, on a network large enough for it; the demo's own addresses
# (10.231.40.x, where the DHCP requests come from) stay free.
if [[ -n "$count" ]]; then
  "$bin/tavrin-devsim" generate-fleet "$fleet" --count "$count" --first-ip 10.231.41.1 \
    >"$work/fleet.json"
  fleet="$work/fleet.json"
  prefix=21
fi

# A process that lives in a fresh network namespace until we end it (or we die).
new_namespace() {
  setpriv --pdeathsig KILL unshare --net sleep infinity &
  local pid=$!
  holders+=("$pid")
  # unshare makes the namespace before it runs sleep; wait until that has happened.
  for _ in $(seq 100); do
    [[ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ]] &&
      [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == */sleep ]] && break
    sleep 0.05
  done
  echo "$pid"
}
new_namespace >/dev/null
app_ns=${holders[0]}
new_namespace >/dev/null
dev_ns=${holders[1]}
# nsenter runs the program in its own process (no fork), so a program started in the
# background as "${in_dev[@]}" PROGRAM & has $! as its own PID and can be ended by it. (A shell
# function put in the background would be a subshell, and ending it would orphan the program.)
in_app=(nsenter --net="/proc/$app_ns/ns/net" --)
in_dev=(nsenter --net="/proc/$dev_ns/ns/net" --)
in_app() { "${in_app[@]}" "$@"; }
in_dev() { "${in_dev[@]}" "$@"; }

in_app ip link add "$app_if" type veth peer name "$dev_if" netns "$dev_ns"
in_app ip link set lo up
in_app ip addr add "$app_ip/$prefix" dev "$app_if"
in_app ip link set "$app_if" up
in_dev ip link set lo up
in_dev ip addr add "$net.2/$prefix" dev "$dev_if"
# Every device's address in one call: a thousand calls of ip take seconds.
grep -o '"bind": *"[0-9.]*"' "$fleet" | grep -o '[0-9.]*[0-9]' | sort -u |
  sed "s|.*|address add &/32 dev $dev_if|" >"$work/addresses"
in_dev ip -batch "$work/addresses"
in_dev ip link set "$dev_if" up
# A broadcast to 255.255.255.255 leaves a namespace only with a route.
in_app ip route add default dev "$app_if"
in_dev ip route add default dev "$dev_if"

# ---- the simulated devices ----
"${in_dev[@]}" "$bin/tavrin-devsim" "$fleet" --output "$work/received" --cert-dir "$work/certs" \
  >"$work/devsim.out" 2>"$work/devsim.err" &
children+=($!)
for _ in $(seq 600); do
  grep -qx ready "$work/devsim.out" 2>/dev/null && break
  kill -0 "${children[-1]}" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx ready "$work/devsim.out"; then
  echo "demo: the simulator did not start:" >&2
  cat "$work/devsim.err" >&2
  exit 1
fi
devices=$(grep -c '^device ' "$work/devsim.out")

# The DHCP requests of the first minute, each at its time after start. This runs as a subshell
# whose only lasting child is the final sleep, which replaces it.
send_dhcp() {
  local start=$SECONDS at mac ip host
  while read -r at mac ip host; do
    [[ -z "$at" || "$at" == \#* ]] && continue
    while ((SECONDS - start < at)); do sleep 0.5; done
    local name=(--hostname "$host")
    [[ "$host" == "-" ]] && name=(--no-hostname)
    in_dev "$bin/tavrin-devsim" dhcp --mac "$mac" --ip "$ip" "${name[@]}" \
      --to 255.255.255.255 --port 67 >/dev/null 2>>"$work/dhcp.err" || true
    echo "dhcp $host $mac $ip" >>"$work/dhcp.log"
  done <"$dhcp"
  # Stay until stopped, so ending the demo is the same whether or not all were sent.
  exec sleep infinity
}
[[ -f "$dhcp" ]] && {
  send_dhcp &
  children+=($!)
}

# What a --no-gui command may want: the addresses, the folders and every process the
# tear-down ends (namespace holders, simulator, DHCP sender).
export DEMO_APP_IP=$app_ip DEMO_NETWORK=$net.0/$prefix DEMO_STORAGE=$storage DEMO_WORK=$work
export DEMO_PIDS="${holders[*]} ${children[*]}" DEMO_LINKS="$app_if $dev_if"
echo "demo: $devices simulated devices on $net.0/$prefix (Tavrin at $app_ip), DHCP requests over the" \
  "first minute; Tavrin's storage: $storage/Tavrin" >&2

# ---- Tavrin (or the command) on its side of the link ----
export LOCALAPPDATA="$storage"
if ((gui)); then
  echo "demo: starting Tavrin; close it or press Ctrl-C to end the demo" >&2
  "${in_app[@]}" "$bin/tavrin" &
else
  if ((${#command[@]} == 0)); then
    echo "demo: network up; press Ctrl-C to end" >&2
    command=(sleep infinity)
  fi
  PATH="$bin:$PATH" "${in_app[@]}" "${command[@]}" &
fi
children+=($!)
# Bash runs the trap for Ctrl-C only once `wait` returns.
set +e
wait "${children[-1]}"
status=$?
set -e
exit "$status"
