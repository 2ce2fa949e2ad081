#!/usr/bin/env bash
# The zel command as a drop-in lua5.1, case by case: each row runs in zel
# and, where Debian's lua5.1 is installed, in lua5.1, and compares standard
# output and exit status (standard error where both word it alike; zel's
# reports have a format of their own). Rows where lua5.1 itself fails (a
# fault of LPeg 1.0.2 or of Lua 5.1.5) or has no such module (json) say
# what zel must do instead. The rows read from a terminal run under tmux.
#
# Debian's lua5.1 reads its interactive lines through readline, which
# echoes a line it reads from a pipe after the prompt; lua.c without
# readline does not, nor does zel. That echo is taken out of lua5.1's
# output before the piped interactive rows are compared.
set -u
zel=$1
lua=$(command -v lua5.1 || true)
unset LUA_INIT LUA_PATH LUA_CPATH ZEL_HISTORY
work=$(mktemp -d)
sock=
trap '[ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work
pass=0 fail=0 skipped=0

ok() { pass=$((pass + 1)); }
bad() { fail=$((fail + 1)); printf 'FAIL %s\n%s\n' "$1" "${2:-}"; }
check() {   # name, expected, actual
    if [ "$2" == "$3" ]; then ok; else bad "$1" "--- expected
$2
--- got
$3"; fi
}

# Runs a command with the given standard input; sets out, err and rc.
run() {   # stdin-text, command...
    local input=$1; shift
    printf '%s' "$input" > "$work/in"
    "$@" < "$work/in" > "$work/out" 2> "$work/err"
    rc=$?
    out=$(cat "$work/out"; echo .); out=${out%.}
    err=$(cat "$work/err")
}

# Both commands on the same input; standard output and exit status must
# agree. lua5.1's output goes through the filter given (or cat).
same() {   # name, filter, stdin-text, arguments...
    local name=$1 filter=$2 input=$3; shift 3
    run "$input" "$zel" "$@"; local zout=$out zrc=$rc
    if [ -z "$lua" ]; then skipped=$((skipped + 1)); return; fi
    run "$input" "$lua" "$@"
    local lout
    lout=$(printf '%s' "$out" | $filter; echo .); lout=${lout%.}
    check "$name: output as lua5.1's" "$lout" "$zout"
    check "$name: status as lua5.1's" "$rc" "$zrc"
}

# lua5.1's output with readline's echo of the input lines taken out.
unecho() {
    awk -v input="$(cat "$work/in")" 'BEGIN { RS = "\001" } {
        out = $0; n = split(input, lines, "\n"); res = ""
        for (i = 1; i <= n; i++) {
            p = index(out, lines[i] "\n")
            if (lines[i] == "" || p == 0) continue
            res = res substr(out, 1, p - 1); out = substr(out, p + length(lines[i]) + 1)
        }
        printf "%s", res out
    }'
}

# --- a precompiled chunk after a #! line
"$zel" -e 'io.write(string.dump(function(...) print("compiled", ...) end))' > "$work/c.luac"
{ echo '#!/usr/bin/env lua'; cat "$work/c.luac"; } > "$work/shebang"
same "binary chunk after #!" cat "" "$work/shebang" one
check "binary chunk after #! (zel)" "compiled	one" "$(run "" "$zel" "$work/shebang" one; printf '%s' "$out")"

# --- the interactive reader, from a pipe with -i
same "statement continued (a, = 10)" unecho $'a\n= 10\nprint(a)\n' -i
check "statement continued (zel)" "> >> > 10
> " "$(run $'a\n= 10\nprint(a)\n' "$zel" -i; printf '%s' "$out")"
same "=expr" unecho $'x = 4\n=x * 2\n' -i
same "unfinished assignment" unecho $'x =\n1\n=x\n' -i
LUA_INIT='_PROMPT="P> " _PROMPT2="Q> "' same "_PROMPT and _PROMPT2 from LUA_INIT" unecho $'x =\n1\n=x\n' -i
check "_PROMPT from LUA_INIT (zel)" "P> Q> P> 1
P> " "$(LUA_INIT='_PROMPT="P> " _PROMPT2="Q> "' run $'x =\n1\n=x\n' "$zel" -i; printf '%s' "$out")"
same "_PROMPT set in the session" unecho $'_PROMPT = "U> "\nprint(1)\n_PROMPT = 42\n' -i
same "-i prompts from a pipe" unecho $'print(1)\n' -i
check "-i prompts from a pipe (zel)" "> 1
> " "$(run $'print(1)\n' "$zel" -i; printf '%s' "$out")"
same "unfinished statement at the end" unecho $'function f()\n' -i

# --- -v and the banner go to standard error
same "-v" cat "" -v
run "" "$zel" -v
check "-v on standard error" "" "$out"
case "$err" in "ZelLuaImpl "*"Lua 5.1"*) ok ;; *) bad "-v text" "$err" ;; esac
same "-i banner" unecho $'print(7)\n' -i
run $'print(7)\n' "$zel" -i
case "$err" in "ZelLuaImpl "*) ok ;; *) bad "-i banner on standard error" "$err" ;; esac

# --- package.path: lua5.1's, with the engine's own folders of Lua modules
# after ./?.lua (zel --help names them; installed into /usr, /usr/local's
# come first)
engine_lua_dir=$("$zel" --help | sed -n 's/^  Lua modules  //p')
engine_folders="$engine_lua_dir/?.lua;$engine_lua_dir/?/init.lua;"
if [ "$engine_lua_dir" = /usr/share/zel-lua/5.1 ]; then
    engine_folders="/usr/local/share/zel-lua/5.1/?.lua;/usr/local/share/zel-lua/5.1/?/init.lua;$engine_folders"
fi
with_engine_folders() { sed "s|^\./?\.lua;|./?.lua;$engine_folders|"; }
same "package.path" with_engine_folders "" -e 'print(package.path)'

# --- require of a missing module: one line per searcher
run "" "$zel" -e 'require "nosuch"'
check "missing module status" 1 "$rc"
zlines=$(printf '%s\n' "$err" | grep -E "^	no (field|file|published)")
check "missing module: searcher lines" "	no field package.preload['nosuch']
	no published module 'nosuch'
	no file './nosuch.lua'" "$(printf '%s\n' "$zlines" | head -n 3)"
if [ -n "$lua" ]; then
    run "" "$lua" -e 'require "nosuch"'
    check "missing module status as lua5.1's" "$rc" 1
    # Every line of lua5.1's for the Lua files is one of zel's (the C
    # module folders differ on purpose).
    missing=$(printf '%s\n' "$err" | grep -E "^	no (field|file '[^']*\.lua')" | while IFS= read -r line; do
        printf '%s\n' "$zlines" | grep -qxF "$line" || printf '%s\n' "$line"
    done)
    check "missing module: lua5.1's lines" "" "$missing"
fi

# --- io.read(0), also under the sanitizers (the ctest of the asan build)
same "io.read(0) at the end of input" cat "" -e 'print(io.read(0))'
same "io.read(0) before input" cat "x" -e 'print(io.read(0), io.read(1))'

# --- rows where lua5.1 fails or has no such module: what zel does instead
expect() {   # name, want-output, want-status, stdin-text, arguments...
    local name=$1 want=$2 wrc=$3 input=$4; shift 4
    run "$input" "$zel" "$@"
    check "$name" "$want" "$out$err"
    check "$name: status" "$wrc" "$rc"
}
first_line() { sed -n 2p; }
run "" "$zel" -l lpeg -e 'lpeg.match(lpeg.P{"S", S = -lpeg.P{lpeg.P(1)} * lpeg.V"S" + "c"}, "c")'
check "nested grammar, left recursive" "(command line):1: rule 'S' may be left recursive" "$(printf '%s\n' "$err" | first_line)"
check "nested grammar status" 1 "$rc"
for pattern in 'lpeg.R"09"^1000000001' 'lpeg.P(1)^1000000001'; do
    run "" "$zel" -l lpeg -e "local p = $pattern"
    check "huge repeat $pattern" "(command line):1: pattern too big" "$(printf '%s\n' "$err" | first_line)"
done
cat > "$work/deep.lua" <<'LUA'
local p = lpeg.P"a" for i = 1, 8000 do p = lpeg.P"b" + lpeg.C(p) end lpeg.match(p, "a")
LUA
# A small stack reaches the end with fewer levels (100,000 reach 8 MB).
run "" bash -c "ulimit -s 512 && exec '$zel' -l lpeg '$work/deep.lua'"
check "deeply nested constructors" "$work/deep.lua:1: pattern nested too deeply (C stack overflow)" "$(printf '%s\n' "$err" | first_line)"
check "deeply nested constructors status" 1 "$rc"
expect "#Cmt" $'1\n' 0 "" -l lpeg -e 'print(lpeg.match(#lpeg.Cmt(lpeg.P(true), function() return true, 1 end), "x"))'
expect "corrupt binary chunk" $'nil\tchunk: unexpected end in precompiled chunk\n' 0 "" \
    -e 'local c = string.dump(function() return 1 end) print(loadstring(c:sub(1, 12) .. "\255\255\255\255\255\255\255\127" .. c:sub(21), "=chunk"))'
expect "json surrogate pair" $'f09f9880\n' 0 "" -l json \
    -e 'print((json.decode([["\ud83d\ude00"]]):gsub(".", function(c) return ("%02x"):format(c:byte()) end)))'
run "" "$zel" -l json -e 'json.encode(0/0)'
check "json.encode(0/0)" 1 "$rc"
case "$err" in *"NaN is no JSON number"*) ok ;; *) bad "json.encode(0/0) names NaN" "$err" ;; esac
run "" "$zel" -l json -e 'json.encode(1/0)'
case "$err" in *"inf is no JSON number"*) ok ;; *) bad "json.encode(1/0) names inf" "$err" ;; esac
expect "json numbers" $'0.30000000000000004\t9007199254740992\n' 0 "" -l json -e 'print(json.encode(0.1 + 0.2), json.encode(2^53 + 1))'
while IFS='|' read -r text want; do
    expect "json.decode('$text')" "json.decode: $want" 1 "" -l json -e "local ok, e = pcall(json.decode, '$text') io.stderr:write(e) os.exit(ok and 0 or 1)"
done <<'ROWS'
|expected a value at position 1, found the end of the text
 ]|expected a value at position 2, found ']'
}1|expected a value at position 1, found '}'
ROWS
# A failing module published by a host is named by its module name: a
# host's case, in tests/engine/openlibs_test.cpp (RegistryMissesAndErrors).

# --- rows read from a terminal, under tmux
if ! command -v tmux >/dev/null || ! timeout 5 tmux -S "$work/probe" new-session -d -x 40 -y 5 -s probe 'sleep 2' >/dev/null 2>&1; then
    echo "tmux cannot open a terminal here: the terminal rows are skipped"
    skipped=$((skipped + 1))
else
    timeout 2 tmux -S "$work/probe" kill-server >/dev/null 2>&1
    screen() { tmux -S "$sock" capture-pane -p -J -S -50 -t t 2>/dev/null | sed -e 's/[[:space:]]*$//' -e '/^$/d'; }
    # Waits until the screen shows something and stays the same for a
    # while: the program waits for a key (a key sent before that would be
    # echoed by the terminal itself).
    settle() {
        local last="" now
        for _ in $(seq 100); do
            sleep 0.1
            now=$(screen)
            [ -n "$now" ] && [ "$now" = "$last" ] && return
            last=$now
        done
    }
    # Runs a command in a fresh terminal, types the keys (one argument a
    # line, "C-d" for Ctrl-D) and prints the screen once the command ended,
    # without its first line when it is a banner.
    term() {   # banner(0/1), command, keys...
        local banner=$1 cmd=$2; shift 2
        [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
        sock=$work/tmux.$RANDOM
        tmux -S "$sock" new-session -d -x 100 -y 30 -s t "$cmd; echo \"exit status \$?\"; sleep 30"
        for k in "$@"; do
            settle
            if [ "$k" = C-d ]; then tmux -S "$sock" send-keys -t t C-d; else tmux -S "$sock" send-keys -t t -l "$k"; tmux -S "$sock" send-keys -t t Enter; fi
        done
        for _ in $(seq 100); do screen | grep -q '^exit status' && break; sleep 0.05; done
        if [ "$banner" = 1 ]; then screen | tail -n +2; else screen; fi
    }
    # Sets z to zel's screen, compared with lua5.1's.
    terminal_row() {   # name, banner, command arguments (after the program), keys...
        local name=$1 banner=$2 args=$3; shift 3
        z=$(term "$banner" "$zel $args" "$@")
        if [ -n "$lua" ]; then
            check "$name: screen as lua5.1's" "$(term "$banner" "$lua $args" "$@")" "$z"
        else
            skipped=$((skipped + 1))
        fi
    }
    terminal_row "terminal: statement continued" 1 "" 'a' '= 10' 'print(a)' C-d
    check "terminal: a, = 10 assigns" "> a
>> = 10
> print(a)
10
>
exit status 0" "$z"
    LUA_INIT='_PROMPT="P> " _PROMPT2="Q> "' terminal_row "terminal: _PROMPT from LUA_INIT" 1 "" 'x =' '1' '=x' C-d
    check "terminal: _PROMPT from LUA_INIT" "P> x =
Q> 1
P> =x
1
P>
exit status 0" "$z"
    terminal_row "terminal: _PROMPT set in the session" 1 "" '_PROMPT = "U> "' 'print(2)' C-d
    check "terminal: _PROMPT set in the session" "> _PROMPT = \"U> \"
U> print(2)
2
U>
exit status 0" "$z"
    terminal_row "terminal: zel - ends at one Ctrl-D" 0 "-" 'print("from the terminal")' C-d
    check "terminal: zel - ends at one Ctrl-D" "print(\"from the terminal\")
from the terminal
exit status 0" "$z"
fi

echo "$pass passed, $fail failed, $skipped skipped"
[ $fail -eq 0 ]
