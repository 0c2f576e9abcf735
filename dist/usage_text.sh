# shellcheck shell=bash
# Reads the programs' own usage text, so that the manual pages and the shell
# completion are made from the option tables the programs really parse.
# Sourced by dist/man/gen_man.sh and dist/bash-completion/gen_completion.sh.
#
# The option tables are printed by the flags package's PrintDefaults:
#   "  -name type\n    \thelp (default value)\n", a boolean without type,
#   a one-letter boolean as "  -x\thelp".

# Runs a program for its usage text with nothing from the caller's
# environment that changes it: the client's default center comes from
# KORVANE_CENTER when set.
usage_run() {
  env -u KORVANE_CENTER -u NO_COLOR LC_ALL=C.UTF-8 "$@"
}

# option_rows <program> [command]: the options of the program (or of its
# command) as "name<TAB>type<TAB>help" lines, in the order printed; the type
# is empty for a boolean. Fails when the words print no option table.
option_rows() {
  local text heading
  heading="Usage of ${2:-$(basename "$1")}:"
  text=$(usage_run "$@" -h 2>&1 >/dev/null) || true
  if [[ $(head -n1 <<<"$text") != "$heading" ]]; then
    echo "usage_text: '$*' -h printed no option table" >&2
    return 1
  fi
  tail -n +2 <<<"$text" | awk '
    function flush() { if (name != "") print name "\t" type "\t" help; name = "" }
    /^  -[^ \t]+\t/ {
      flush(); tab = index($0, "\t")
      name = substr($0, 4, tab - 4); type = ""; help = substr($0, tab + 1); next
    }
    /^  -/ { flush(); name = substr($1, 2); type = $2; help = ""; next }
    /^    \t/ { sub(/^    \t/, ""); help = help (help == "" ? "" : " ") $0; next }
    END { flush() }'
}

# command_rows <korvane>: the sub-commands the client's usage text lists, as
# "word<TAB>arguments<TAB>summary" lines in its order.
command_rows() {
  usage_run "$1" help | sed -n 's/^  korvane \([a-z][a-z0-9-]*\) \{1,\}/\1\t/p' | awk -F'\t' '{
    n = split($2, part, /  +/)
    print $1 "\t" (n > 1 ? part[1] : "") "\t" part[n]
  }'
}
