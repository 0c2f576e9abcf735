# What korvane's completion does with the tables above: commands, each
# command's options, a boolean's two values, and node IDs for --to and
# --nodes from the center's node list.

# Offers the words that begin with $1. Never compgen -W: it would expand
# what it is given, and node IDs come from the network.
_korvane_offer()
{
    local cur=$1 word
    shift
    COMPREPLY=()
    for word; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
}

# The --center given on the line being completed, if any.
_korvane_center()
{
    local i center=
    for ((i = 2; i < ${#words[@]}; i++)); do
        case ${words[i]} in
            --center=* | -center=*) center=${words[i]#*=} ;;
            --center | -center) ((i + 1 < cword)) && center=${words[i + 1]} ;;
        esac
    done
    printf '%s' "$center"
}

# Fills _korvane_nodes with the node IDs of the center in use, asking
# `korvane nodes` at most once a minute per center and for at most a second.
_korvane_node_ids()
{
    local program=$1 center=$2 key now=$EPOCHSECONDS json
    key="center=$center env=${KORVANE_CENTER-}"
    if [[ ${_korvane_nodes_key-} == "$key" ]] && ((now - _korvane_nodes_time < 60)); then
        return
    fi
    local -a args=(nodes --json)
    [[ $center ]] && args+=(--center "$center")
    json=$(timeout 1 "$program" "${args[@]}" 2>/dev/null </dev/null)
    _korvane_nodes=()
    # Only plain IDs are offered: a quote or a $ in one would be read by the
    # shell when the completed line runs.
    while [[ $json =~ [{,]\"id\":\"([A-Za-z0-9._-]+)\" ]]; do
        _korvane_nodes+=("${BASH_REMATCH[1]}")
        json=${json#*"${BASH_REMATCH[0]}"}
    done
    _korvane_nodes_key=$key
    _korvane_nodes_time=$now
}

_korvane()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    if ((cword == 1)); then
        _korvane_offer "$cur" "${_korvane_commands[@]}"
        return
    fi
    local -a _korvane_reply
    _korvane_options "${words[1]}" || return

    local name=${prev#-}
    name=${name#-}
    if [[ $prev == -?* ]]; then
        local option
        for option in "${_korvane_reply[@]}"; do
            if [[ $option == "--$name=" ]]; then
                case $name in
                    to)
                        _korvane_node_ids "${words[0]}" "$(_korvane_center)"
                        _korvane_offer "$cur" "${_korvane_nodes[@]}"
                        ;;
                    nodes)
                        # A comma-separated list: the last ID is completed.
                        _korvane_node_ids "${words[0]}" "$(_korvane_center)"
                        local head=${cur%"${cur##*,}"} id
                        _korvane_offer "${cur##*,}" "${_korvane_nodes[@]}"
                        for id in "${!COMPREPLY[@]}"; do COMPREPLY[id]=$head${COMPREPLY[id]}; done
                        ;;
                esac
                return
            fi
            if [[ $option == "--$name" && $split == true ]]; then
                _korvane_offer "$cur" true false
                return
            fi
        done
    fi

    if [[ $cur == -* ]]; then
        _korvane_offer "$cur" "${_korvane_reply[@]%=}"
    fi
} &&
    complete -F _korvane korvane
