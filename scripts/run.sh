#!/usr/bin/env bash
# `make run`: the window against a virtual meter when there is a display; otherwise every
# command once through quillmere-cli against a virtual meter, printing the log.
set -euo pipefail
build=${1:-build}
meter=$build/sim/quillmere-meter
cli=$build/cli/quillmere-cli
app=$build/app/quillmere

# The demo's traffic is kept apart from the operator's records: a records file of its own in
# the build folder, whatever QUILLMERE_RECORDS says.
QUILLMERE_RECORDS="$(cd "$build" && pwd)/demo-records.sqlite3"
export QUILLMERE_RECORDS

workdir=$(mktemp -d)
meter_pid=
cleanup() {
    [ -n "$meter_pid" ] && kill "$meter_pid" 2>/dev/null && wait "$meter_pid" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

# Starts the virtual meter and waits for the device path it prints first.
start_meter() {
    "$meter" "$@" >"$workdir/meter.out" 2>"$workdir/meter.log" &
    meter_pid=$!
    for _ in $(seq 100); do
        port=$(head -n 1 "$workdir/meter.out" 2>/dev/null || true)
        [ -n "$port" ] && return 0
        kill -0 "$meter_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "the virtual meter did not start:" >&2
    cat "$workdir/meter.log" >&2
    exit 1
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # A small flow: once a purchase has been written, reading the data twice shows the
    # meter at work, and its valve closes itself when the purchase is used up.
    start_meter --flow 3
    echo "Virtual meter on $port (it is in the window's port list under 连接设置)."
    echo "Water flows once a purchase is written (写入充值) with the valve open."
    echo "The demo's records: $QUILLMERE_RECORDS (quillmere --records-view --records FILE shows them)."
    QUILLMERE_EXTRA_PORTS="$port${QUILLMERE_EXTRA_PORTS:+:$QUILLMERE_EXTRA_PORTS}" "$app"
    exit 0
fi

echo "No display: running every command against a virtual meter with quillmere-cli."
start_meter
echo "Virtual meter on $port"
echo "The demo's records: $QUILLMERE_RECORDS"
echo
# Every command runs, even after one has failed; the run fails if any of them did.
failed=0
run() {
    echo "\$ quillmere-cli send $* --port $port"
    local code=0
    "$cli" send "$@" --port "$port" || code=$?
    if [ "$code" -ne 0 ]; then
        echo "(exit code $code)"
        failed=$((failed + 1))
    fi
    echo
}
run read-address
run read-data
run base-reading --reading 000123456
run read-data
run valve --valve close
run valve --valve open
run recharge --count 1 --amount 1000
run read-data
run clock
run debug
run write-address --factory 123456 --meter 87654321
run read-address
run clear --factory 123456 --meter 87654321
echo "Virtual meter's own log:"
cat "$workdir/meter.log"
if [ "$failed" -gt 0 ]; then
    echo "$failed command(s) failed against the virtual meter." >&2
    exit 1
fi
