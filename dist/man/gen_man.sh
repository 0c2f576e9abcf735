#!/usr/bin/env bash
# gen_man.sh <program> <page.in> <out.1.gz>
# Writes a program's manual page: the hand-written sections of page.in with
# its @OPTIONS@ line (and, for the client, @COMMANDS@) replaced by the
# program's own usage text, so the options listed are the ones it parses.
set -euo pipefail
shopt -s inherit_errexit
source "$(dirname "$0")/../usage_text.sh"
program=$1 template=$2 out=$3
name=$(basename "$program")

# Text as roff reads it: backslashes printed, "-" an ASCII minus (options are
# copied from pages), and no line taken for a request.
roff_text() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# Splits a line of three tab-separated fields, empty ones kept (read would
# take a run of tabs for one), into f1, f2 and f3.
fields() {
  f1=${1%%$'\t'*}
  local rest=${1#*$'\t'}
  f2=${rest%%$'\t'*}
  f3=${rest#*$'\t'}
}

# One option per "name<TAB>type<TAB>help" line as a tagged paragraph.
roff_options() {
  local line f1 f2 f3
  while IFS= read -r line; do
    fields "$line"
    printf '.TP\n\\fB\\-\\-%s\\fR%s\n%s\n' "$(roff_text <<<"$f1")" "${f2:+ \\fI$f2\\fR}" "$(roff_text <<<"$f3")"
  done
}

commands_section() {
  local line f1 f2 f3
  while IFS= read -r line; do
    fields "$line"
    printf '.TP\n\\fBkorvane %s\\fR%s\n%s\n' "$f1" "${f2:+ $(roff_text <<<"$f2")}" "$(roff_text <<<"$f3")"
  done < <(command_rows "$program")
}

# The client's options, grouped by the commands that accept them: an option
# the same in several commands is listed once, under all of them.
client_options_section() {
  local line word total
  local -a words
  while IFS= read -r line; do words+=("${line%%$'\t'*}"); done < <(command_rows "$program")
  total=${#words[@]}
  for word in "${words[@]}"; do
    option_rows "$program" "$word" | sed "s/^/$word\t/"
  done | awk -F'\t' -v total="$total" '
    {
      key = $2 "\t" $3 "\t" $4
      if (key in users) users[key] = users[key] " " $1
      else { order[++n] = key; users[key] = $1 }
    }
    END {
      for (i = 1; i <= n; i++) {
        set = users[order[i]]
        if (!(set in rows)) { sets[++m] = set; size[set] = split(set, tmp, " ") }
        rows[set] = rows[set] order[i] "\n"
      }
      for (s = total; s >= 1; s--)
        for (j = 1; j <= m; j++)
          if (size[sets[j]] == s) printf "%s\t%s\n%s", "#", sets[j], rows[sets[j]]
    }' | while IFS= read -r line; do
    if [[ $line == "#"$'\t'* ]]; then
      local set=${line#*$'\t'} count
      count=$(wc -w <<<"$set")
      if ((count == total)); then
        echo '.SS 所有命令'
      elif ((count == 1)); then
        echo ".SS \"korvane $set\""
      else
        echo ".SS \"${set// /、} 共用\""
      fi
    elif [[ -n $line ]]; then
      roff_options <<<"$line"
    fi
  done
}

options_section() {
  if [[ $name == korvane ]]; then
    client_options_section
  else
    option_rows "$program" | roff_options
  fi
}

# "korvanectl v0.12.20260914141100 linux/amd64…": the release line for the
# page's footer, and the build day from the stamp when there is one.
version=$(usage_run "$program" --version | awk '{print $2}')
release=$(sed -n 's/^v\([0-9]*\.[0-9]*\)\..*/\1/p' <<<"$version")
day=$(sed -n 's/^v[0-9]*\.[0-9]*\.\([0-9]\{4\}\)\([0-9]\{2\}\)\([0-9]\{2\}\)[0-9]\{6\}.*/\1-\2-\3/p' <<<"$version")

page=$(
  printf '.\\" Made by dist/man/gen_man.sh from %s and the usage text of %s.\n' "$(basename "$template")" "$name"
  printf '.TH %s 1 "%s" "korvane %s" "korvane"\n' "${name^^}" "$day" "$release"
  # Chinese text may break between any two characters, not only at blanks;
  # ragged right and no hyphenation, as options and URLs must stay whole.
  printf '.mso zh.tmac\n.ad l\n.nh\n'
  while IFS= read -r line; do
    case $line in
      @OPTIONS@) options_section ;;
      @COMMANDS@) commands_section ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$template"
)
grep -q '^\.TP' <<<"$page" || { echo "gen_man: no options found for $name" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
printf '%s\n' "$page" | gzip -9n >"$out.tmp"
mv "$out.tmp" "$out"
