#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, its file list and
# control fields, lintian's verdict (no error, no warning), the licence and changelog, the
# menu entry and the AppStream metadata validated, the programs run from an unpacked copy,
# and every manual page rendered without a warning.
# Usage: check_package.sh BUILD_DIR VERSION REVISION [CPACK]
set -euo pipefail
build=$1
version=$2
package_version=$2-$3
cpack=${4:-cpack}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for tool in "$cpack" dpkg-deb desktop-file-validate appstreamcli man lintian; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make deps)" >&2; exit 1; }
done

# The package, built into a folder of its own so the build tree keeps no package of the test.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
fi
deb=$work/out/quillmere_${package_version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb") among: $(ls "$work/out")" >&2; exit 1; }

# Its files: the programs, the menu entry, icon, metadata, manual pages, and every
# translation the build compiled.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#' >"$work/files"
expected=(
    /usr/bin/quillmere /usr/bin/quillmere-cli /usr/bin/quillmere-meter
    /usr/libexec/quillmere/quillmere-cli-labels
    /usr/share/applications/quillmere.desktop
    /usr/share/icons/hicolor/scalable/apps/quillmere.svg
    /usr/share/metainfo/io.github.quillmere.Quillmere.metainfo.xml
    /usr/share/man/man1/quillmere.1.gz /usr/share/man/man1/quillmere-cli.1.gz
    /usr/share/man/man1/quillmere-meter.1.gz
    /usr/share/doc/quillmere/copyright /usr/share/doc/quillmere/changelog.Debian.gz
)
while IFS= read -r qm; do
    expected+=("/usr/share/quillmere/translations/$(basename "$qm")")
done < <(find "$build" -name '*.qm' -not -path '*/_CPack_Packages/*' | sort -u)
for f in "${expected[@]}"; do
    grep -qxF "$f" "$work/files" || fail "the package lacks $f"
done
# Nothing outside /usr, which a package must not touch.
outside=$(grep -v -e '^/usr' -e '^/$' "$work/files" || true)
[ -z "$outside" ] || fail "files outside /usr: $(tr '\n' ' ' <<<"$outside")"

# Control fields: what apt shows and needs.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillmere ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$package_version" ] ||
    fail "Version is '$(field Version)', not $package_version"
depends=$(field Depends)
for dep in fonts-wqy-microhei libqt6svg6 libqt6sql6-sqlite qt6-translations-l10n libqt6widgets6 \
    libqt6serialport6 libqt6core6 libqt6sql6; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
grep -q dialout <<<"$(field Description)" || fail "the description says nothing of the group dialout"

# What Debian's own checker says: no error and no warning (its notes are only reported).
if ! lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian: $(grep -E '^[EW]: ' "$work/lintian.log" || cat "$work/lintian.log")"
fi
grep -E '^[IP]: ' "$work/lintian.log" || true

# The licence as Debian reads it, and the changelog's newest entry naming this version.
root=$work/root
dpkg -x "$deb" "$root"
doc=$root/usr/share/doc/quillmere
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat licence"
head -n 1 <(gzip -dc "$doc/changelog.Debian.gz") | grep -qF "quillmere ($package_version)" ||
    fail "the changelog's newest entry is not $package_version"

# The menu entry and the metadata, as the desktop and software centres read them.
# desktop-file-validate exits 0 on mere warnings and hints: any word from it is a failure.
if ! desktop-file-validate "$root/usr/share/applications/quillmere.desktop" >"$work/desktop.log" 2>&1 ||
    [ -s "$work/desktop.log" ]; then
    fail "desktop-file-validate: $(cat "$work/desktop.log")"
fi
metainfo=$root/usr/share/metainfo/io.github.quillmere.Quillmere.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/as.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/as.log")"
# The tree check also finds the desktop file the metadata launches.
appstreamcli validate-tree --no-net "$root" >"$work/tree.log" 2>&1 ||
    fail "appstreamcli validate-tree: $(cat "$work/tree.log")"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" ||
    fail "the metadata has no release $version with a date"

# The installed programs run from the unpacked copy.
expect() {  # expect WHAT WANTED COMMAND...
    local what=$1 wanted=$2 out status=0
    shift 2
    out=$("$@" 2>"$work/err") || status=$?
    if [ "$status" -ne 0 ]; then
        fail "$what: exit code $status: $(cat "$work/err")"
    elif [ "$out" != "$wanted" ]; then
        fail "$what printed '$out', not '$wanted'"
    fi
}
bin=$root/usr/bin
expect "quillmere-cli --version" "quillmere-cli $version" "$bin/quillmere-cli" --version
expect "quillmere-cli frame read-data" \
    "FE FE FE 68 10 12 23 34 45 10 67 78 01 03 90 1F 00 C8 16" "$bin/quillmere-cli" frame read-data
# produce and label run from the program beside it in the libexec folder.
expect "quillmere-cli label" "786710 00000042 label: $work/label.png" \
    "$bin/quillmere-cli" label 786710 00000042 --png "$work/label.png"
expect "quillmere-meter --version" "quillmere-meter $version" "$bin/quillmere-meter" --version
expect "quillmere --version" "quillmere $version" env QT_QPA_PLATFORM=offscreen "$bin/quillmere" --version

# Every manual page renders, without a warning, and names its program and version.
for program in quillmere quillmere-cli quillmere-meter; do
    page=$root/usr/share/man/man1/$program.1.gz
    if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err"; then
        fail "man $program: $(cat "$work/page.err")"
        continue
    fi
    [ ! -s "$work/page.err" ] || fail "man $program warns: $(cat "$work/page.err")"
    grep -q "^NAME" "$work/page.txt" && grep -q "^EXIT STATUS" "$work/page.txt" ||
        fail "man $program lacks NAME or EXIT STATUS"
    grep -q "Quillmere $version" "$work/page.txt" || fail "man $program does not carry $version"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of $(basename "$deb") failed." >&2
    exit 1
fi
echo "$(basename "$deb"): $(wc -l <"$work/files") entries, all checks passed."
