-- listlpeg.furthest: the furthest index of a list at which a match run by
-- matchfurthest failed, read while the match runs or after it ended.
local H = require "tests.lua.listlpeg.helpers"
local m = require "listlpeg"

local P, L, V = m.P, m.L, m.V

local abc = { "a", "b", "c" }
H.cases("the furthest failure of a list match", {
  { "a test of the first element", L"x", abc, 1 },
  { "a sequence that fails on its third element", L"a" * L"b" * L"x", abc, 3 },
  { "the first choice got further than the second", L"a" * L"b" * L"x" + L"a", abc, 3 },
  { "a loop that stops at the end of the list", L"a" * (L"b" + L"c")^0, abc, 4 },
  { "a successful match", L"a" * L"b" * L"c", abc, 0 },
  { "an element test optimised into a jump", (L"b" + L"a") * (L"x" + L"c"), abc, 2 },
  { "a rule of a grammar", P { "s", s = L"a" * V"t", t = L"b" * L"b" }, abc, 3 },
  { "what a predicate read is not a failure", #(L"a" * L"b" * L"c") * L"x", abc, 1 },
  { "nor what a negated predicate matched", L"a" * -(L"b" * L"c") + L"q", abc, 1 },
  { "nor a forced failure (-P(1) is any, then fail)", L"a" * -P(1), abc, 0 },
  { "an element compared whole", L"a" * L(P"x"), { "a", "bc" }, 2 },
  { "nor a failure inside an entered element", L"a" * L(P"x" * P(1)), { "a", "bc" }, 0 },
  { "a span stops where the set's check failed", #(L"a" * m.S"xy"^0) * L"q", { "a", "x", "y", "b" }, 4 },
  { "a loop (1 - c)^0 run in one step", #((1 - P"c")^0) * L"q", { "x", "x", "c", "d" }, 2 },
  { "a loop (1 - set)^0 run in one step", #((1 - m.S"cd")^0) * L"q", { "x", "x", "x", "d" }, 3 },
  { "a loop (2 - c)^0 run in one step", #((2 - P"c")^0) * L"q", { "x", "x", "x", "x", "c" }, 3 },
  { "a match-time function that fails", L"a" * L"b" * P(function() return false end), abc, 3 },
  { "started further on", { L"c" * L"x", 3 }, abc, 4 },
}, function(c)
  local patt, init = c[2], nil
  if type(patt) == "table" and not m.type(patt) then patt, init = patt[1], patt[2] end
  H.eq(m.matchfurthest(patt, c[3], init), patt:match(c[3], init), "the same result as match")
  H.eq(m.furthest(), c[4], "furthest")
end)

H.case("a match-time function reads the running match's furthest failure", function()
  local seen = {}
  local note = P(function()
    seen[#seen + 1] = m.furthest()
    return true
  end)
  local patt = (L"a" * note * L"x" + L"a" * L"b" * note) * L"c" * note * (L"x" + P(true)) * note
  H.eq(m.matchfurthest(patt, abc), 4, "the match")
  H.eq(seen, { 0, 2, 2, 4 }, "as the match went on")
end)

H.case("a match run by a function leaves the outer match its own", function()
  local inner
  local patt = L"a" * L"x" + L"a" * P(function()
    inner = { m.matchfurthest(L"q", { "p", "q" }), m.furthest() }
    return true
  end) * L"z"
  H.eq(m.matchfurthest(patt, abc), nil, "the outer match fails")
  H.eq(inner, { nil, 2 }, "after the inner match, the outer one's, which still runs")
  H.eq(m.furthest(), 2, "the outer match's, after it ended")
end)

H.case("plain matches note nothing", function()
  m.matchfurthest(L"a" * L"x", abc)
  H.eq((L"a" * L"b" * L"x"):match(abc), nil, "a plain match that fails further on")
  H.eq(m.furthest(), 2, "leaves the value of the noting match before it")
  local patt = L"a" * P(function() return (L"b" * L"c" * L"x"):match(abc) == nil end) * L"q"
  H.eq(m.matchfurthest(patt, abc), nil, "a noting match")
  H.eq(m.furthest(), 2, "a plain match run inside it leaves its value")
  H.eq(m.matchfurthest(P"x" * P"y", "xz"), nil, "a noting match of a string")
  H.eq(m.furthest(), 0, "notes nothing")
end)

H.case("a match ended by an error still counts as ended", function()
  local patt = L"a" * L"b" * P(function() error("stop", 0) end)
  m.matchfurthest(L"x", abc)
  H.raises(function() m.matchfurthest(patt, abc) end, "stop", "the error")
  H.eq(m.furthest(), 0, "its own value, nothing failed")
  local outer = L"a" * L"x" + L"a" * P(function()
    pcall(m.matchfurthest, patt, abc)
    return true
  end) * m.P(function() return m.furthest() == 2 end)
  H.eq(m.matchfurthest(outer, abc), 2, "the outer match runs again after the inner one raised")
end)

H.done()
