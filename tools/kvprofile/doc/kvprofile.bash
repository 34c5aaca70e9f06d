# bash completion for kvprofile: commands, each command's options, and its
# positional words: files for FILE, then the section names, versions and key
# names of the file named on the line (read through kvprofile itself, with
# the line's --decode and --transform).
_kvprofile_read() {
    # The words of kvprofile's output on the file named on the line; nothing
    # when it cannot be read.
    "${COMP_WORDS[0]}" "$@" "${_kvprofile_file_options[@]}" 2>/dev/null
}

_kvprofile() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="show verify sections keys find get dump add-section set remove-key remove-section rewrite repair help"
    local common="--transform --decode --json --help"
    local change="--verbose -v --allow-unchecked --normalize"
    if [ "$COMP_CWORD" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands --version --help" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]} options="" takes=""
    # takes: what each positional word after FILE is.
    case $command in
    help)
        [ "$COMP_CWORD" -eq 2 ] && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
        ;;
    show) options="--keys" ;;
    verify) options="--allow-unchecked" ;;
    sections) ;;
    dump) ;;
    keys) takes="section version" ;;
    find) takes="section version" ;;
    get) options="--raw" takes="section version key" ;;
    add-section) options="--create $change" takes="new new" ;;
    set) options="--create --refresh $change" takes="section version key value" ;;
    remove-key) options="--refresh $change" takes="section version key" ;;
    remove-section) options="$change" takes="section version" ;;
    rewrite) options="--checksums --no-checksums --refresh --encode $change" ;;
    repair) options="$change" ;;
    *) return ;;
    esac
    # The value of --transform is a number: nothing to offer.
    [ "$prev" = "--transform" ] && return
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options $common" -- "$cur")
        return
    fi
    # The positional words before this one, and the options that change how
    # the file reads.
    local words=() i word ended=0
    _kvprofile_file_options=()
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ $ended -eq 0 ]; then
            case $word in
            --) ended=1; continue ;;
            --transform) _kvprofile_file_options+=(--transform "${COMP_WORDS[i + 1]}"); ((i++)); continue ;;
            --decode) _kvprofile_file_options+=(--decode); continue ;;
            -?*) continue ;;
            esac
        fi
        words+=("$word")
    done
    if [ ${#words[@]} -eq 0 ]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    local what
    read -r -a what <<<"$takes"
    local file=${words[0]}
    # A file name as typed: expand a leading ~ as the shell would.
    # shellcheck disable=SC2088 # the literal tilde that the line holds
    [[ $file == "~/"* ]] && file=$HOME/${file#"~/"}
    case ${what[${#words[@]} - 1]} in
    section)
        mapfile -t COMPREPLY < <(compgen -W "$(_kvprofile_read sections "$file" | cut -d' ' -f1)" -- "$cur")
        ;;
    version)
        mapfile -t COMPREPLY < <(compgen -W "$(_kvprofile_read sections "$file" |
            awk -v name="${words[1]}" '$1 == name { print $2 }')" -- "$cur")
        ;;
    key)
        mapfile -t COMPREPLY < <(compgen -W "$(_kvprofile_read keys "$file" "${words[1]}" "${words[2]}")" -- "$cur")
        ;;
    esac
}
complete -o filenames -F _kvprofile kvprofile
