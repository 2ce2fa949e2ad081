#!/bin/sh
# A host call that cannot allocate under a limit on address space: the run
# fails with a memory error (never exit status 0 and silence), and under
# pcall the script gets the message "not enough memory".
zel=$1
fail() { echo "FAIL: $*"; exit 1; }

out=$( (ulimit -v 1500000; "$zel" -e 'local zel = require "zel"
local s = ("x"):rep(2^28); zel.post(s, s, s, s, s, s); print("after")') 2>&1 )
rc=$?
[ $rc -ne 0 ] || fail "unprotected post: exit status 0: $out"
case $out in *after*) fail "unprotected post: the script went on: $out" ;; esac
case $out in *"not enough memory"*) ;; *) fail "unprotected post: no memory error: $out" ;; esac

out=$( (ulimit -v 1500000; "$zel" -e 'local zel = require "zel"
local s = ("x"):rep(2^28); print(pcall(zel.post, s, s, s, s, s, s)); print("after")') 2>&1 )
rc=$?
[ $rc -eq 0 ] || fail "post under pcall: exit status $rc: $out"
[ "$out" = "$(printf 'false\tnot enough memory\nafter')" ] || fail "post under pcall: $out"
echo ok
