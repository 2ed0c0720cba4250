#!/usr/bin/env bash
# PROGRAM --version prints "NAME VERSION" alone and exits 0; --help exits 0 and names
# --version. With --window, --version must also answer where no display can be reached.
# Usage: check_version.sh PROGRAM NAME VERSION [--window]
set -euo pipefail
program=$1
name=$2
version=$3
window=${4:-}

err=$(mktemp)
trap 'rm -f "$err"' EXIT
status=0
out=$("$program" --version 2>"$err") || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "$name $version" ] || [ -s "$err" ]; then
    echo "FAIL: $name --version: exit $status, printed '$out', stderr '$(cat "$err")'," \
        "wanted '$name $version'" >&2
    exit 1
fi

status=0
out=$("$program" --help 2>"$err") || status=$?
if [ "$status" -ne 0 ] || ! grep -q -- "--version" <<<"$out"; then
    echo "FAIL: $name --help: exit $status, does not list --version: $out $(cat "$err")" >&2
    exit 1
fi

if [ "$window" = --window ]; then
    # The X11 platform without a display aborts any program that starts the window system.
    status=0
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" --version 2>"$err") ||
        status=$?
    if [ "$status" -ne 0 ] || [ "$out" != "$name $version" ]; then
        echo "FAIL: $name --version reaches for a display: exit $status, '$out'," \
            "stderr '$(cat "$err")'" >&2
        exit 1
    fi
fi
echo "$name $version: --version and --help answer."
