#!/usr/bin/env bash
# scripts/run-session as a newcomer meets it, without a desktop and with the usual port taken: the banner
# starts with the console's address on a free port and says the port moved, the code typed as the banner
# says joins the agent, a window manager runs on the private display, Qt finds its runtime folder, and the
# end of the agent or of the server is told with its reason.
# Usage: run_session_test.sh PATH/TO/scripts/run-session BUILD_DIR
set -uo pipefail
run_session=$1
build=$2
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Polls a command until it succeeds, up to a deadline in seconds.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Another program holds a port: a development server of its own.
"$build/devserver/ondrava-devserver" --port 0 --quiet >"$work/busy.out" &
started+=($!)
eventually 20 grep -q "listening on" "$work/busy.out" || { echo "the port holder did not start" >&2; exit 1; }
busy=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/busy.out")

# Starts a session as scripts/run does after building; its process id lands in `run`.
start_run() {
  env -u DISPLAY -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY ONDRAVA_DEV_PORT="$busy" "$run_session" "$build" >"$work/$1.out" 2>"$work/$1.err" &
  run=$!
  started+=("$run")
  eventually 60 grep -q "^Logs: " "$work/$1.out" || { cat "$work/$1.out" "$work/$1.err" >&2; echo "no banner" >&2; exit 1; }
}
# The child of the run with this command name.
child() { ps -o pid=,comm= --ppid "$run" | awk -v name="$1" '$2 == name {print $1}'; }
# Waits for the run to end; its exit status lands in `status` ("timeout" if it does not end).
wait_run() {
  status=timeout
  eventually 30 bash -c "! ps -o stat= -p $run | grep -q '^[^Z]'" || return
  status=0
  wait "$run" || status=$?
}

start_run first
banner=$(grep -v '^$' "$work/first.out" | grep -v '^Building\|^Built')
first=$(head -n1 <<<"$banner")
[[ "$first" =~ ^"Open the staff console: http://127.0.0.1:"([0-9]+)"/#key="[0-9a-f]{32}$ ]] || fail "first line: $first"
port=${BASH_REMATCH[1]:-}
[[ -n "$port" && "$port" != "$busy" ]] || fail "the busy port $busy was not left: $port"
grep -qx "Port $busy is busy, so the development server listens on $port instead." <<<"$banner" || fail "no word of the busy port"
typing=$(grep '^Type this code into the agent window: ' <<<"$banner")
[[ "$typing" =~ "DISPLAY="(:[0-9]+)" xdotool type --args 1 "([0-9]{6})" key Return"$ ]] || fail "typing line: $typing"
display=${BASH_REMATCH[1]:-}
grep -q "^Or hand it this invite link instead: DISPLAY=$display XDG_RUNTIME_DIR=.* 'quellin://redeem?origin=" <<<"$banner" || fail "no invite line"
grep -q "curl" <<<"$banner" && fail "the banner asks for curl"

DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || fail "no window manager on $display"
# What the banner says to type joins the agent.
eventually 20 bash -c "DISPLAY=$display xdotool search --name 'Ondrava — Quellin' >/dev/null" || fail "no agent window"
eval "${typing#Type this code into the agent window: }"
eventually 30 grep -q "agent #1 connected" "$build/run-logs/devserver.log" || fail "the typed code did not join"
grep -q "XDG_RUNTIME_DIR" "$build/run-logs/agent.log" && fail "the agent warned of its runtime folder"

# The customer quits the agent: the run says so and ends well.
kill -TERM "$(child ondrava)"
wait_run
[[ $status == 0 ]] || fail "the run did not end well after the agent quit"
grep -qx "run: the agent has quit: stopping the development server." "$work/first.out" || fail "no word of the agent quitting: $(tail -n2 "$work/first.out")"

# The server is ended under it: the run says which and why, and fails.
start_run second
kill -KILL "$(child ondrava-devserv)"
wait_run
[[ $status == 1 ]] || fail "the run did not fail when the server was ended"
grep -q "^run: the development server was ended by signal KILL; the end of its log" "$work/second.err" || fail "no word of the server's end: $(cat "$work/second.err")"

((failures == 0)) && echo "ok   run-session: banner, busy port, typed code, window manager, endings"
((failures == 0))
