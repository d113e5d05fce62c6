#!/usr/bin/env bash
# Checks the manual page and the shell completions of quarvel-cli.
#
#   check_docs.sh man-warnings MANPAGE
#       renders the page with man at several widths; any warning fails
#       (77, skipped, where man is not installed)
#   check_docs.sh options QUARVEL_CLI MANPAGE BASH_COMPLETION ZSH_COMPLETION
#       every option of `quarvel-cli --help` is named in the page and in both
#       completions
#   check_docs.sh completion-syntax BASH_COMPLETION ZSH_COMPLETION
#       bash -n (and zsh -n where zsh is installed)
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

man_warnings() {
    local page=$1
    command -v man >/dev/null || {
        echo "man is not installed: skipped"
        exit 77
    }
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    local width locale status
    for locale in C.UTF-8 C; do
        for width in 60 80 120; do
            status=0
            HOME=$tmp MANOPT= MANPAGER=cat PAGER=cat LC_ALL=$locale MANWIDTH=$width \
                man --warnings -l "$page" >"$tmp/out" 2>"$tmp/err" || status=$?
            if [ "$status" -ne 0 ] || [ -s "$tmp/err" ]; then
                cat "$tmp/err" >&2
                fail "man --warnings -l $page (LC_ALL=$locale MANWIDTH=$width) exit $status"
            fi
            grep -q 'quarvel-cli' "$tmp/out" || fail "$page rendered without its name"
        done
    done
    echo "$page renders without warnings"
}

# The option names in a text: words that begin with - or -- after a space, a
# comma or a parenthesis (or at a line's start).
option_names() {
    grep -oE '(^|[ ,(])-{1,2}[A-Za-z][A-Za-z-]*' | sed -E 's/^[ ,(]//' | sort -u
}

# Whether the file text names the option as a whole word: --user is not found
# in --user-agent.
names_option() {
    local option=$1 text=$2
    grep -qE -- "(^|[^-A-Za-z0-9])${option}([^-A-Za-z0-9]|\$)" <<<"$text"
}

options() {
    local cli=$1 page=$2 bash_file=$3 zsh_file=$4
    local help
    help=$("$cli" --help) || fail "$cli --help"
    local -a wanted
    mapfile -t wanted < <(option_names <<<"$help")
    [ "${#wanted[@]}" -gt 0 ] || fail "no options found in $cli --help"
    # The page's source with roff's escaped hyphens, non-printing and font
    # escapes taken out.
    local page_text
    page_text=$(sed -E 's/\\-/-/g; s/\\[&%]//g; s/\\f[BIRP]//g' "$page")
    local -A texts=([$page]=$page_text [$bash_file]=$(<"$bash_file") [$zsh_file]=$(<"$zsh_file"))
    local missing=0 file option
    for file in "$page" "$bash_file" "$zsh_file"; do
        for option in "${wanted[@]}"; do
            if ! names_option "$option" "${texts[$file]}"; then
                echo "$file does not name $option" >&2
                missing=1
            fi
        done
    done
    [ "$missing" -eq 0 ] || fail "options of --help missing from the documentation"
    echo "${#wanted[@]} options of --help found in the page and both completions"
}

completion_syntax() {
    local bash_file=$1 zsh_file=$2
    bash -n "$bash_file" || fail "bash -n $bash_file"
    # Sourced, it registers the completion of quarvel-cli.
    bash -c 'source "$1" && complete -p quarvel-cli' _ "$bash_file" >/dev/null ||
        fail "$bash_file registers no completion for quarvel-cli"
    if command -v zsh >/dev/null; then
        zsh -n "$zsh_file" || fail "zsh -n $zsh_file"
    fi
    head -n 1 "$zsh_file" | grep -qx '#compdef quarvel-cli' ||
        fail "$zsh_file does not begin with #compdef quarvel-cli"
    echo "completion files parse"
}

case ${1:-} in
    man-warnings) man_warnings "$2" ;;
    options) options "$2" "$3" "$4" "$5" ;;
    completion-syntax) completion_syntax "$2" "$3" ;;
    *) fail "usage: $0 man-warnings|options|completion-syntax FILE..." ;;
esac
