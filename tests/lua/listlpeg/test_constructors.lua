-- The module interface, conversion of values into patterns, and the errors
-- of constructors, operators and grammars.
local H = require "tests.lua.listlpeg.helpers"
local m = require "listlpeg"
local lpeg = require "lpeg"

local P, S, R, L, V, C = m.P, m.S, m.R, m.L, m.V, m.C

H.eq(m.version(), "0.9", "version")
H.eq(m.type(P "a"), "pattern", "type of a pattern")
for _, v in ipairs { lpeg.P "a", "a", 1, {}, io.stdout } do
  H.eq(m.type(v), nil, "type of " .. tostring(v))
end
H.eq(m.type(), nil, "type of nothing")
H.ok(P "a".match == m.match, "patterns index the module table")
H.ok(getmetatable(P "a") == debug.getregistry().listpattern, "shared metatable in the registry")
H.ok(listlpeg == m, "global module table")

-- The module functions, in their registration order, are all there.
for _, name in ipairs { "match", "print", "locale", "C", "Cf", "Cc", "Cg", "Cp", "Cb", "Carg", "Cmt", "Cs",
  "Ct", "P", "R", "S", "V", "L", "span", "type", "version" } do
  H.eq(type(m[name]), "function", "module function " .. name)
end

-- Conversions keep patterns and refuse foreign values.
do
  local p = P "x"
  H.ok(P(p) == p, "P of a pattern is the pattern")
  H.raises(function() return m.P(lpeg.P "a") end, "listpattern expected", "lpeg pattern")
  H.raises(function()
    return P "a" * lpeg.P "b"
  end, "listpattern expected", "lpeg pattern in an operator")
  H.raises(function() return m.P(nil) end, "listpattern expected", "nil")
  H.raises(function() return m.P(coroutine.create(function() end)) end, "listpattern expected", "thread")
  H.raises(function() return m.P() end, "bad argument #1", "no argument")
  H.raises(function() return m.C(io.stdout) end, "listpattern expected", "C of userdata")
end

-- Errors of the constructors.
local ERRORS = {
  { "range must have two characters", m.R, "abc" },
  { "range must have two characters", m.R, "az", "" },
  { "non-nil value expected", m.V },
  { "non-nil value expected", m.V, nil },
  { "invalid argument index", m.Carg, 0 },
  { "invalid argument index", m.Carg, 32768 },
  { "invalid argument index", m.Carg, -1 },
  { "invalid replacement value", function()
    return P "a" / 1
  end },
  { "invalid replacement value", function()
    return P "a" / true
  end },
  { "bad argument #2", m.Cf, P "a", "f" },
  { "bad argument #2", m.Cmt, P "a", {} },
  { "bad argument #2", m.Cg, P "a", {} },
  { "bad argument #1", m.locale, 1 },
  { "bad argument #2", function()
    return P "a" ^ "x"
  end },
  { "pattern too big", m.P, 32756 * 255 + 1 },
  { "pattern too big", m.P, -1e300 },
  { "pattern too big", m.P, 1 / 0 },
  { "pattern too big", m.P, ("a"):rep(32756) },
  { "pattern too big", function()
    return P "ab" ^ 20000
  end },
  { "pattern too big", function()
    return P "ab" ^ -20000
  end },
  { "pattern too big", m.span, ("a"):rep(300000) },
  { "loop body may accept empty string", function()
    return P "" ^ 0
  end },
  { "loop body may accept empty string", function()
    return (P "a" ^ 0) ^ 1
  end },
  { "loop body may accept empty string", function()
    return (#P "a") ^ 0
  end },
  { "loop body may accept empty string", function()
    return L(P "a" ^ 0) ^ 0 * (P(-1) ^ 0)
  end },
  { "grammar too large", m.P, { "a", a = P(("x"):rep(20000)), b = P(("y"):rep(20000)) } },
  { "empty grammar", m.P, {} },
  { "empty grammar", m.P, { "S" } },
  { "invalid field in grammar", m.P, { "S", S = "a" } },
  { "invalid field in grammar", m.P, { "S", S = P "a", T = {} } },
  { "invalid field in grammar", m.P, { "S", S = lpeg.P "a" } },
  { "rule 'S' is left recursive", m.P, { "S", S = V "S" * P "a" } },
  { "rule 'A' is left recursive", m.P, { "A", A = P "a" ^ -1 * V "B", B = V "A" } },
  { "rule 'T' is not defined in given grammar", m.P, { "S", S = V "T" } },
  { "rule <a table> is not defined in given grammar", m.P, { "S", S = P "a" * V {} } },
  { "initial rule not defined in given grammar", m.P, { "X", S = P "a" } },
  { "possible infinite loop in rule 'S'", m.P, { "S", S = V "x" ^ 0, x = P "a" ^ -1 } },
  { "possible infinite loop in rule 'S'", m.P, { "S", S = L(V "x") ^ 0 * V "y" ^ 0, x = P "a", y = P "" } },
  { "rule '1' is left recursive", m.P, { V(1) * P "a" } },
  { "possible infinite loop in rule 'S'", m.P, { "S", S = L(V "x" ^ 0) ^ 0, x = P "" } },
}
for _, e in ipairs(ERRORS) do
  H.raises(function() return e[2](unpack(e, 3)) end, e[1], e[1])
end

-- Left recursion through a head that may match empty only on some
-- subjects: after a check succeeds and the position comes back (a failure,
-- a predicate), the call is still where the rule started.
do
  local FORMS = [[
    local m = ...
    local P, V = m.P, m.V
    local heads = {
      ["-1"] = P(-1), ["-P'a'"] = -P "a", ["#P'a'"] = #P "a", ["P'a'^-1"] = P "a" ^ -1, ["P(true)"] = P(true),
      ["-P(-1)"] = -P(-1), ["#P(1)"] = #P(1), ["Cc(1)"] = m.Cc(1), ["P'a'"] = P "a", ["P'ab'+P'c'"] = P "ab" + P "c",
      ["P'a'^0"] = P "a" ^ 0, ["-(P'a'*P'b')"] = -(P "a" * P "b"), ["Cp()"] = m.Cp(), ["C(P'a'^-1)"] = m.C(P "a" ^ -1),
      ["P(-2)"] = P(-2), ["#(P'a'*P'b')"] = #(P "a" * P "b"), ["P'a'+P'b'"] = P "a" + P "b",
    }
    local shapes = {
      ["h + V(1)"] = function(h) return { h + V(1) } end,
      ["h * V(1)"] = function(h) return { h * V(1) } end,
      ["h * V(1) + 'x'"] = function(h) return { h * V(1) + "x" } end,
      ["'x' + h * V(1)"] = function(h) return { P "x" + h * V(1) } end,
      ["h * 'y' + V(1)"] = function(h) return { h * "y" + V(1) } end,
      ["A = h + V'B', B = 'yz' + V'A'"] = function(h) return { "A", A = h + V "B", B = P "yz" + V "A" } end,
      ["A = V'N' * V'A' + 'x', N = h"] = function(h) return { "A", A = V "N" * V "A" + "x", N = h } end,
      ["-(h) * V(1) + 'x'"] = function(h) return { -h * V(1) + "x" } end,
      ["#(h) * V(1) + 'x'"] = function(h) return { #h * V(1) + "x" } end,
      ["S = (h * V'T')^-1 * 'x', T = V'S'"] = function(h) return { "S", S = (h * V "T") ^ -1 * "x", T = V "S" } end,
    }
    return heads, shapes
  ]]
  local mh, ms = assert(loadstring(FORMS))(m)
  local lh, ls = assert(loadstring(FORMS))(lpeg)
  -- -P(true) is P(false) here, so that alternative never reaches the call
  local simplified = { ["P(true)|-(h) * V(1) + 'x'"] = true }
  local refused = 0
  for hn, h in pairs(mh) do
    for sn, shape in pairs(ms) do
      local label = hn .. "|" .. sn
      local ok, msg = pcall(m.P, shape(h))
      local lok = pcall(lpeg.P, ls[sn](lh[hn]))
      if not ok then
        refused = refused + 1
        H.ok(msg:find("is left recursive", 1, true), label .. ": " .. tostring(msg))
      end
      if not simplified[label] then H.eq(ok, lok, label .. " refused as by lpeg") end
    end
  end
  H.ok(refused > 50, "most of the forms are left recursive")
  -- Every form accepted matches in bounded time (a left-recursive tail
  -- call would spin in place).
  local out = H.output("local FORMS = " .. string.format("%q", FORMS) .. [[
    local m = require "listlpeg"
    local heads, shapes = assert(loadstring(FORMS))(m)
    local n = 0
    for _, h in pairs(heads) do
      for _, shape in pairs(shapes) do
        local ok, g = pcall(m.P, shape(h))
        if ok then
          for _, s in ipairs { "", "a", "b", "ab", "x", "y", "yz", "ax", "aab", "abx" } do
            pcall(m.match, g, s)
            n = n + 1
          end
        end
      end
    end
    print("matched " .. n)
  ]], 60)
  H.ok(out:find("^matched %d+\n$"), "accepted forms all match: " .. out)
  H.raises(function() return m.P({ -1 + V(1) }) end, "rule '1' is left recursive", "issue example -1")
  H.raises(function() return m.P({ -P "a" + V(1) }) end, "rule '1' is left recursive", "issue example -P'a'")
  H.raises(function() return m.P({ #P "a" + V(1) }) end, "rule '1' is left recursive", "issue example #P'a'")
  H.raises(function() return m.P({ "S", S = -V "T" * V "S" + "a", T = P "b" }) end, "rule 'S' is left recursive", "through a not-predicate call")
  -- what stays accepted
  H.eq(P { #P "a" * P "a" * V(1) + "b" }:match "aab", 4, "a call after a consuming predicate")
  H.eq(P { (P "a" + P "b") * V(1) + "c" }:match "abc", 4, "a call after a choice that consumes")
  H.eq(P { "S", S = -V "T" * P "a" * V "S" + "", T = P "b" }:match "aab", 3, "a not-predicate call, then a check")
  H.eq(P { P { -P "q" * P "w" + P "e" } * V(1) + "x" }:match "wex", 4, "a nested grammar that consumes")
end

-- Limits of a pattern: 32755 slots before the end.
H.eq(m.match(P(("a"):rep(32755)), ("a"):rep(32755)), 32756, "largest pattern")
H.eq(m.match(P(255 * 32755), ("b"):rep(255 * 32755)), 255 * 32755 + 1, "largest any run")
H.eq(m.match(P(-(255 * 32752)), ""), 1, "largest negative count")
H.raises(function() return m.P(("a"):rep(32756)) end, "pattern too big", "one slot more")

-- What compiles, and what it matches.
H.eq(P { "S", S = P "a" * V "S" + P "b" }:match "aab", 4, "right recursion")
H.eq(P { P "a" * V(1) + P "b" }:match "ab", 3, "rule key 1 is the initial rule")
H.eq(((#P "a" * P "a") ^ 0):match "aab", 3, "predicate in a loop body")
H.eq(P { "S", S = V "x" ^ 0, x = P "a" }:match "aaa", 4, "loop over a consuming call")
H.eq(P { "S", S = (V "x" * P "b") ^ 0, x = P "a" ^ -1 }:match "abbab", 6, "loop whose call may be empty")
H.eq(P { "S", S = L(V "x") ^ 0, x = P "a" * P(1) }:match { "ab", "ac", "d" }, 3, "element loop with a call")
H.eq(P { "S", S = L(V "x") ^ 0, x = P "" }:match { "", {}, "a" }, 3, "element loop over a call that may be empty")
H.eq(P { [1] = "S", S = P "x" }:match "x", 2, "initial rule given at key 1")
H.eq(P { 2, [2] = P "y" }:match "y", 2, "numeric initial rule name")
H.raises(function() return m.match(V "x", "a") end, "reference to rule 'x' outside a grammar", "open call at match time")
H.raises(function() return m.match(P "a" * V(true), "a") end, "reference to rule <a boolean> outside a grammar", "open call with a boolean name")

-- Operators keep their operands.
do
  local a, b = P "a", P "b"
  local before = m.match(a, "a")
  local _ = a * b, a + b, a - b, -a, #a, a ^ 2, C(a), a / "x"
  H.eq(m.match(a, "a"), before, "operands are not modified")
end

-- Simplifications of the algebra: both sides print the same program.
local SAME = {
  { "P(false) + P'a'", "P'a'" },
  { "P'a' + P(false)", "P'a'" },
  { "P(true) + P'a'", "P(true)" },
  { "P(true) * P'a'", "P'a'" },
  { "P'a' * P(false)", "P(false)" },
  { "S'a'", "P'a'" },
  { "-P''", "P(false)" },
  { "-P(false)", "P(true)" },
  { "#P(false)", "P(false)" },
  { "P(3) * P(4)", "P(7)" },
  { "P(200) * P(100)", "P(300)" },
  { "S'ab' + S'cd'", "R'ad'" },
  { "S'abc' - S'b'", "S'ac'" },
  { "R('az', '09')", "R'09' + R'az'" },
}
do
  local code = { "local m = require 'listlpeg' local P, S, R = m.P, m.S, m.R\n" }
  for i, c in ipairs(SAME) do
    for j = 2, 3 do
      code[#code + 1] = string.format("io.write('@@%d\\n') io.flush() m.print(%s)\n", 2 * i + j - 3, c[j - 1])
    end
  end
  code[#code + 1] = "io.write('@@0\\n')\n"
  local got = {}
  for i, body in H.output(table.concat(code)):gmatch("@@(%d+)\n(.-)%f[@]") do
    got[tonumber(i)] = body
  end
  for i, c in ipairs(SAME) do
    H.ok(got[2 * i - 1] ~= nil, c[1] .. " printed")
    H.eq(got[2 * i - 1], got[2 * i], c[1] .. " is " .. c[2])
  end
end

-- locale gives the character classes as sets.
do
  local t = m.locale()
  for _, name in ipairs { "alnum", "alpha", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper",
    "xdigit" } do
    H.eq(m.type(t[name]), "pattern", "locale." .. name)
  end
  H.eq(m.match(t.digit ^ 1, "123a"), 4, "digits")
  H.eq(m.match(t.space, { " " }), 2, "space element")
  H.eq(m.match(t.alpha, "1"), nil, "alpha refuses a digit")
  local mine = {}
  H.ok(m.locale(mine) == mine and mine.upper ~= nil, "locale fills a given table")
  H.ok(m.locale(nil).lower ~= nil, "locale of nil")
end

-- Match-time functions. A loop whose body may accept without consuming,
-- through a match-time capture (or a function as a pattern) over a pattern
-- that matches empty, is refused as LPeg refuses it; a function that
-- raises raises out of the match, also when what follows it must fail.
do
  local function pos(_, i) return i end
  local function boom() error("cb", 0) end
  local FORMS = {
    -- { label, builder over a module, the listlpeg message or nil when accepted }
    { "Cmt(P(true), f)^1", function(M) return M.Cmt(M.P(true), pos) ^ 1 end, "loop body may accept empty string" },
    { "Cmt(P(true), f)^0", function(M) return M.Cmt(M.P(true), pos) ^ 0 end, "loop body may accept empty string" },
    { "P(f)^0", function(M) return M.P(pos) ^ 0 end, "loop body may accept empty string" },
    { "('a' + Cmt(P(true), f))^0", function(M) return (M.P "a" + M.Cmt(M.P(true), pos)) ^ 0 end, "loop body may accept empty string" },
    { "Cmt(-P'a', f)^0", function(M) return M.Cmt(-M.P "a", pos) ^ 0 end, "loop body may accept empty string" },
    { "Cmt(P(1), f)^0", function(M) return M.Cmt(M.P(1), pos) ^ 0 end },
    { "(P(f) * P(false) + 'a')^0", function(M) return (M.P(pos) * M.P(false) + "a") ^ 0 end },
    { "S = Cmt(P(true), f) * V'S'", function(M) return M.P { "S", S = M.Cmt(M.P(true), pos) * M.V "S" } end,
      "rule 'S' is left recursive" },
    { "S = V'T'^0, T = Cmt(P(true), f)", function(M) return M.P { "S", S = M.V "T" ^ 0, T = M.Cmt(M.P(true), pos) } end,
      "possible infinite loop in rule 'S'" },
    { "S = (Cmt(P(true), f) * V'T')^0, T = 'a'", function(M)
      return M.P { "S", S = (M.Cmt(M.P(true), pos) * M.V "T") ^ 0, T = M.P "a" }
    end },
  }
  H.cases("match-time functions in loops", FORMS, function(c)
    local ok, err = pcall(c[2], m)
    local lok = pcall(c[2], lpeg)
    H.eq(ok, lok, "accepted as by lpeg")
    if c[3] then
      H.ok(not ok and tostring(err):find(c[3], 1, true), "message: " .. tostring(err))
    end
  end)
  H.cases("an error in a match-time function is raised", {
    { "before a failure", function(M) return M.Cmt(M.P(1), boom) * M.P(false) end },
    { "in a choice before a failure", function(M) return (M.Cmt(M.P(1), boom) + "a") * M.P(false) end },
    { "in a rule before a failure", function(M) return M.P { "S", S = M.Cmt(M.P(1), boom) * M.P(false) } end },
    { "a function as a pattern before a failure", function(M) return M.P(boom) * M.P(false) end },
    { "over a list", function(M) return M.Cmt(M.P(1), boom) * M.P(false) end, { "a" } },
  }, function(c)
    for _, M in ipairs { m, lpeg } do
      local subject = c[3] or "a"
      if M == m or type(subject) == "string" then
        local ok, err = pcall(M.match, c[2](M), subject)
        H.eq(ok, false, "raised")
        H.eq(err, "cb", "the function's own error")
      end
    end
  end)
end

H.done()
