#!/usr/bin/env bash
# The zel command behaves like the standalone interpreter.
set -u
zel=$1
# The variables that the command reads come from the cases below only.
unset LUA_INIT LUA_PATH LUA_CPATH ZEL_HISTORY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0

. "$(dirname "$0")/../check.sh"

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

# -i prompts on standard output and reads as the standalone interpreter
# does; a line that is no statement but an expression is printed.
out=$(printf 'y = 5\n=y * 2\ny + 1\nfunction f()\nreturn "multi"\nend\nf()\n=f()\n' | "$zel" -i 2>/dev/null)
check "interactive" "> > 10
> 6
> >> >> > > multi
> " "$out"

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

# LUA_INIT runs before everything else: "@file" runs the file, other text
# runs as a chunk; a failure there is reported and nothing else runs.
echo 'init_from = "file"' > "$work/init.lua"
echo 'print("script sees", init_from)' > "$work/show.lua"
out=$(LUA_INIT='init_from = "text"' "$zel" "$work/show.lua" 2>&1); rc=$?
check "LUA_INIT text" "script sees	text" "$out"
check "LUA_INIT text status" 0 $rc
out=$(LUA_INIT="@$work/init.lua" "$zel" "$work/show.lua" 2>&1)
check "LUA_INIT @file" "script sees	file" "$out"
out=$(LUA_INIT='io.write("init ") print(arg)' "$zel" -v 2>&1)
check "LUA_INIT before -v and arg" "init nil
ZelLuaImpl" "$(printf '%s\n' "$out" | cut -c1-10)"
out=$(echo 'print("stdin ran")' | LUA_INIT='print("init ran")' "$zel" 2>&1)
check "LUA_INIT before stdin" "init ran
stdin ran" "$out"
while IFS='|' read -r name init want; do
    out=$(LUA_INIT=$init "$zel" "$work/show.lua" 2>&1); rc=$?
    check "LUA_INIT $name status" 1 $rc
    check "LUA_INIT $name report" "$want" "$(printf '%s\n' "$out" | head -n 2 | paste -sd'|')"
done <<CASES
syntax error|x =|syntax error:|LUA_INIT:1: unexpected symbol near '<eof>'
runtime error|error("boom")|runtime error:|LUA_INIT:1: boom
missing file|@$work/none.lua|cannot open $work/none.lua: No such file or directory
failing file|@$work/fail.lua|runtime error:|$work/fail.lua:1: went wrong
CASES
out=$(LUA_INIT='' "$zel" -e 'print("empty init")' 2>&1)
check "empty LUA_INIT" "empty init" "$out"

# A report starts on a new line of its stream, whatever the script left
# open there; standard output and error on one file are one stream.
while IFS='|' read -r name code want; do
    out=$("$zel" -e "$code" 2>&1)
    check "new line: $name" "$want" "$(printf '%s\n' "$out" | head -n 2 | paste -sd'|')"
done <<'CASES'
partial output|io.write("partial") error("x")|partial|runtime error:
ended output|io.write("whole\n") error("x")|whole|runtime error:
partial error output|io.stderr:write("partial") error("x")|partial|runtime error:
flushed and unbuffered|io.stdout:setvbuf("no") io.write("a") io.stderr:write("b") error("x")|ab|runtime error:
CASES
out=$("$zel" -e 'io.write("partial") error("x")' 2>/dev/null)
check "new line: separate output untouched" "partial" "$out"
err=$("$zel" -e 'io.write("partial") error("x")' 2>&1 >/dev/null | head -n 1)
check "new line: separate errors" "runtime error:" "$err"
# The streams behind io.stdout still seek in a file.
"$zel" -e 'io.write("abc") print(io.stdout:seek("cur"))' > "$work/seek.txt" 2>&1
check "seek in redirected output" "abc3" "$(cat "$work/seek.txt")"

# The end of input inside an unfinished statement ends quietly.
out=$(printf 'x = 1\nfunction f()\n  return 1\n' | "$zel" -i 2>/dev/null); rc=$?
check "unfinished statement at the end" "> > >> >> " "$out"
check "unfinished statement status" 0 $rc

# Module paths: our defaults, LUA_PATH and LUA_CPATH with ";;" around them.
# The engine's own folders, which --help names, follow from where the
# library is (the install tests check them for installed trees); stock
# Lua's pure-Lua folders follow them, as lua5.1 has them.
help=$("$zel" --help)
lua_dir=$(printf '%s\n' "$help" | sed -n 's/^  Lua modules  //p')
c_dir=$(printf '%s\n' "$help" | sed -n 's/^  C modules    //p')
case $lua_dir in /*/share/zel-lua/5.1) pass=$((pass + 1)) ;; *) fail=$((fail + 1)); echo "FAIL --help names no Lua module folder: $help" ;; esac
case $c_dir in /*/zel-lua/5.1) pass=$((pass + 1)) ;; *) fail=$((fail + 1)); echo "FAIL --help names no C module folder: $help" ;; esac
if [ "${lua_dir%/share/zel-lua/5.1}" = /usr ]; then
    local_lua='/usr/local/share/zel-lua/5.1/?.lua;/usr/local/share/zel-lua/5.1/?/init.lua;' local_c='/usr/local/lib/zel-lua/5.1/?.so;'
else
    local_lua='' local_c=''
fi
lpath="./?.lua;$local_lua$lua_dir/?.lua;$lua_dir/?/init.lua;/usr/local/share/lua/5.1/?.lua;/usr/local/share/lua/5.1/?/init.lua;/usr/local/lib/lua/5.1/?.lua;/usr/local/lib/lua/5.1/?/init.lua;/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua"
cpath="./?.so;$local_c$c_dir/?.so"
out=$("$zel" -e 'print(package.path) print(package.cpath)' 2>&1)
check "default paths" "$lpath
$cpath" "$out"
out=$(LUA_PATH="$work/?.lua;;" LUA_CPATH=";;$work/?.so" "$zel" -e 'print(package.path) print(package.cpath)' 2>&1)
check "paths with ;;" "$work/?.lua;$lpath;
;$cpath;$work/?.so" "$out"
mkdir -p "$work/mods/pkg"
echo 'return { name = "plain" }' > "$work/mods/plain.lua"
echo 'return { name = "pkg.init" }' > "$work/mods/pkg/init.lua"
out=$(cd "$work/mods" && "$zel" -e 'print(require("plain").name)' 2>&1)
check "./?.lua" "plain" "$out"
out=$(LUA_PATH="$work/mods/?/init.lua" "$zel" -e 'print(require("pkg").name)' 2>&1)
check "LUA_PATH alone" "pkg.init" "$out"

# Ctrl-C in a script stops it with a report and status 1, whatever the
# disposition this test was started with.
cat > "$work/loop.lua" <<'LUA'
io.open(..., "w"):close()
while true do end
LUA
run_loop() {   # env options; starts the loop in the background, waits until it runs
    rm -f "$work/ready"
    env "$@" "$zel" "$work/loop.lua" "$work/ready" 2>"$work/err" & pid=$!
    for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
}
ended() {   # waits a while for the loop to end; false if it still runs
    for _ in $(seq 200); do kill -0 $pid 2>/dev/null || return 0; sleep 0.05; done
    return 1
}
if [ -n "${ZEL_SIGNALS_HELD:-}" ]; then
    echo "skipped: interrupting a running script (signals are held back in this build)"
else
    run_loop --default-signal=INT
    kill -INT $pid
    ended || kill -TERM $pid
    wait $pid; rc=$?
    check "interrupted script status" 1 $rc
    check "interrupted script report" "interrupted
stack traceback:
	$work/loop.lua:2: in main chunk" "$(head -n 4 "$work/err")"
fi
# A command started with interrupts ignored (a background job) keeps
# ignoring them.
run_loop --ignore-signal=INT
kill -INT $pid
sleep 0.3
kill -TERM $pid
wait $pid; rc=$?
check "ignored interrupt" 143 $rc

# The sandbox profile: os.exit is refused with its message instead of ending
# the command; files only inside the folders given; without the option the
# engine is as Lua makes it.
out=$("$zel" -e 'os.exit(7)' 2>&1); rc=$?
check "os.exit without the profile" 7 $rc
err=$("$zel" --sandbox -e 'os.exit(7)' 2>&1); rc=$?
check "os.exit under --sandbox: status" 1 $rc
check "os.exit under --sandbox: report" "runtime error:
(command line):1: os.exit is not allowed in the sandbox profile" "$(printf '%s\n' "$err" | head -n 2)"
mkdir -p "$work/box" "$work/other"
echo "boxed" > "$work/box/in.txt"
echo "secret" > "$work/other/out.txt"
out=$("$zel" --sandbox="$work/other:$work/box" -e "print(io.open('$work/box/in.txt'):read('*l'), io.open('$work/other/out.txt'):read('*l'))" 2>&1)
check "--sandbox=DIRS reads inside" "boxed	secret" "$out"
out=$(cd "$work/box" && "$zel" --sandbox=. -e "print(io.open('in.txt'):read('*l'), pcall(io.open, '../other/out.txt'))" 2>&1)
check "--sandbox=. refuses outside" "boxed	false	io.open of '../other/out.txt' is not allowed in the sandbox profile (outside its folders)" "$out"
err=$("$zel" --sandbox="$work/nosuch" -e 'print(1)' 2>&1); rc=$?
check "--sandbox with a missing folder: status" 1 $rc
check "--sandbox with a missing folder: report" "sandbox profile: $work/nosuch: No such file or directory" "$err"
# Every built-in module works under the profile.
src=$(cd "$(dirname "$0")/../.." && pwd)
out_plain=$(cd "$src" && "$zel" tests/oom/every_module.lua 2>&1)
out_boxed=$(cd "$src" && "$zel" --sandbox tests/oom/every_module.lua 2>&1)
check "every module under --sandbox" "$out_plain" "$out_boxed"

# A closed pipe ends the command as it ends any program.
env --default-signal=PIPE "$zel" -e 'for i = 1, 1e7 do print(i) end' | head -n 1 >/dev/null
check "closed pipe" 141 "${PIPESTATUS[0]}"

# Limits a host may set, tried from the command: a loop under
# --time-limit=0.2 ends well within half a second with the limit's message.
start=$(date +%s%N)
out=$("$zel" --time-limit=0.2 -e 'while true do end' 2>&1); rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "time limit status" 1 $rc
check "time limit report" "run exceeded its time limit of 200 ms
stack traceback:" "$(printf '%s\n' "$out" | head -n 2)"
if [ "$elapsed_ms" -lt 500 ]; then check "time limit ends the run" ok ok
else check "time limit ends the run" "under 500 ms" "$elapsed_ms ms"; fi
out=$("$zel" --time-limit=0.5 -e 'local t = os.clock() while os.clock() - t < 0.1 do end print("done")' 2>&1)
check "run within its time limit" "done" "$out"
out=$("$zel" --memory-limit=4M -e 'local t = {} for i = 1, 1e8 do t[i] = {} end' 2>&1); rc=$?
check "memory limit status" 1 $rc
check "memory limit report" "memory error:
not enough memory" "$(printf '%s\n' "$out" | head -n 2)"
out=$("$zel" --memory-limit=1G -e 'print(#("x"):rep(1e6))' 2>&1)
check "within the memory limit" "1000000" "$out"
for bad in --memory-limit=lots --memory-limit=-1 --memory-limit=5T --time-limit=soon --time-limit=-2; do
    out=$("$zel" "$bad" -e 'print(1)' 2>&1); rc=$?
    check "bad value $bad" "1 zel: bad value in '$bad'" "$rc $out"
done
out=$("$zel" --help); rc=$?
check "help status" 0 $rc
check "help lists the limits" "  --memory-limit=BYTES  limit the engine's memory (suffixes K, M, G)
  --time-limit=SECONDS  limit each run's time (fractions allowed)" "$(printf '%s\n' "$out" | grep -e '--memory-limit\|--time-limit')"

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
