# Sourced by the Windows tier's scripts.

# tavrin_desktop WINE: tavrin.exe runs in a Wine desktop of its own, 1600x1200, inside the X
# display. Without a window manager Wine's windows take no keyboard focus, so a key (Ctrl+A, a
# menu's arrows) would not reach them; in its own desktop Wine manages the windows, their focus
# and their frames itself, as Windows does.
tavrin_desktop() {
  local wine=$1
  "$wine" reg add 'HKCU\Software\Wine\AppDefaults\tavrin.exe\Explorer' /v Desktop /d Tavrin /f \
    >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Tavrin /d 1600x1200 /f >/dev/null 2>&1
}

# close_tavrin PID WINDOW: closes tavrin.exe as a user does, with Alt+F4 on its main window
# (X window id WINDOW) after a click on its title bar, until the process PID is gone; then
# returns the program's exit status. Asking again covers a window not yet ready for the key.
# (taskkill does not reach a program in a Wine desktop of its own.)
close_tavrin() {
  local pid=$1 window=$2 status=0
  for _ in $(seq 60); do
    xdotool mousemove --window "$window" 400 8 click 1 2>/dev/null || true
    sleep 0.2
    xdotool key alt+F4 2>/dev/null || true
    sleep 0.8
    kill -0 "$pid" 2>/dev/null || break
  done
  wait "$pid" || status=$?
  return "$status"
}
