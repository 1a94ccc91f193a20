#!/usr/bin/env bash
# deploy/sandbox-entrypoint on this machine, with a stand-in velmora-ctl first on PATH: the
# real Xvfb and openbox it starts, the command line it builds, the tokens it refuses, how it
# stops, and its health check against a small HTTP server.
# Usage: sandbox_entrypoint_test.sh PATH/TO/sandbox-entrypoint
set -uo pipefail

entrypoint="$(realpath "$1")"
work="$(mktemp -d /tmp/velmora-entrypoint-test-XXXXXX)"
mkdir -p "$work/bin" "$work/tmp"
started=()   # every process this test started, by pid, stopped at the end
passed=0
failed=0

track() { # track PID...: stopped at the end too (empty ones skipped)
  local pid
  for pid in "$@"; do [ -n "$pid" ] && started+=("$pid"); done
}

cleanup() {
  local pid child
  for pid in "${started[@]}"; do
    for child in $(pgrep -P "$pid" 2>/dev/null); do kill -KILL "$child" 2>/dev/null; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

check() { # check NAME CONDITION...
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name" >&2
    [ -s "$work/entry.log" ] && sed 's/^/    entrypoint: /' "$work/entry.log" >&2
  fi
}

# within SECONDS COMMAND...: true once the command succeeds, retried every 50 ms.
within() {
  local tries=$(($1 * 20))
  shift
  while ((tries-- > 0)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# The stand-in: writes its arguments and DISPLAY, then either ends at once with
# FAKE_EXIT_STATUS or serves until SIGTERM, noting whether the display still answered then,
# and ends with FAKE_TERM_STATUS.
cat >"$work/bin/velmora-ctl" <<'EOF'
#!/usr/bin/env bash
record="$FAKE_RECORD"
printf '%s\n' "$@" >"$record.args"
printf '%s\n' "${DISPLAY:-}" >"$record.display"
printf '%s\n' "${DBUS_SESSION_BUS_ADDRESS:-}" >"$record.bus"
if [ -n "${FAKE_EXIT_STATUS:-}" ]; then exit "$FAKE_EXIT_STATUS"; fi
sleep infinity &
sleeper=$!
on_term() {
  if xset -display "$DISPLAY" q >/dev/null 2>&1; then echo alive; else echo gone; fi >"$record.term"
  kill "$sleeper"
  exit "$FAKE_TERM_STATUS"
}
trap on_term TERM
echo "$$" >"$record.pid"
wait
EOF
chmod +x "$work/bin/velmora-ctl"
printf 'a-test-token\n' >"$work/token"

# start_entry VAR=VALUE... [-- ARGS...]: the entrypoint in the background, as $entry.
start_entry() {
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  rm -f "$work"/rec.*
  env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" FAKE_RECORD="$work/rec" FAKE_TERM_STATUS=7 \
    VELMORA_TOKEN_FILE="$work/token" "${vars[@]}" "$entrypoint" "$@" >"$work/entry.log" 2>&1 &
  entry=$!
  started+=("$entry")
}

child_named() { # child_named NAME: the entrypoint's child whose command is NAME
  local pid
  for pid in $(pgrep -P "$entry"); do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ]; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# ended PID: whether the process has ended (bash may already have reaped it, or not yet).
ended() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
  [ "$(echo "${stat##*) }" | cut -d' ' -f1)" = Z ]
}

# wait_entry: the entrypoint's exit status as $entry_status; "hung" (and killed) if it is still
# running after 10 s.
wait_entry() {
  local child
  if ! within 10 ended "$entry"; then
    for child in $(pgrep -P "$entry"); do kill -KILL "$child" 2>/dev/null; done
    kill -KILL "$entry" 2>/dev/null
    wait "$entry" 2>/dev/null
    entry_status=hung
    return
  fi
  wait "$entry"
  entry_status=$?
}
gone() { ! kill -0 "$1" 2>/dev/null; }
args_are() { [ "$(cat "$work/rec.args" 2>/dev/null)" = "$(printf '%s\n' "$@")" ]; }
nothing_left_in_tmp() { [ -z "$(ls -A "$work/tmp")" ]; }

# --- Serving, then SIGTERM: the command line, the display, the order of stopping. ---
start_entry VELMORA_SCREEN=640x480x24
check "the stand-in was started and serves" within 10 test -s "$work/rec.pid"
display="$(cat "$work/rec.display" 2>/dev/null)"
xvfb="$(child_named Xvfb)"
wm="$(child_named openbox)"
track "$xvfb" "$wm"
check "velmora-ctl gets mcp --listen 0.0.0.0:8080 --token-file" \
  args_are mcp --listen 0.0.0.0:8080 --token-file "$work/token"
check "DISPLAY names a display number" test -n "$(echo "$display" | grep -E '^:[0-9]+$')"
check "Xvfb and openbox are the entrypoint's children" test -n "$xvfb" -a -n "$wm"
check "the screen has VELMORA_SCREEN's size" \
  within 5 sh -c "xrandr -display '$display' | grep -q 'current 640 x 480'"
check "openbox manages the display" \
  within 5 env DISPLAY="$display" sh -c 'wmctrl -m | grep -qi openbox'
bus="$(child_named dbus-daemon)"
track "$bus"
check "velmora-ctl gets a session bus that answers" \
  sh -c "DBUS_SESSION_BUS_ADDRESS='$(cat "$work/rec.bus")' dbus-send --session --print-reply \
  --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames >/dev/null"
kill -TERM "$entry"
wait_entry
check "exit status is velmora-ctl's" test "$entry_status" = 7
check "velmora-ctl ended while the display still answered" \
  test "$(cat "$work/rec.term" 2>/dev/null)" = alive
check "Xvfb is stopped" gone "${xvfb:-0}"
check "openbox is stopped" gone "${wm:-0}"
check "the session bus is stopped" gone "${bus:-0}"
check "the entrypoint's run folder is removed" nothing_left_in_tmp

# --- A loopback address needs no token; extra arguments follow; velmora-ctl's own end. ---
start_entry VELMORA_LISTEN=127.0.0.1:9000 VELMORA_TOKEN_FILE="$work/absent" FAKE_EXIT_STATUS=3 \
  -- --timeout 5
wait_entry
check "loopback without a token: ends with velmora-ctl's status" test "$entry_status" = 3
check "loopback without a token: no --token-file, extra arguments after" \
  args_are mcp --listen 127.0.0.1:9000 --timeout 5
xvfb="$(sed -n 's/^sandbox-entrypoint: Xvfb on .*, pid \([0-9]*\)$/\1/p' "$work/entry.log")"
track "$xvfb"
check "loopback without a token: Xvfb was started and is stopped" test -n "$xvfb" -a ! -e "/proc/${xvfb:-0}"
check "loopback without a token: the run folder is removed" nothing_left_in_tmp

# --- Refused before anything starts: status 2 and a message naming what is wrong. ---
: >"$work/empty"
printf '\n \n' >"$work/blank"
while IFS='|' read -r name listen token screen message; do
  start_entry VELMORA_LISTEN="$listen" VELMORA_TOKEN_FILE="$work/$token" VELMORA_SCREEN="$screen"
  wait_entry
  check "$name: status 2" test "$entry_status" = 2
  check "$name: says '$message'" grep -qF "$message" "$work/entry.log"
  check "$name: velmora-ctl not started" test ! -e "$work/rec.args"
  check "$name: nothing left" nothing_left_in_tmp
done <<EOF
missing token, 0.0.0.0|0.0.0.0:8080|absent|1920x1080x24|$work/absent is missing
empty token, 0.0.0.0|0.0.0.0:8080|empty|1920x1080x24|$work/empty is empty
blank token, [::]|[::]:8080|blank|1920x1080x24|$work/blank is empty
missing token, a pod address|10.1.2.3:8080|absent|1920x1080x24|needs a bearer token
listen without a port|0.0.0.0|token|1920x1080x24|VELMORA_LISTEN must be HOST:PORT
port out of range|0.0.0.0:70000|token|1920x1080x24|port must be 1 to 65535
screen without a depth|0.0.0.0:8080|token|1920x1080|VELMORA_SCREEN must be
EOF

# --- The desktop ends under a serving velmora-ctl: the sandbox stops, status 1. ---
start_entry FAKE_TERM_STATUS=0
check "desktop lost: the stand-in serves" within 10 test -s "$work/rec.pid"
xvfb="$(child_named Xvfb)"
wm="$(child_named openbox)"
track "$xvfb" "$wm"
kill -TERM "${xvfb:-0}"
wait_entry
check "desktop lost: status 1 though velmora-ctl ended with 0" test "$entry_status" = 1
check "desktop lost: velmora-ctl was stopped" test -e "$work/rec.term"
check "desktop lost: openbox is stopped" gone "${wm:-0}"
check "desktop lost: says which ended" grep -qE "(Xvfb|openbox) ended" "$work/entry.log"

# --- The health check against a server answering a given status on /health. ---
cat >"$work/health_server.py" <<'EOF'
import http.server, sys
status = int(sys.argv[1])
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/health" and status == 200
        body = b'{"status":"ok"}' if ok else b'{"status":"stopping"}'
        self.send_response(status if self.path == "/health" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Health)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
health() { # health PORT: the entrypoint's health mode for 0.0.0.0:PORT
  VELMORA_LISTEN="0.0.0.0:$1" "$entrypoint" health >/dev/null 2>&1
  echo $?
}
for case in "200 0" "503 1"; do
  read -r answer expected <<<"$case"
  coproc server { exec python3 "$work/health_server.py" "$answer"; }
  # shellcheck disable=SC2154 # coproc sets server_PID
  server_pid=$server_PID
  started+=("$server_pid")
  read -r -t 5 port <&"${server[0]}"
  check "health: /health answering $answer gives $expected" test "$(health "${port:-1}")" = "$expected"
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null
done
check "health: nothing listening gives 1" test "$(health "${port:-1}")" = 1

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
