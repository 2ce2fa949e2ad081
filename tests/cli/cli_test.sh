#!/usr/bin/env bash
# The zel command behaves like the standalone interpreter.
set -u
zel=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0

check() {   # name, expected, actual
    if [ "$2" == "$3" ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    fi
}

cat > "$work/args.lua" <<'LUA'
#!/usr/bin/env zel
print(select('#', ...), arg[0], arg[2], arg[-1] ~= nil, ...)
LUA
out=$("$zel" "$work/args.lua" one two 2>&1); rc=$?
check "script arguments" "2	$work/args.lua	two	true	one	two" "$out"
check "script status" 0 $rc

cat > "$work/fail.lua" <<'LUA'
local function inner() error('went wrong') end
inner()
LUA
err=$("$zel" "$work/fail.lua" 2>&1 >/dev/null); rc=$?
check "failure status" 1 $rc
check "failure report" "runtime error:
$work/fail.lua:1: went wrong
stack traceback:" "$(printf '%s\n' "$err" | head -n 3)"
case "$err" in *"in function 'inner'"*) pass=$((pass + 1)) ;; *) fail=$((fail + 1)); echo "FAIL traceback: $err" ;; esac

out=$("$zel" -e 'x = 6' -e 'print(x * 7)' 2>&1); rc=$?
check "-e" "42" "$out"
out=$("$zel" -l json -e 'print(type(json))' 2>&1)
check "-l then -e" "table" "$out"
out=$("$zel" -e 'local a = ' 2>&1); rc=$?
check "-e syntax error status" 1 $rc
check "-e syntax error" "syntax error:" "$(printf '%s\n' "$out" | head -n 1)"

out=$(echo 'print(1 + 1, ...)' | "$zel" - 2>&1)
check "stdin with -" "2" "$out"
out=$(echo 'print("piped")' | "$zel" 2>&1)
check "stdin when not a terminal" "piped" "$out"

out=$(printf 'y = 5\n=y * 2\ny + 1\nfunction f()\nreturn "multi"\nend\nf()\n' | "$zel" -i 2>/dev/null | tail -n +2)
check "interactive" "10
6
multi" "$out"

out=$("$zel" -v 2>&1)
case "$out" in "ZelLuaImpl "*"Lua 5.1"*) pass=$((pass + 1)) ;; *) fail=$((fail + 1)); echo "FAIL -v: $out" ;; esac
"$zel" -x >/dev/null 2>&1; rc=$?
check "unknown option" 1 $rc
err=$("$zel" "$work/missing.lua" 2>&1 >/dev/null); rc=$?
check "missing script" 1 $rc
check "missing script report" "cannot open $work/missing.lua: No such file or directory" "$err"
err=$("$zel" "$work" 2>&1 >/dev/null); rc=$?
check "directory as script" 1 $rc
check "directory report" "cannot read $work: Is a directory" "$err"

# The script is read with its length: a zero byte is a syntax error, not
# the end of the text, and a precompiled chunk runs.
printf 'print(1)\0print(2)\n' > "$work/nul.lua"
out=$("$zel" "$work/nul.lua" 2>&1); rc=$?
check "zero byte status" 1 $rc
check "zero byte report" "syntax error:" "$(printf '%s\n' "$out" | head -n 1)"
if command -v luac5.1 >/dev/null; then
    echo 'print("compiled", ...)' > "$work/c.lua"
    luac5.1 -o "$work/c.luac" "$work/c.lua"
    out=$("$zel" "$work/c.luac" x 2>&1)
    check "precompiled chunk" "compiled	x" "$out"
fi

# Many script arguments: all arrive, and more than the Lua stack holds is a
# reported failure.
echo 'print(select("#", ...), arg[#arg])' > "$work/count.lua"
out=$("$zel" "$work/count.lua" $(seq 1 5000) 2>&1); rc=$?
check "many arguments" "5000	5000" "$out"
check "many arguments status" 0 $rc
err=$("$zel" "$work/count.lua" $(seq 1 30000) 2>&1 >/dev/null); rc=$?
check "too many arguments status" 1 $rc
check "too many arguments" "stack overflow (too many arguments to script)" "$err"

# -l alone still reads standard input; arg exists only for a script.
out=$(echo 'print("after -l", type(json))' | "$zel" -l json 2>&1)
check "-l then stdin" "after -l	table" "$out"
out=$("$zel" -e 'print(arg)' 2>&1)
check "no arg without a script" "nil" "$out"

out=$("$zel" -e 'print(require("zel").apppath ~= nil, package.loaded.zel ~= nil)' 2>&1)
check "zel module in the command" "true	true" "$out"

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
