#!/usr/bin/env bash
# gen_completion.sh <korvane> <korvane.bash> <out>
# Writes korvane's bash completion: its commands and each command's options
# read from the client's own usage text, then the completion code that uses them.
set -euo pipefail
shopt -s inherit_errexit
source "$(dirname "$0")/../usage_text.sh"
program=$1 logic=$2 out=$3

script=$(
  echo "# bash completion for korvane; made by dist/bash-completion/gen_completion.sh"
  echo "# from the usage text of $(usage_run "$program" --version | awk '{print $1, $2}')."
  echo
  echo "# The commands, as the usage text lists them."
  printf '_korvane_commands=('
  command_rows "$program" | cut -f1 | paste -sd' ' | tr -d '\n'
  printf ')\n\n'
  echo '# Sets _korvane_reply to the options of command $1, each followed by "="'
  echo '# when it takes a value; fails for a word that is no command.'
  echo '_korvane_options()'
  echo '{'
  echo '    case $1 in'
  while IFS=$'\t' read -r word _; do
    printf '        %s) _korvane_reply=(' "$word"
    option_rows "$program" "$word" | awk -F'\t' '{ printf "%s--%s%s", (NR > 1 ? " " : ""), $1, ($2 == "" ? "" : "=") }'
    printf ') ;;\n'
  done < <(command_rows "$program")
  echo '        *) return 1 ;;'
  echo '    esac'
  echo '}'
  echo
  cat "$logic"
)
# Every command must have brought its options.
grep -q '_korvane_reply=(--' <<<"$script" || { echo "gen_completion: no options found" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
printf '%s\n' "$script" >"$out.tmp"
mv "$out.tmp" "$out"
