#!/usr/bin/env bash
# The zel command on a terminal, driven through tmux: line editing, history
# kept across sessions, Ctrl-C in a running chunk and at the prompt, Ctrl-D
# inside an unfinished statement; a C module sees the terminal behind the
# standard streams.
set -u
zel=$1
probe_dir=${2:-}   # holds zel_probe.so (tests/rocks/zel_probe), built for the engine
if ! command -v tmux >/dev/null; then
    echo "tmux is missing: the terminal test is skipped"
    exit 77
fi
work=$(mktemp -d)
sock=
sessions=0
trap 'stop; rm -rf "$work"' EXIT
# Where tmux cannot open a pane (a chroot without /dev/pts, no pseudo
# terminals left) every step below would wait out its time: find out first,
# within a few seconds.
probe=$work/tmux.probe
if ! timeout 5 tmux -S "$probe" new-session -d -x 40 -y 5 -s probe 'echo pane-ready; sleep 10' >"$work/probe.log" 2>&1; then
    echo "tmux cannot open a terminal here ($(head -n 1 "$work/probe.log")): the terminal test is skipped"
    trap - EXIT
    rm -rf "$work"
    exit 77
fi
ready=
for _ in $(seq 30); do
    if timeout 2 tmux -S "$probe" capture-pane -p -t probe 2>/dev/null | grep -q pane-ready; then ready=1; break; fi
    sleep 0.1
done
timeout 2 tmux -S "$probe" kill-server >/dev/null 2>&1
if [ -z "$ready" ]; then
    echo "tmux started but its pane shows nothing: the terminal test is skipped"
    trap - EXIT
    rm -rf "$work"
    exit 77
fi
unset LUA_INIT LUA_PATH LUA_CPATH ZEL_HISTORY
export HOME=$work
pass=0 fail=0

ok() { pass=$((pass + 1)); }
bad() { fail=$((fail + 1)); printf 'FAIL %s\n--- screen\n%s\n' "$1" "$(screen)"; }
screen() { tmux -S "$sock" capture-pane -p -J -S -200 -t zel 2>/dev/null | sed -e 's/[[:space:]]*$//'; }
keys() { tmux -S "$sock" send-keys -t zel "$@"; }
# Waits until the screen has a line matching the pattern.
wait_for() {   # name, grep pattern
    for _ in $(seq 200); do
        screen | grep -q -e "$2" && { ok; return 0; }
        sleep 0.05
    done
    bad "$1"
    return 1
}
stop() { [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null; }
# Runs a command line in a fresh terminal, its status shown after it.  The
# prompt's trailing space is trimmed from the screen lines.
start() {
    stop
    sessions=$((sessions + 1))
    sock=$work/tmux.$sessions
    tmux -S "$sock" new-session -d -x 100 -y 50 -s zel "$* ; echo \"exit status \$?\"; sleep 60"
}

# A session with the default history file.
start "$zel"
wait_for "banner and prompt" '^>$'
keys 'x = 6 * 7' Enter
keys 'print("x is " .. x)' Enter
wait_for "a line runs" '^x is 42$'
# Up recalls the last line; the cursor moves left into it to edit it.
keys Up Left ' + 1' Enter
wait_for "recalled and edited" '^x is 43$'
# A running loop stops on Ctrl-C; the state and the prompt stay.
if [ -n "${ZEL_SIGNALS_HELD:-}" ]; then
    echo "skipped: Ctrl-C in a running chunk (signals are held back in this build)"
else
    keys 'print("looping") while true do x = x end' Enter
    wait_for "loop started" '^looping$'
    keys C-c
    wait_for "interrupted" '^interrupted$'
    wait_for "traceback" '^stack traceback:$'
    keys 'print("still " .. x)' Enter
    wait_for "state kept after the interrupt" '^still 42$'
fi
# Ctrl-C at the prompt drops the line being edited.
keys 'abc'
wait_for "typed" '^> abc$'
keys C-c
wait_for "line dropped" '^> abc^C$'
keys 'print("after " .. x)' Enter
wait_for "fresh line after Ctrl-C" '^after 42$'
# The end of input inside a statement ends the session quietly.
keys 'function f()' Enter
wait_for "continuation prompt" '^>>$'
keys C-d
wait_for "quiet end" '^exit status 0$'
if screen | grep -q 'syntax error'; then bad "no report at the end"; else ok; fi
if [ -s "$work/.zel_history" ]; then ok; else bad "history written to ~/.zel_history"; fi

# ZEL_HISTORY names the file; the last session's lines are recalled.
cp "$work/.zel_history" "$work/named_history"
start "ZEL_HISTORY=$work/named_history $zel"
wait_for "second session" '^>$'
keys Up
wait_for "history recalled" '^> function f()$'
keys C-u 'os.exit(3)' Enter
wait_for "os.exit status" '^exit status 3$'
start "ZEL_HISTORY=$work/named_history $zel"
wait_for "third session" '^>$'
keys Up
wait_for "written on os.exit" '^> os.exit(3)$'
keys C-u C-d
wait_for "third session ends" '^exit status 0$'

# An empty ZEL_HISTORY keeps no file: nothing is recalled, nothing written.
saved=$(cat "$work/.zel_history")
start "ZEL_HISTORY= $zel"
wait_for "session without history" '^>$'
keys 'print("in " .. "session")' Enter
wait_for "line runs without history" '^in session$'
keys Up Up Enter
wait_for "only this session's lines" '^in session$'
keys C-d
wait_for "session without history ends" '^exit status 0$'
if [ "$(screen | grep -c '^in session$')" = 2 ]; then ok; else bad "recall within the session"; fi
if [ "$(cat "$work/.zel_history")" = "$saved" ]; then ok; else bad "no history written"; fi

# Without a loadable line editor the session says so and reads plain lines,
# still with its prompt.
mkdir "$work/noedit"
: > "$work/noedit/libedit.so.2"
: > "$work/noedit/libedit.so"
start "LD_LIBRARY_PATH=$work/noedit $zel"
wait_for "no editor reported" '^zel: no line editing (.*); reading plain lines$'
wait_for "plain prompt" '^>$'
keys 'print("plain " .. 1 + 1)' Enter
wait_for "plain line runs" '^plain 2$'
keys C-d
wait_for "plain session ends" '^exit status 0$'

# A script interrupted on the terminal reports and exits 1.
if [ -n "${ZEL_SIGNALS_HELD:-}" ]; then
    echo "skipped: Ctrl-C in a running script (signals are held back in this build)"
else
    printf 'print("script running")\nwhile true do end\n' > "$work/loop.lua"
    start "$zel $work/loop.lua"
    wait_for "script started" '^script running$'
    keys C-c
    wait_for "script interrupted" '^interrupted$'
    wait_for "script status" '^exit status 1$'
fi

# The standard streams are the process's own: a C module's fileno and
# isatty on them see the terminal (as lua-term asks before it colours).
if [ -n "$probe_dir" ]; then
    start "LUA_CPATH='$probe_dir/?.so' $zel -e 'local p = require \"zel_probe\"
print(\"streams:\", p.fileno(io.stdout), p.isatty(io.stdout), p.fileno(io.stderr), p.isatty(io.stderr), p.fileno(io.stdin), p.isatty(io.stdin))
io.write(\"partial\") error(\"x\")'"
    wait_for "streams on a terminal" '^streams:[[:space:]]*1[[:space:]]*true[[:space:]]*2[[:space:]]*true[[:space:]]*0[[:space:]]*true$'
    # A report still starts on a line of its own.
    wait_for "report after a partial line" '^partial$'
    wait_for "report on its own line" '^runtime error:$'
fi

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
