# bash completion for quarvel-cli                          -*- shell-script -*-
# Installed as share/bash-completion/completions/quarvel-cli; works without the
# bash-completion helpers too (sourced by hand), with plainer file completion.

# Files whose names match the extended glob $1 (any file when empty), and
# folders; folders alone with -d.
_quarvel_cli_files()
{
    if declare -F _filedir >/dev/null; then
        if [[ $1 == -d ]]; then
            _filedir -d
        elif [[ -n $1 ]]; then
            _filedir "$1"
        else
            _filedir
        fi
        return
    fi
    local IFS=$'\n' reply=()
    compopt -o filenames 2>/dev/null
    if [[ $1 == -d ]]; then
        reply=($(compgen -d -- "$cur"))
    elif [[ -n $1 ]]; then
        local extglob_was_off=
        shopt -q extglob || { extglob_was_off=1; shopt -s extglob; }
        reply=($(compgen -d -- "$cur") $(compgen -f -X "!*.$1" -- "$cur"))
        [[ -n $extglob_was_off ]] && shopt -u extglob
    else
        reply=($(compgen -f -- "$cur"))
    fi
    COMPREPLY=("${reply[@]}")
}

_quarvel_cli()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        # '=' and ':' stay inside a word: --set KEY=VALUE, addresses.
        _init_completion -n =: || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    case $prev in
        -h | --help | --version)
            return
            ;;
        -o | --output)
            _quarvel_cli_files -d
            return
            ;;
        -p | --project)
            _quarvel_cli_files qvp
            return
            ;;
        -t | --template)
            _quarvel_cli_files qvt
            return
            ;;
        --password-file | --warc)
            _quarvel_cli_files
            return
            ;;
        --mode)
            COMPREPLY=($(compgen -W 'new continue selected failed incomplete preview' \
                -- "$cur"))
            return
            ;;
        --export)
            COMPREPLY=($(compgen -W 'folder zip mht chm sitemap list cache device' -- "$cur"))
            return
            ;;
        --set | -l | --depth | --include | --exclude | --accept | --reject | \
            -c | --connections | --max-files | --max-size | --time-limit | \
            --user-agent | --user)
            # A value of the user's own.
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        local opts='
            -o --output -p --project -t --template --set
            -l --depth -np --no-parent --include --exclude --accept --reject --offsite-images
            --no-robots
            -c --connections --max-files --max-size --time-limit --user-agent
            --user --password-file
            -D --download --mode -CONV --convert --info --tree --check --changes --export --warc --json
            --show-secrets -q --quiet -h --help --version'
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi

    # A start address is typed; a project or a template is completed.
    _quarvel_cli_files '@(qvp|qvt)'
}

complete -F _quarvel_cli quarvel-cli

# ex: filetype=sh
