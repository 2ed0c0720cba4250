#!/usr/bin/env bash
# A program's manual page agrees with its --help: every option, subcommand and signal that
# the help names (the program's own --help and each subcommand's) is in the page, and every
# long option the page's SYNOPSIS and OPTIONS name is in some --help of the program. Each
# disagreement is reported with the help that names it and the page that lacks it.
# Usage: check_manpage.sh PAGE PROGRAM NAME
#   PAGE: the page's source (dist/man/NAME.1.in); PROGRAM: the program built; NAME: its name.
set -euo pipefail
page=$1
program=$2
name=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The help of the program, or of one of its subcommands: stdout only, whatever the exit.
help_of() { "$program" "$@" --help 2>/dev/null || true; }

# Lines "WHERE<TAB>TEXT", WHERE being the command that printed TEXT.
help_of | sed "s/^/$name --help\t/" >"$work/help"
# A subcommand shows in the usage as an indented line "NAME subcommand ...".
{ help_of | grep -oE "^[[:space:]]+$name [a-z][a-z0-9-]*" || true; } | awk '{print $2}' |
    sort -u >"$work/help-subcommands"
while IFS= read -r sub; do
    help_of "$sub" | sed "s/^/$name $sub --help\t/" >>"$work/help"
done <"$work/help-subcommands"
[ -s "$work/help" ] || { echo "FAIL: $name --help printed nothing" >&2; exit 1; }

# The page as text: roff's escapes of the minus sign and fonts undone, comments dropped, and
# each line prefixed with its section.
sed -e '/^\.\\"/d' -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\[:&|]//g' "$page" |
    awk '/^\.SH / { section = $2 } { print section "\t" $0 }' >"$work/page"
# Where a reader looks up an option: the synopsis and the options.
awk -F'\t' '$1 == "SYNOPSIS" || $1 == "OPTIONS" { print $2 }' "$work/page" >"$work/reference"

# Options in TEXT lines ("WHERE<TAB>TEXT" when where=1): "-x" and "--name", each with WHERE.
options() {
    awk -F'\t' -v where="${1:-0}" '{
        text = where ? $2 : $0
        while (match(text, /(^|[^A-Za-z0-9_-])--?[A-Za-z?][A-Za-z0-9-]*/)) {
            token = substr(text, RSTART, RLENGTH)
            sub(/^[^-]/, "", token)
            print token "\t" (where ? $1 : "")
            text = substr(text, RSTART + RLENGTH)
        }
    }'
}
options 1 <"$work/help" | sort -t$'\t' -k1,1 -u >"$work/help-options"
options <"$work/reference" | cut -f1 | sort -u >"$work/page-options"

# Every option of a help, in the page's synopsis or options.
while IFS=$'\t' read -r option where; do
    grep -qxF -- "$option" "$work/page-options" ||
        fail "$page lacks $option, which \`$where\` lists: add it to the page's SYNOPSIS or OPTIONS"
done <"$work/help-options"
# Every long option of the page's synopsis and options, in some help.
while IFS= read -r option; do
    case $option in --*) ;; *) continue ;; esac
    cut -f1 "$work/help-options" | grep -qxF -- "$option" ||
        fail "$page names $option in its SYNOPSIS or OPTIONS, but no --help of $name lists it:" \
            "remove it from the page, or add it to the help"
done <"$work/page-options"

# Subcommands: those of the help are in the page's synopsis as "NAME subcommand", and the
# other way round.
awk -F'\t' -v name="$name" '$1 == "SYNOPSIS" && $2 ~ "^\\.B[IR]* " name " [a-z]" {
    split($2, words, " "); print words[3]
}' "$work/page" | sort -u >"$work/page-subcommands"
while IFS= read -r sub; do
    grep -qxF "$sub" "$work/page-subcommands" ||
        fail "$page lacks the subcommand $sub, which \`$name --help\` lists: add" \
            "\"$name $sub\" to the page's SYNOPSIS and describe it"
done <"$work/help-subcommands"
while IFS= read -r sub; do
    grep -qxF "$sub" "$work/help-subcommands" ||
        fail "$page shows the subcommand $sub in its SYNOPSIS, but \`$name --help\` lists no" \
            "such subcommand"
done <"$work/page-subcommands"

# Signals the help names, anywhere in the page.
{ cut -f2 "$work/help" | grep -oE 'SIG[A-Z0-9]+' || true; } | sort -u | while IFS= read -r signal; do
    grep -qw -- "$signal" "$work/page" || echo "$signal"
done >"$work/missing-signals"
while IFS= read -r signal; do
    where=$(grep -m1 -w -- "$signal" "$work/help" | cut -f1)
    fail "$page does not mention $signal, which \`$where\` names: say what it does to $name"
done <"$work/missing-signals"

if [ "$failures" -gt 0 ]; then
    echo "$failures disagreement(s) between $(basename "$page") and the help of $name." >&2
    exit 1
fi
echo "$(basename "$page") agrees with the help of $name:" \
    "$(wc -l <"$work/help-options") options, $(wc -l <"$work/help-subcommands") subcommands."
