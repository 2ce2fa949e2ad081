-- listlpeg.furthest: the furthest index of a list at which a match failed,
-- read while the match runs or after it ended.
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
  { "inside an entered element, the element's own index", L"a" * L(P"x"), { "a", "bc" }, 2 },
  { "a match-time function that fails", L"a" * L"b" * P(function() return false end), abc, 3 },
  { "started further on", { L"c" * L"x", 3 }, abc, 4 },
}, function(c)
  local patt, init = c[2], nil
  if type(patt) == "table" and not m.type(patt) then patt, init = patt[1], patt[2] end
  patt:match(c[3], init)
  H.eq(m.furthest(), c[4], "furthest")
end)

H.case("a match-time function reads the running match's furthest failure", function()
  local seen = {}
  local note = P(function()
    seen[#seen + 1] = m.furthest()
    return true
  end)
  local patt = (L"a" * note * L"x" + L"a" * L"b" * note) * L"c" * note * (L"x" + P(true)) * note
  H.eq(patt:match(abc), 4, "the match")
  H.eq(seen, { 0, 2, 2, 4 }, "as the match went on")
end)

H.case("a match run by a function leaves the outer match its own", function()
  local inner
  local patt = L"a" * L"x" + L"a" * P(function()
    inner = { (L"q"):match { "p", "q" }, m.furthest() }
    return true
  end) * L"z"
  H.eq(patt:match(abc), nil, "the outer match fails")
  H.eq(inner, { nil, 2 }, "after the inner match, the outer one's, which still runs")
  H.eq(m.furthest(), 2, "the outer match's, after it ended")
end)

H.case("a match ended by an error still counts as ended", function()
  local patt = L"a" * L"b" * P(function() error("stop", 0) end)
  H.raises(function() patt:match(abc) end, "stop", "the error")
  H.eq(m.furthest(), 0, "its own value, nothing failed")
  local outer = L"a" * L"x" + L"a" * P(function()
    pcall(patt.match, patt, abc)
    return true
  end) * m.P(function() return m.furthest() == 2 end)
  H.eq(outer:match(abc), 2, "the outer match runs again after the inner one raised")
end)

H.done()
