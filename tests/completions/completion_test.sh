#!/usr/bin/env bash
# Sources a completion file and calls its function on prepared command lines.
# usage: completion_test.sh COMPLETIONS_DIR
set -uo pipefail

completions=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir content 'my dir' out
touch base.xra 'two words.xra' notes.txt manifest.txt content/legacy.xra
mkdir glob
touch 'glob/[a].xra' glob/a.xra

# shellcheck source=/dev/null
source "$completions/posecat" || exit 1
# shellcheck source=/dev/null
source "$completions/xra" || exit 1

failures=0
# check FUNCTION EXPECTED WORD...: completes the last word; EXPECTED lists
# the sorted candidates, separated by '|'.
check() {
    local function=$1 expected=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: $* -> '$got', expected '$expected'"
        ((failures++))
    fi
}

# posecat: options, then directories and archives for PATH.
check _posecat '--help|--limit|--token|--version' posecat -
check _posecat '--limit' posecat --l
check _posecat 'base.xra|content|glob|my dir|out|two words.xra' posecat ''
check _posecat 'two words.xra' posecat tw
check _posecat 'content/legacy.xra' posecat content/
check _posecat '' posecat --token ''
check _posecat '' posecat --limit ''
check _posecat 'base.xra|content|glob|my dir|out|two words.xra' posecat --limit 5 ''
check _posecat 'my dir' posecat --token wave m
check _posecat 'glob/[a].xra' posecat 'glob/['

# xra: subcommands first, then each one's options and arguments.
check _xra 'cat|catalog|catalog-diff|catalog-history|chat-poses|conflicts|diff|extract|grep|ls|mount|pack|serve|verify|which' xra ''
check _xra 'cat|catalog|catalog-diff|catalog-history|chat-poses|conflicts' xra c
check _xra '--help|--version' xra -
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra ls ''
check _xra '--help|--json' xra ls -
check _xra '' xra ls base.xra ''
check _xra '' xra cat base.xra ''
check _xra '' xra cat base.xra zuz/portal ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra verify base.xra ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra pack ''
check _xra 'manifest.txt|my dir' xra pack out.xra m
check _xra 'decode|encode' xra chat-poses ''
check _xra '--help|--id' xra chat-poses encode --
check _xra '' xra chat-poses encode --id ''
check _xra 'notes.txt' xra chat-poses encode --id 7 n
check _xra '--force|--help|--max-window|--namespace' xra extract --
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra extract ''
check _xra 'content|glob|my dir|out' xra extract base.xra ''
check _xra 'content|glob|my dir|out' xra extract --namespace zuz/portal base.xra ''
check _xra '' xra extract --namespace ''
check _xra '' xra extract base.xra out ''
check _xra '--help|--json' xra which -
check _xra 'content/legacy.xra' xra which content/
check _xra '--help|--json' xra conflicts -
check _xra 'content/legacy.xra' xra conflicts content/
check _xra '' xra conflicts content ''
check _xra '--bind|--help|--open|--port' xra serve --
check _xra '' xra serve --port ''
check _xra '' xra serve --bind ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra serve --port 0 ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra serve base.xra ''
check _xra '' xra serve base.xra content ''
check _xra '--daemon|--help|--unmount|-d|-o|-u' xra mount -
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra mount ''
check _xra 'content|glob|my dir|out' xra mount base.xra ''
check _xra 'content|glob|my dir|out' xra mount -o nonempty base.xra ''
check _xra 'allow_other|nonempty' xra mount -o ''
check _xra 'content|glob|my dir|out' xra mount --unmount ''
check _xra '' xra mount base.xra out ''
check _xra 'glob/[a].xra' xra ls 'glob/['
check _xra '' xra which content zuz/portal ''
check _xra '--help|--json|--max-window|--stored' xra diff -
check _xra '--all-copies|--count|--files-with-matches|--fixed-strings|--help|--ignore-case|--json|'\
'--max-window|--namespace|--quiet|--text-encoding|--threads|--type|--word-regexp' xra grep --
check _xra '--text-encoding|--threads|--type' xra grep --t
check _xra '' xra grep ''
check _xra '--help|--max-window' xra cat --
check _xra '128M|16M' xra verify --max-window 1
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra cat --max-window 16M ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra grep needle ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra grep -i --type 7 needle ''
check _xra 'utf-16le' xra grep --text-encoding ''
check _xra '' xra grep --namespace ''
check _xra '' xra grep needle content ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra diff base.xra ''
check _xra '--help|--json' xra catalog -
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra catalog ''
check _xra '--help|--json|--kind|--pose|--token' xra catalog-diff -
check _xra 'added|changed|removed|renamed' xra catalog-diff --kind ''
check _xra '' xra catalog-diff --token ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra catalog-diff --kind added base.xra ''
check _xra '' xra catalog-diff base.xra content ''
check _xra 'base.xra|content|glob|my dir|out|two words.xra' xra catalog-history --token wave a b ''

# Installed under the name bash-completion looks up: the command's.
grep -q '^complete -F _posecat posecat$' "$completions/posecat" || { echo "FAIL: posecat not registered"; ((failures++)); }
grep -q '^complete -F _xra xra$' "$completions/xra" || { echo "FAIL: xra not registered"; ((failures++)); }

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
