-- Matching over strings and lists: every instruction on both subject
-- kinds, descent into elements, initial positions and subject types.
local H = require "tests.lua.listlpeg.helpers"
local m = require "listlpeg"

local P, S, R, L, V, C = m.P, m.S, m.R, m.L, m.V, m.C

local function list(n)
  local t = {}
  for i = 1, n do
    t[i] = i
  end
  return t
end

-- { label, pattern, subject, init, the one value wanted }
local CASES = {
  -- the simplest patterns
  { "P(0) on {}", P(0), {}, nil, 1 },
  { "P(1) on {}", P(1), {}, nil, nil },
  { "P(true) on a list", P(true), { "x" }, nil, 1 },
  { "P(false) on a list", P(false), { "x" }, nil, nil },
  { "P(false) on a string", P(false), "", nil, nil },
  { "P'' on a list", P "", { "x" }, nil, 1 },
  { "Cc() consumes nothing", m.Cc() * P(1), "ab", nil, 2 },
  -- characters against elements
  { "P'ab' on a list", P "a" * P "b", { "a", "b", "c" }, nil, 3 },
  { "P'ab' on a string", P "a" * P "b", "abc", nil, 3 },
  { "char refuses a longer string", P "a", { "ab" }, nil, nil },
  { "char refuses a table", P "a", { { "a" } }, nil, nil },
  { "char refuses a number", P "1", { 1 }, nil, nil },
  { "set on elements", S "xyz" ^ 1, { "x", "z", "q" }, nil, 3 },
  { "set refuses an empty string", S "xyz", { "" }, nil, nil },
  { "range on elements", R "09" ^ 0 * P(-1), { "1", "2", "3" }, nil, 4 },
  { "span stops at a table", S "ab" ^ 0, { "a", "b", {}, "a" }, nil, 3 },
  { "empty set matches nothing", S "", { "a" }, nil, nil },
  { "R() matches nothing", R(), "a", nil, nil },
  -- any counts and their negations
  { "any 2 on three elements", P(2), { 1, 2, 3 }, nil, 3 },
  { "any counts any element", P(3), { {}, true, 1 }, nil, 4 },
  { "any 4 on three elements", P(4), { 1, 2, 3 }, nil, nil },
  { "P(-1) at the end of a list", P(-1), {}, nil, 1 },
  { "P(-1) before an element", P(-1), { 1 }, nil, nil },
  { "P(-2) on {1}", P(-2), { 1 }, nil, 1 },
  { "P(-2) on {1, 2}", P(-2), { 1, 2 }, nil, nil },
  { "-P(1) at the end of a list", -P(1), { 1 }, 2, 2 },
  { "P(300) on 300 bytes", P(300), ("x"):rep(300), nil, 301 },
  { "P(-300) on 299 elements", P(-300), list(299), nil, 1 },
  { "P(-300) on 300 elements", P(-300), list(300), nil, nil },
  { "P(-300) on 300 elements from 2", P(-300), list(300), 2, 2 },
  { "P(-300) on 300 bytes", P(-300), ("x"):rep(300), nil, nil },
  { "P(-300) on 299 bytes", P(-300), ("x"):rep(299), nil, 1 },
  { "P(1)^0 on a list", P(1) ^ 0, { 1, 2, 3 }, nil, 4 },
  { "P(1)^2 on one element", P(1) ^ 2, { 1 }, nil, nil },
  { "anyspan on a string", P "a" * P(1) ^ 0, "abc", nil, 4 },
  -- choices, predicates and differences on lists
  { "choice of any and char on a table element", P(1) + P "a", { {} }, nil, 2 },
  { "difference any - char on a table element", P(1) - P "a", { {} }, nil, 2 },
  { "difference refuses the excluded char", P(1) - P "a", { "a" }, nil, nil },
  { "and-predicate keeps the position", #P "a" * P(1), { "a" }, nil, 2 },
  { "and-predicate fails at the end", #P(1), {}, nil, nil },
  { "negation on a list", -P "a" * P(1), { "b" }, nil, 2 },
  { "repetition at most 2", P "a" ^ -2, "aaa", nil, 3 },
  { "repetition at most 2 on a list", P "a" ^ -2, { "a", "a", "a" }, nil, 3 },
  { "non-headfail repetition at most 1", (P "a" * P "b") ^ -1 * P "a", { "a", "b", "a" }, nil, 4 },
  -- descent into elements
  { "L enters a string element", L(P "a" * P(1)), { "ab" }, nil, 2 },
  { "L needs the element exhausted", L(P "a" * P(1)), { "abc" }, nil, nil },
  { "L(P(1)) on a nested list", L(P(1)), { { "a" } }, nil, 2 },
  { "L(P(1)) refuses two nested elements", L(P(1)), { { "a", "b" } }, nil, nil },
  { "L refuses a number element", L(P(1)), { 5 }, nil, nil },
  { "L fails past the end", L(P(0)), {}, nil, nil },
  { "L on a string subject", L(P(1)), "a", nil, nil },
  { "L'ab' matches the string element", L "ab", { "ab" }, nil, 2 },
  { "L'ab' refuses a nested list", L "ab", { { "ab" } }, nil, nil },
  { "L'ab' never matches a string subject", L "ab", "ab", nil, nil },
  { "L'' matches the empty string element", L(P ""), { "" }, nil, 2 },
  { "L'' refuses a non-empty string", L(P ""), { "a" }, nil, nil },
  { "string test refuses numbers", L "1", { 1 }, nil, nil },
  { "L of an optional char enters the element", L(P "c" ^ -1), { "" }, nil, 2 },
  { "L of an optional char on its char", L(P "c" ^ -1), { "c" }, nil, 2 },
  { "L of an optional char is no string test", L(P "c" ^ -1), { "cc" }, nil, nil },
  { "nested descent", L(P "a" * L(L(R "bb") * P "c")), { { "a", { { "b" }, "c" } } }, nil, 2 },
  { "nested descent into a string", L(L(P "xy")), { { "xy" } }, nil, 2 },
  { "element choice: second alternative", L(P "a" * P(1)) + L(P "a" * P(2)), { { "a", "b", "c" } }, nil, 2 },
  { "element choice: first alternative", L(P "a" * P(1)) + L(P "a" * P(2)), { { "a", "b" } }, nil, 2 },
  { "element choice: neither", L(P "a" * P(1)) + L(P "b"), { { "a" } }, nil, nil },
  { "string union", L "a" + L "ab", { "ab" }, nil, 2 },
  { "element loop", L(P "x" * P(1)) ^ 0, { { "x", 1 }, { "x", 2 }, "xy", { "y" } }, nil, 4 },
  { "element loop of one at least", L(P "x") ^ 1, { "y" }, nil, nil },
  { "element loop stops at a number", L(P(1)) ^ 0, { "a", { 1 }, 3, "b" }, nil, 3 },
  { "element loop to the end", L(P(1)) ^ 0 * P(-1), { "a", "b", "c" }, nil, 4 },
  { "element loop with a minimum", L(P(1)) ^ 2, { "a", "b", "cc" }, nil, 3 },
  { "element loop backtracks past its last element", L(P "a") ^ 0 * L(P "a" * P "b"), { "a", "ab" }, nil, 3 },
  -- two element patterns in sequence begin with open and end with close
  -- without being one element pattern
  { "sequence of elements is not one element", (L(R "aa") * L(R "bb")) ^ 0, { "a", "b", "a", "b", "b" }, nil, 5 },
  { "sequence of elements, nested lists", (L(R "aa") * L(P(1))) ^ 1, { "a", { 1 }, "a", { 2 }, { 3 } }, nil, 5 },
  { "choice of element sequences", L(R "aa") * L(R "xx") + L(R "aa") * L(R "yy"), { "a", "y" }, nil, 3 },
  { "choice of element sequences, first", L(R "aa") * L(R "xx") + L(R "aa") * L(R "yy"), { "a", "x" }, nil, 3 },
  { "element sequence repeated at most once", (L(R "aa") * L(R "bb")) ^ -1, { "a", "b" }, nil, 3 },
  { "function capture over an element sequence", (L(R "aa") * L(R "bb")) / function() end * P(-1), { "a", "b" }, nil, 3 },
  { "notany ends an element", L(P "a" * -P(1)), { "a" }, nil, 2 },
  { "span function on a string", m.span "ab", "abbac", nil, 5 },
  { "span function stops at a zero byte", m.span "a\0b", "ab", nil, 2 },
  { "span function fails on a list", m.span "ab", { "a" }, nil, nil },
  { "span function inside a string element", L(m.span "ab"), { "abab" }, nil, 2 },
  -- grammars
  { "grammar over a list", P { "S", S = P "a" * V "S" + P "b" }, { "a", "a", "b" }, nil, 4 },
  { "grammar with a numbered initial rule", P { P "a" * V(1) + P "b" }, "aab", nil, 4 },
  { "grammar descending recursively", P { "T", T = L(P "n" * V "T" ^ 0) }, { { "n", { "n" }, { "n", { "n" } } } }, nil, 2 },
  { "grammar with tail calls", P { "A", A = P "a" * V "B", B = P "b" * V "A" + P(-1) }, "aba", nil, 4 },
  { "grammar failing", P { "A", A = P "a" * V "A" }, "aaa", nil, nil },
  -- initial positions
  { "init -1 on a list", P(1), { 1, 2, 3 }, -1, 4 },
  { "init 10 on a list", P(1), { 1, 2, 3 }, 10, nil },
  { "init 10 on a list, empty pattern", P(0), { 1, 2, 3 }, 10, 4 },
  { "init 0 on a list is the end", P(-1), { 1, 2, 3 }, 0, 4 },
  { "init -5 on a list is the start", P(3), { 1, 2, 3 }, -5, 4 },
  { "init 2 on a list", P "b", { "a", "b" }, 2, 3 },
  { "init -1 on a string", P(1), "abc", -1, 4 },
  { "init 0 on a string is the end", P(0), "abc", 0, 4 },
  { "init -10 on a string", P "a", "abc", -10, 2 },
  { "init 10 on a string", P(0), "abc", 10, 4 },
  { "fractional init", P(0), "abc", 2.7, 2 },
}

for _, c in ipairs(CASES) do
  H.values(H.pack(m.match(c[2], c[3], c[4])), { n = 1, c[5] }, c[1])
end

-- Loops and alternatives of p1 - p2 that the machine runs in one step
-- (with no backtrack entry, or with the loop inside one instruction) match
-- as lpeg does, on strings and on lists of characters.
do
  local lpeg = require "lpeg"
  local BUILD = {
    function(M) return (1 - M.S "()") ^ 0 end,
    function(M) return (1 - M.P "x") ^ 0 * M.Cp() end,
    function(M) return (1 - M.P "ab") ^ 0 * M.Cp() end,
    function(M) return (1 - M.P "needle") ^ 0 * M.C(M.P "needle") end,
    function(M) return (2 - M.P "x") ^ 0 * M.Cp() end,
    function(M) return (M.P(1) - M.P "x") ^ 1 * M.Cp() end,
    function(M) return M.Cs((1 - M.P '"' + M.P '""' / '"') ^ 0) end,
    function(M) return M.Cs((M.P(1) - M.S "xy" + M.P "xy" / "Z") ^ 0) end,
    function(M) return (1 - M.S "ab" + M.P "a" * M.P "b") ^ 0 * M.Cp() end,
    function(M) return (M.P(2) - M.P "q" + M.P(1)) ^ 0 * M.Cp() end,
    function(M) return (-M.P "a" * 1) ^ 0 * M.Cp() end,
    function(M) return (1 - M.S "x") ^ -3 * M.Cp() end,
    function(M) return (M.C(1 - M.S "x") + M.P "x") ^ 0 end,
    function(M) return M.P { M.P "(" * ((1 - M.S "()") + M.V(1)) ^ 0 * M.P ")" } end,
    function(M) return M.P { "A", A = (M.V "B" + M.P "c") ^ 0 * M.Cp(), B = M.P "b" * M.P "x" } end,
    function(M) return M.P { "A", A = M.V "B" * M.V "A" + M.P(-1), B = M.S "ab" * M.P(1) } end,
  }
  local SUBJECTS = { "", "a", "x", "ab", "abc", "()", "(a(b)c)", "(()", "aaxbb", "needle", "abneedlecd",
    "needl", "xyxyab", '"a""b"', '""', "bxcbxcq", "bc", "qqxq", "abab" .. ("ab"):rep(40),
    "(" .. ("ab()"):rep(30) .. ")" }
  local chars = require("tests.lua.listlpeg.fuzz").chars
  local function joined(v)
    if type(v) ~= "table" then
      return v
    end
    local t = {}
    for i, x in ipairs(v) do
      t[i] = joined(x)
    end
    return table.concat(t)
  end
  for i, build in ipairs(BUILD) do
    local pl, pm = build(lpeg), build(m)
    for _, s in ipairs(SUBJECTS) do
      for _, init in ipairs { 1, 2, -2 } do
        local label = string.format("loop case %d on %q from %d", i, s, init)
        local want = { lpeg.match(pl, s, init) }
        local got = { m.match(pm, s, init) }
        H.eq(got, want, label)
        -- filled from the end, a list keeps its elements in the hash part
        local backwards = {}
        for k = #s, 1, -1 do
          backwards[k] = s:sub(k, k)
        end
        for _, subject in ipairs { chars(s), backwards } do
          local fromlist = { m.match(pm, subject, init) }
          for k, v in pairs(fromlist) do
            fromlist[k] = joined(v)
          end
          H.eq(fromlist, want, label .. " as a list")
        end
      end
    end
  end
end

-- method call form and converted patterns
H.eq(P "a":match "a", 2, "method call")
H.eq(m.match("ab", { "a", "b" }), 3, "string converted to a pattern")
H.eq(m.match(2, "abc"), 3, "number converted to a pattern")

-- subject types
for _, subject in ipairs { 1, true, false, print } do
  H.raises(function() return m.match(P(0), subject) end, "subject type not supported", "subject " .. tostring(subject))
end
H.raises(function() return m.match(P(0)) end, "subject type not supported", "missing subject")

-- A list is read by raw access: a proxy with __index is empty.
local proxy = setmetatable({}, { __index = function()
  return "a"
end, __len = function()
  return 3
end })
H.eq(m.match(P "a", proxy), nil, "elements are read raw")
H.eq(m.match(P(0) * P(-1), proxy), 1, "length is the raw length")

H.done()
