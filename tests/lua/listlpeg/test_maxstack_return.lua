-- setmaxstack answers the limit it replaces, so that code which raises the
-- limit for its own matches can put back whatever was there.
local H = require "tests.lua.listlpeg.helpers"
local m = require "listlpeg"

local P, V = m.P, m.V

-- k levels of this grammar keep k + 2 backtrack entries pending.
local g = P { "S", S = P "a" * V "T" + P "c", T = V "S" * P "b" }
local function subject(k)
  return ("a"):rep(k) .. "c" .. ("b"):rep(k)
end

H.eq(m.setmaxstack(1000), 400, "the default comes back first")
H.eq(m.setmaxstack(25), 1000, "then each limit set")
H.eq(g:match(subject(23)), 2 * 23 + 2, "the new limit holds")
H.raises(function() return m.match(g, subject(24)) end, "too many pending calls/choices", "one level more")
H.raises(function() return m.setmaxstack(0) end, "out of range", "a refused limit")
local previous = m.setmaxstack(700)
H.eq(previous, 25, "a refused limit changed nothing")
H.eq(m.setmaxstack(previous), 700, "putting the old limit back answers the one replaced")
H.raises(function() return m.match(g, subject(24)) end, "too many pending calls/choices", "the old limit is back")

H.done()
