-- Capture values on string and list subjects, and the errors raised while
-- producing them.
local H = require "tests.lua.listlpeg.helpers"
local m = require "listlpeg"

local P, S, R, L, V = m.P, m.S, m.R, m.L, m.V
local C, Cc, Cp, Cb, Cg, Ct, Cs, Cf, Cmt, Carg = m.C, m.Cc, m.Cp, m.Cb, m.Cg, m.Ct, m.Cs, m.Cf, m.Cmt, m.Carg

local function concat(a, b)
  return a .. b
end

local function pack(...)
  return { n = select("#", ...), ... }
end

local nested = { "b" }
local LIST = { "a", nested, "c" }

-- { label, pattern, subject, wanted values (a list with n) [, init] }
local CASES = {
  -- simple captures
  { "C of one element", C(P(1)), LIST, { n = 1, "a" } },
  { "C of two elements", C(P(2)), LIST, { n = 1, { "a", { "b" } } } },
  { "C of no element", C(P(0)), LIST, { n = 1, {} } },
  { "C of a string", C(P(2)), "abc", { n = 1, "ab" } },
  { "C with nested values", C(C(P(1)) * Cc(7)), "ab", { n = 3, "a", "a", 7 } },
  { "C over 16 items uses open and close", C(P(16)), ("x"):rep(20), { n = 1, ("x"):rep(16) } },
  { "C over 300 bytes", C(P(300)), ("y"):rep(300), { n = 1, ("y"):rep(300) } },
  { "C over 300 elements", C(P(300)) / function(t)
    return #t
  end, (function()
    local t = {}
    for i = 1, 300 do
      t[i] = i
    end
    return t
  end)(), { n = 1, 300 } },
  { "C inside a string element", L(P "a" * C(P(1))), { "ab" }, { n = 1, "b" } },
  { "C of a nested list element", C(L(P(1))), { { 1 } }, { n = 1, { 1 } } },
  { "captures inside an element loop", L(C(P(1))) ^ 0, { "a", "b", { "c" }, 5 }, { n = 3, "a", "b", "c" } },
  { "captures of a failed loop iteration are dropped", L(C(P(1)) * P "x") ^ 0 * Cp(), { "ax", { "b", "y" } },
    { n = 2, "a", 2 } },
  -- positions
  { "Cp on a string", Cp() * P "abc" * Cp(), "abc", { n = 2, 1, 4 } },
  { "Cp on a list is the element index", P(2) * Cp(), { 1, 2, 3 }, { n = 1, 3 } },
  { "Cp with init on a list", Cp(), { 1, 2, 3 }, { n = 1, 2 }, 2 },
  -- a test that jumps onto moved captures still runs the check behind them
  { "capture run behind an optional part", (P "a" * Cc(1)) ^ -1 * Cp() * P "x", "x", { n = 1, 1 } },
  { "capture run behind an optional part, taken", (P "a" * Cc(1)) ^ -1 * Cp() * P "x", "ax", { n = 2, 1, 2 } },
  { "capture run behind an optional part, no match", (P "a" * Cc(1)) ^ -1 * Cp() * P "x", "b", { n = 1 } },
  { "Cp inside a string element", P(1) * L(P(2) * Cp() * P(1)), { 1, "abc" }, { n = 1, 3 } },
  -- constants and arguments
  { "Cc values", Cc(1, nil, "x"), "", { n = 3, 1, nil, "x" } },
  { "Cc nil", Cc(nil), "", { n = 1 } },
  { "Carg", Carg(1) * Carg(2), "", { n = 2, "x", "y" }, 1 },
  -- tables
  { "Ct of elements", Ct(C(P(1)) ^ 0), { 1, 2, 3 }, { n = 1, { 1, 2, 3 } } },
  { "Ct of nothing", Ct(P(2)), "ab", { n = 1, {} } },
  { "Ct named group takes the first value", Ct(Cg(Cc(1, 2), "k") * Cc(3)), "", { n = 1, { 3, k = 1 } } },
  { "Ct named group with the whole match", Ct(Cg(P "ab", "k")), "ab", { n = 1, { k = "ab" } } },
  { "Ct anonymous group appends", Ct(Cg(Cc(1, 2)) * Cc(3)), "", { n = 1, { 1, 2, 3 } } },
  { "Ct over list elements", Ct((C(P(1)) + P(1)) ^ 0), { "a", {}, 3 }, { n = 1, { "a", {}, 3 } } },
  { "Ct named group with a number name", Ct(Cg(Cc(1), 5)), "", { n = 1, { ["5"] = 1 } } },
  -- an and-predicate keeps the captures of its pattern
  { "and-predicate keeps captures", #C(P "a") * P(1), "a", { n = 1, "a" } },
  { "and-predicate keeps list captures", #C(P(2)) * P(1), { 1, 2 }, { n = 1, { 1, 2 } } },
  { "negation drops captures", -C(P "b") * Cc "x", "a", { n = 1, "x" } },
  -- groups and back references
  { "named group outside Ct gives nothing", Cg(Cc(1), "k") * Cc "e", "", { n = 1, "e" } },
  { "no values: the position", Cg(Cc(1), "k") * P(1), "ab", { n = 1, 2 } },
  { "anonymous group gives its values", Cg(Cc(1, 2)), "", { n = 2, 1, 2 } },
  { "anonymous group with the whole match", Cg(P "ab"), "ab", { n = 1, "ab" } },
  { "back reference", Cg(C(P(1)), "k") * Cb "k", "ab", { n = 1, "a" } },
  { "back reference takes the latest group", Cg(C(P(1)), "k") * Cg(C(P(1)), "k") * Cb "k", "ab", { n = 1, "b" } },
  { "back reference to all values", Cg(Cc(1, 2), "k") * Cb "k", "", { n = 2, 1, 2 } },
  { "back reference on a list", Cg(C(P(1)), "k") * P(1) * Cb "k", { "a", "b" }, { n = 1, "a" } },
  { "back reference by a number name", Cg(C(P(1)), 1) * Cb(1), "a", { n = 1, "a" } },
  { "back reference by a number name on a list", Cg(C(P(1)), 2.0) * Cb(2), { "x" }, { n = 1, "x" } },
  { "number and string names are one name", Cg(C(P(1)), 3) * Cb "3" * Cg(C(P(1)), "4") * Cb(4), "ab",
    { n = 2, "a", "b" } },
  { "back reference skips nested groups", Cg(Cc "out", "k") * C(Cg(Cc "in", "k")) * Cb "k", "", { n = 2, "", "out" } },
  -- function, query and string replacements
  { "function of the whole match", P "ab" / string.upper, "ab", { n = 1, "AB" } },
  { "function of nested values", (C(P(1)) * C(P(1))) / concat, "xy", { n = 1, "xy" } },
  { "function returning nothing", P(1) / function() end * Cc "e", "x", { n = 1, "e" } },
  { "function returning several", P(1) / function()
    return 1, nil, 3
  end, "x", { n = 3, 1, nil, 3 } },
  { "function over a list element", P(1) / function(e)
    return e
  end, LIST, { n = 1, "a" } },
  { "function inside an element", L(P "a" * P(1) / string.upper) * P(1), { "ab", "z" }, { n = 1, "AB" } },
  { "query hit", C(P(1)) / { a = 1 }, "a", { n = 1, 1 } },
  { "query miss gives nothing", C(P(1)) / { a = 1 } * Cc "e", "b", { n = 1, "e" } },
  { "query of a list element", P(1) / { a = "A" }, { "a" }, { n = 1, "A" } },
  { "string capture", C(P "ab") / "%1-%0", "ab", { n = 1, "ab-ab" } },
  { "string capture of values", (C(P(1)) * Cc(5)) / "%2%1%%", "a", { n = 1, "5a%" } },
  { "string capture on a list", C(P(1)) / "<%1>", { "x" }, { n = 1, "<x>" } },
  { "string capture of a list value", (P(1) * Cc "v") / "%0%1", { "e" }, { n = 1, "ev" } },
  -- substitutions
  { "Cs on a string", Cs((P "x" / "y" + P(1)) ^ 0), "xax", { n = 1, "yay" } },
  { "Cs on a list builds a new list", Cs((P "x" / "y" + P(1)) ^ 0), { "x", "a", "x" }, { n = 1, { "y", "a", "y" } } },
  { "Cs keeps spans of captures without values", Cs((P "x" / {} + P(1)) ^ 0), "xax", { n = 1, "xax" } },
  { "Cs list keeps elements of captures without values", Cs((P "x" / {} + P(1)) ^ 0), { "x", 1 }, { n = 1, { "x", 1 } } },
  { "Cs of a complete list record", Cs(P(2)), { 1, 2, 3 }, { n = 1, { 1, 2 } } },
  { "Cs nested on a list", Cs(P(1) * Cs(P "b" / "B") * P(1)), { "a", "b", "c" }, { n = 1, { "a", "B", "c" } } },
  { "Cs with a string capture on a list", Cs((C(P "x") / "%1%1" + P(1)) ^ 0), { "x", "y" }, { n = 1, { "xx", "y" } } },
  { "Cs replacing by a table value on a list", Cs(P(1) / function()
    return nested
  end * P(1)), { 1, 2 }, { n = 1, { { "b" }, 2 } } },
  { "Cs inside a string element", L(Cs((P "a" / "A" + P(1)) ^ 0)), { "aba" }, { n = 1, "AbA" } },
  { "Cs with a number replacement", Cs(P "a" / function()
    return 5
  end), "a", { n = 1, "5" } },
  -- folds
  { "fold from the first value", Cf(C(P(1)) ^ 1, concat), "abc", { n = 1, "abc" } },
  { "fold over list elements", Cf(C(P(1)) ^ 1, function(a, b)
    return a + b
  end), { 1, 2, 3 }, { n = 1, 6 } },
  -- match-time captures
  { "Cmt keeps the position", Cmt(P "a", function(_, i)
    return i
  end) * P(1), "ab", { n = 1, 3 } },
  { "Cmt gives extra values", Cmt(C(P(1)), function(_, _, c)
    return true, c, c:upper()
  end), "a", { n = 2, "a", "A" } },
  { "Cmt on a list: list and count passed", Cmt(P(1), function(s, i)
    return i + 1, s == LIST, i
  end), LIST, { n = 2, true, 2 }, 2 },
  { "Cmt on a list: true keeps the position", P(1) * Cmt(P(0), function()
    return true
  end) * Cp(), LIST, { n = 1, 2 } },
  { "Cmt on a list: false fails", Cmt(P(0), function()
    return false
  end), LIST, { n = 1 } },
  { "Cmt on a list: 0 at the start", Cmt(P(0), function()
    return 0
  end) * Cp(), LIST, { n = 1, 1 } },
  { "Cmt on a list: a non-number at the start", Cmt(P(0), function()
    return "x"
  end) * Cp(), LIST, { n = 1, 1 } },
  { "Cmt inside an element sees the element", L(P "a" * Cmt(P(0), function(s, i)
    return i, s, i
  end)), { "ab" }, { n = 1 } },
  { "Cmt inside a string element gets the element", L(P "a" * Cmt(P(1), function(s, i)
    return i, s, i
  end)), { "ab" }, { n = 2, "ab", 3 } },
  { "function pattern", P(function(_, i)
    return i, "f"
  end), "x", { n = 1, "f" } },
  { "match-time value referenced twice", Ct(Cg(Cmt(P(1), function(_, i)
    return i, "v"
  end), "k") * Cb "k" * Cb "k"), "a", { n = 1, { "v", "v", k = "v" } } },
  { "nested match-time captures", Cmt(Cmt(C(P(1)), function(_, i, c)
    return i, c .. "!"
  end) * C(P(1)), function(_, i, a, b)
    return i, a .. b
  end), "xy", { n = 1, "x!y" } },
}

for _, c in ipairs(CASES) do
  H.values(H.pack(m.match(c[2], c[3], c[5] or 1, "x", "y")), c[4], c[1])
end

-- The nested table is returned itself, not copied.
H.ok(m.match(P(1) * C(L(P(1))), LIST) == nested, "element table returned itself")
-- A list substitution builds a new list.
H.ok(m.match(Cs(P(3)), LIST) ~= LIST, "substitution copies")

-- Cmt on a list: the function receives the list and the count of elements
-- already passed; returning count + 1 consumes one element.
do
  local seen
  local p = Cmt(P(0), function(s, i)
    seen = { s, i }
    return i + 1
  end)
  H.eq(m.match(P(1) * p, LIST), 3, "Cmt consumes one element")
  H.ok(seen[1] == LIST and seen[2] == 1, "Cmt arguments on a list")
end

-- A fold calls its function twice for three values, left to right.
do
  local calls = {}
  local r = m.match(Cf(C(P(1)) ^ 3, function(a, b)
    calls[#calls + 1] = a .. "+" .. b
    return a .. b
  end), "xyz")
  H.eq(r, "xyz", "fold result")
  H.eq(calls, { "x+y", "xy+z" }, "fold calls")
end

-- errors raised while producing values
local ERRORS = {
  { "no initial value for fold capture", Cf(P(1), concat), "a" },
  { "no initial value for fold capture", Cf(P(1) * Cg(Cc(1), "k"), concat), "a" },
  { "reference to absent argument #2", Carg(2), "", 1, "x" },
  { "back reference 'k' not found", Cb "k", "" },
  { "back reference '(a table)' not found", Cb {}, "" },
  { "back reference '7' not found", Cg(C(P(1)), 8) * Cb(7), "a" },
  { "back reference 'k' not found", C(Cg(Cc(1), "k")) * Cb "k" * P(-1) * Cb "j" + Cb "k", "" },
  { "invalid capture index (2)", C(P "ab") / "%2", "ab" },
  { "no values in capture index 1", (P(1) / {}) / "%1", "a" },
  { "invalid capture value (a table)", (P(1) / function()
    return {}
  end) / "%1", "a" },
  { "invalid replacement value (a table)", Cs(P(1) / function()
    return {}
  end), "a" },
  { "invalid replacement value (a boolean)", Cs(P(1) / function()
    return true
  end), "a" },
  -- a string capture over a list reads the element where each item starts
  { "invalid capture value (a table)", C(P(1)) / "%1", { {} } },
  { "invalid capture value (a number)", P(1) / "%0", { 1 } },
  -- a list substitution has no string to insert
  { "invalid capture value (a table)", Cs(P(1)) / "%1", { "a" } },
  { "can't mix different streams on substitution capture", Cs(L(P "a" / "b")), { "a" } },
  { "can't mix different streams on substitution capture", Cs(L(C(P(1)))), { { 1 } } },
  { "invalid position returned by match-time capture", Cmt(P(1), function()
    return 10
  end), "ab" },
  { "invalid position returned by match-time capture", Cmt(P(1), function()
    return 1
  end), "ab" },
  { "invalid position returned by match-time capture", Cmt(P(0), function()
    return "x"
  end), "ab" },
  { "invalid position returned by match-time capture", P(1) * Cmt(P(0), function()
    return 0
  end), { 1, 2 } },
  { "invalid position returned by match-time capture", Cmt(P(1), function()
    return 9
  end), { 1, 2 } },
  { "boom", P(1) / function()
    error("boom")
  end, "a" },
  { "boom", Cmt(P(1), function()
    error("boom")
  end), { 1 } },
}
for _, e in ipairs(ERRORS) do
  H.raises(function() return m.match(e[2], e[3], e[4], e[5]) end, e[1], e[1] .. " on " .. H.show(e[3]))
end

-- Captures survive a growth of the capture array past its first records.
do
  local n = 5000
  local t = m.match(Ct((C(P(1)) * Cp()) ^ 0), ("ab"):rep(n / 2))
  H.eq(#t, 2 * n, "many captures")
  H.eq(t[2 * n], n + 1, "last position")
  local list = {}
  for i = 1, n do
    list[i] = i
  end
  local r = m.match(Cs((P(1) / function(v)
    return v * 2
  end) ^ 0), list)
  H.eq(#r, n, "long list substitution")
  H.eq(r[n], 2 * n, "long list substitution value")
end

H.done()
