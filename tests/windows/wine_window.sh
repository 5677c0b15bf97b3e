# Sourced by the Windows tier's scripts: closing tavrin.exe as a user closes its window.
# close_tavrin WINE PID: asks the program to close (taskkill without /F sends its window
# WM_CLOSE) until the process PID is gone, then prints nothing and returns the program's exit
# status. Asking again covers a window that was not yet ready to take the message.
close_tavrin() {
  local wine=$1 pid=$2 status=0
  for _ in $(seq 100); do
    "$wine" taskkill /im tavrin.exe >/dev/null 2>&1 || true
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.3
  done
  wait "$pid" || status=$?
  return "$status"
}
