#!/usr/bin/env bash
# Runs a command inside a private desktop session made for tests: its own HOME and
# XDG folders, an Xvfb display with the openbox window manager, a private PulseAudio
# with a virtual microphone and null speakers, and a private D-Bus session with an
# unlocked Secret Service (gnome-keyring). Nothing of the caller's desktop, home,
# sound or keyring is touched. Everything started here is stopped at the end.
set -euo pipefail

work=$(mktemp -d /tmp/velno-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1 QT_ACCESSIBILITY=0

# Xvfb picks a free display number and writes it to a FIFO once it accepts clients.
# A slow or failed start is retried: the reason is printed each time, and the run
# gives up only after the third attempt.
mkfifo "$work/displayfd"
exec {fd}<>"$work/displayfd"
display=""
for attempt in 1 2 3; do
  # A number an earlier, killed attempt wrote at the last moment is not this one's.
  while read -r -t 0.01 -u "$fd" _; do :; done
  Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp -noreset </dev/null >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 600); do
    if read -r -t 0.1 -u "$fd" display && [[ -n "$display" ]]; then break; fi
    display=""
    kill -0 "$xvfb" 2>/dev/null || break
  done
  if [[ -n "$display" ]]; then pids+=("$xvfb"); break; fi
  if kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not report a display within 60 s (attempt $attempt)" >&2
    kill "$xvfb" 2>/dev/null || true
  fi
  status=0; wait "$xvfb" || status=$?
  echo "Xvfb ended with status $status (attempt $attempt); its output:" >&2
  cat "$work/xvfb.log" >&2
done
exec {fd}<&-
[[ -n "$display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

# The sound server. The microphone is the null sink micfeed (16 kHz mono), whose
# monitor is remapped to the source vmic, the default input: tests feed it with
# `paplay -d micfeed`. The speakers are the null sink nullout, the default output;
# tests listen to nullout.monitor. Clients need no cookie: the socket lies in the
# private runtime folder, and tests give programs temporary HOMEs that hold none.
cat >"$work/pulse.pa" <<'EOF'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=micfeed rate=16000 channels=1
load-module module-remap-source source_name=vmic master=micfeed.monitor
load-module module-null-sink sink_name=nullout
set-default-source vmic
set-default-sink nullout
EOF
pulseaudio -n -F "$work/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no --log-target=stderr </dev/null >"$work/pulseaudio.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
for _ in $(seq 1 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
  echo "PulseAudio did not start; its output:" >&2
  cat "$work/pulseaudio.log" >&2
  exit 1
fi
# Idle null sinks work in blocks of about 2 s, so the first block of a new capture
# could come that late. A low-latency reader on each monitor keeps them working in
# small blocks; a short read on each device begun after those returns once they do.
for monitor in micfeed.monitor nullout.monitor; do
  pacat --record --raw --latency-msec=20 -d "$monitor" </dev/null >/dev/null 2>&1 &
  pids+=($!)
done
for device in vmic nullout.monitor; do
  timeout 10 pacat --record --raw --latency-msec=20 -d "$device" </dev/null 2>/dev/null | head -c 64 >/dev/null || true
done
export VELNO_TEST_MIC_SINK=micfeed VELNO_TEST_SPEAKER_MONITOR=nullout.monitor

# gnome-keyring creates and unlocks a login keyring with this password; the daemon
# ends with the D-Bus session.
dbus-run-session -- bash -c '
  printf %s velno-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$@"
' velno-session "$@"
