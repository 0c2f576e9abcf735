#!/usr/bin/env bash
# man_pages_test.sh <build dir>
# The three manual pages render at 80 columns without a warning from groff
# and without a wider line, hold the sections a reader looks for, and list
# every option the programs parse (for the client: every option of every
# command its usage lists).
set -euo pipefail
build=$1
fail() { echo "man_pages: $*" >&2; exit 1; }
# Chinese text: a UTF-8 locale, as a reader of these pages has.
export LC_ALL=C.UTF-8 MANWIDTH=80

# The option names a program's -h prints, one per line.
options_of() { env -u KORVANE_CENTER "$@" -h 2>&1 >/dev/null | sed -n 's/^  -\([a-z0-9-]*\).*/\1/p'; }

for program in korvane korvaned korvanectl; do
  page="$build/dist/man/$program.1.gz"
  [[ -f $page ]] || fail "$page was not made"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || { echo "$warnings"; fail "$program.1 renders with warnings"; }
  text=$(man -l "$page" 2>/dev/null)
  width=$(wc -L <<<"$text")
  ((width <= 80)) || fail "$program.1 has lines $width columns wide: $(awk 'length > 60' <<<"$text" | head -n 3)"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "$program.1 has no $section section"
  done
  lexgrog "$page" | grep -q "\"$program - " || fail "$program.1: no whatis line ($(lexgrog "$page"))"

  if [[ $program == korvane ]]; then
    commands=$("$build/bin/korvane" help | sed -n 's/^  korvane \([a-z]*\) .*/\1/p')
    [[ -n $commands ]] || fail "korvane help lists no commands"
    for command in $commands; do
      grep -q "korvane $command" <<<"$text" || fail "korvane.1 does not list the command $command"
      for option in $(options_of "$build/bin/korvane" "$command"); do
        grep -q -- "--$option\b" <<<"$text" || fail "korvane.1 lacks --$option of $command"
      done
    done
  else
    options=$(options_of "$build/bin/$program")
    [[ -n $options ]] || fail "$program -h lists no options"
    for option in $options; do
      grep -q -- "--$option\b" <<<"$text" || fail "$program.1 lacks --$option"
    done
  fi
  echo "man_pages: $program.1 renders cleanly with all its options"
done
