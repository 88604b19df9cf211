# bash completion for hiromoji-cli
_hiromoji_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -t|--radix) COMPREPLY=($(compgen -W 'x d o' -- "$cur")); return ;;
        -n|--min-len) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-o --output -n --min-len -t --radix --japanese --valid --kana
            --utf8 --lf -f --print-file-name -q --quiet -h --help -V --version' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _hiromoji_cli hiromoji-cli
