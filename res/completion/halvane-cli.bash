# bash completion for halvane-cli

# S-record images (.mot) and folders, one name a line so that blanks survive.
_halvane_cli_images() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -X '!*.[mM][oO][tT]' -- "$1"; compgen -d -- "$1")
}

_halvane_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="ports settings identify upgrade station check history package"

    # The command is the first word after the program that is not an option.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    case $prev in
    --port)
        # The ports that can be opened right now, as COMn.
        local ports
        ports=$("${COMP_WORDS[0]}" ports 2>/dev/null | cut -f1)
        mapfile -t COMPREPLY < <(compgen -W "$ports" -- "$cur")
        return
        ;;
    --ini)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -X '!*.ini' -- "$cur"; compgen -d -- "$cur")
        return
        ;;
    --boot | --main | --int-sensor | --ext-sensor)
        _halvane_cli_images "$cur"
        return
        ;;
    --package)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -X '!*.hvpkg' -- "$cur"; compgen -d -- "$cur")
        return
        ;;
    --key)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -X '!*.pem' -- "$cur"; compgen -d -- "$cur")
        return
        ;;
    esac

    local options
    case $command in
    "") options="--help --version" ;;
    ports) options="--help --json" ;;
    settings) options="--help --ini" ;;
    identify) options="--help --port --ini --json" ;;
    upgrade) options="--help --port --ini --boot --main --int-sensor --ext-sensor --package --save --json" ;;
    station) options="--help --port --count --again --ini --boot --main --int-sensor --ext-sensor --package --json" ;;
    check) options="--help --json" ;;
    history)
        # history sync: its own options.
        options="--help --json --db --serial --since --ini"
        for ((i = i + 1; i < COMP_CWORD; i++)); do
            [[ ${COMP_WORDS[i]} == sync ]] && options="--help --ini"
        done
        ;;
    package)
        # package verify and package create: their own options.
        options="--help"
        for ((i = i + 1; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
            verify) options="--help --ini --json" ;;
            create) options="--help --manufacturer --model --name --version --min-bootloader \
--boot --main --int-sensor --ext-sensor --key" ;;
            esac
        done
        ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    elif [[ $command == check ]]; then
        _halvane_cli_images "$cur"
    elif [[ $command == history && $prev == history ]]; then
        mapfile -t COMPREPLY < <(compgen -W "sync" -- "$cur")
    elif [[ $command == package && $prev == package ]]; then
        mapfile -t COMPREPLY < <(compgen -W "verify create" -- "$cur")
    elif [[ $command == package ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -X '!*.hvpkg' -- "$cur"; compgen -d -- "$cur")
    fi
}

complete -F _halvane_cli halvane-cli
