-- Limits and robustness: the backtrack stack, deep recursion and nesting,
-- long subjects, huge counts, re-entrant matches, errors from capture
-- functions and match-time functions that change the subject.
local H = require "tests.lua.listlpeg.helpers"
local m = require "listlpeg"

local P, S, L, V, C, Cc, Cp, Ct, Cmt, Cs = m.P, m.S, m.L, m.V, m.C, m.Cc, m.Cp, m.Ct, m.Cmt, m.Cs

-- One call frame per level: S = 'a' T | 'c', T = S 'b' (disjoint first
-- characters need no choice entry). With the base entry and the initial
-- call, k levels keep k + 2 entries pending.
do
  local g = P { "S", S = P "a" * V "T" + P "c", T = V "S" * P "b" }
  local function subject(k)
    return ("a"):rep(k) .. "c" .. ("b"):rep(k)
  end
  H.eq(g:match(subject(398)), 2 * 398 + 2, "399 entries above the base entry")
  H.raises(function() return m.match(g, subject(399)) end, "too many pending calls/choices", "400 entries above the base entry")
  -- the same grammar still works after the error
  H.eq(g:match(subject(3)), 8, "after the overflow")
  -- element frames count too: a choice, an element frame and a call per
  -- level
  local nest = P { "N", N = L(V "N") + P "x" }
  local deep = "x"
  for _ = 1, 450 do
    deep = { deep }
  end
  H.raises(function() return m.match(nest, { deep }) end, "too many pending calls/choices", "deep nested lists")
  local shallow = "x"
  for _ = 1, 130 do
    shallow = { shallow }
  end
  H.eq(m.match(nest, { shallow }), 2, "nested lists within the limit")
  -- with the stack full, an element that cannot be entered is a plain
  -- failure; one that can needs a frame
  local elem = P { "S", S = P "a" * V "T" + P "c" * L(P(1)), T = V "S" * P "b" }
  local function tokens(k, last)
    local t = {}
    for i = 1, k do
      t[i] = "a"
    end
    t[k + 1] = "c"
    t[k + 2] = last
    for i = 1, k do
      t[k + 2 + i] = "b"
    end
    return t
  end
  H.eq(m.match(elem, tokens(397, "x")), 2 * 397 + 3, "element entered within the limit")
  H.eq(m.match(elem, tokens(398, 5)), nil, "element not entered at the limit")
  H.raises(function() return m.match(elem, tokens(398, "x")) end, "too many pending calls/choices", "element entered beyond the limit")
end

-- setmaxstack moves the limit of the backtrack stack (base entry included)
-- either way; 400 stays the default.
do
  local g = P { "S", S = P "a" * V "T" + P "c", T = V "S" * P "b" }
  local function subject(k)
    return ("a"):rep(k) .. "c" .. ("b"):rep(k)
  end
  H.eq(m.setmaxstack(10000), 400, "setmaxstack answers the limit it replaces")
  H.eq(g:match(subject(9998)), 2 * 9998 + 2, "deep recursion within a raised limit")
  H.raises(function() return m.match(g, subject(9999)) end, "too many pending calls/choices", "beyond the raised limit")
  -- each nested match has its own stack; the outer one has grown already
  local inner = Cmt(P "c", function()
    return g:match(subject(5000)) == 10002
  end)
  local outer = P { "S", S = P "a" * V "S" * P "b" + inner }
  H.eq(outer:match(subject(3000)), 6002, "a nested deep match inside a deep match")
  local nest = P { "N", N = L(V "N") + P "x" }
  local deep = "x"
  for _ = 1, 2000 do
    deep = { deep }
  end
  H.ok(m.match(C(nest), { deep }) == deep, "deeply nested lists")
  m.setmaxstack(10)
  H.eq(g:match(subject(8)), 18, "within a lowered limit")
  H.raises(function() return m.match(g, subject(9)) end, "too many pending calls/choices", "beyond a lowered limit")
  m.setmaxstack(1)
  H.eq(m.match(P "a" * P "b", "ab"), 3, "no pending entry needed")
  H.raises(function() return m.match(P "ab" + P "ac", "ac") end, "too many pending calls/choices", "a choice needs an entry")
  m.setmaxstack(400.9)
  H.eq(g:match(subject(398)), 2 * 398 + 2, "back at 400")
  H.raises(function() return m.match(g, subject(399)) end, "too many pending calls/choices", "400 again")
  for _, bad in ipairs { 0, -1, 2 ^ 31 } do
    H.raises(function() return m.setmaxstack(bad) end, "out of range", "setmaxstack(" .. bad .. ")")
  end
  H.raises(function() return m.setmaxstack("x") end, "number expected", "setmaxstack of a string")
  H.raises(function() return m.setmaxstack() end, "number expected", "setmaxstack of nothing")
  H.eq(g:match(subject(398)), 2 * 398 + 2, "a refused limit leaves the old one")
end

-- Loops keep no entries per iteration: long subjects and lists.
do
  local n = 200000
  local text = ("ab"):rep(n)
  H.eq(m.match((P "a" * P "b") ^ 0, text), 2 * n + 1, "long string loop")
  local list = {}
  for i = 1, n do
    list[i] = i % 2 == 0 and "a" or { "b" }
  end
  H.eq(m.match((P "a" + L(m.R "bb")) ^ 0, list), n + 1, "long list loop")
  H.eq(m.match(L(P(1)) ^ 0, { unpack(list, 1, 1000) }), 1001, "element loop over strings and lists")
  H.eq(m.match(L(P "x" * V "y") ^ 0, {}), 1, "element loop over nothing")
  local tokens = {}
  for i = 1, 2000 do
    tokens[i] = i % 2 == 0 and "xa" or { "x", i }
  end
  local calls = P { "S", S = L(P "x" * V "y") ^ 0, y = P(1) }
  H.eq(m.match(calls, tokens), 2001, "element loop with calls keeps no entry per element")
  local grammar = P { "S", S = (L(V "S") + P(1)) ^ 0 }
  H.eq(m.match(grammar, list), n + 1, "grammar loop over a long list")
  H.eq(#m.match(Ct(C(P(1)) ^ 0), list), n, "many captures on a list")
end

-- Huge counts.
do
  H.eq(m.match(P "a" ^ -30000, ("a"):rep(40000)), 30001, "at most 30000")
  H.eq(m.match(P(1) ^ 30000, ("a"):rep(30000)), 30001, "at least 30000")
  H.eq(m.match(P(1) ^ 30000, ("a"):rep(29999)), nil, "at least 30000, one short")
  H.eq(m.match(P(-5000000), ("a"):rep(100)), 1, "negative count beyond the subject")
  H.raises(function()
    return P "ab" ^ 1e12
  end, "pattern too big", "count too big")
  H.raises(function()
    return P "ab" ^ -1e12
  end, "pattern too big", "negative count too big")
end

-- More values than the Lua stack can hold raise an error.
do
  H.raises(function() return m.match((P(1) * Cc(1)) ^ 0, ("x"):rep(40000)) end, "too many captures", "too many result values")
  H.raises(function() return m.match((C(P(1)) ^ 0) / print, ("x"):rep(40000)) end, "too many captures", "too many values for a function")
  H.eq(#m.match(Ct((P(1) * Cc(1)) ^ 0), ("x"):rep(40000)), 40000, "the same values in a table")
end

-- Deeply nested captures: values or a clean error, never a crash.
do
  local p = P "x"
  for _ = 1, 2000 do
    p = C(p)
  end
  local r = { m.match(p, "x") }
  H.eq(#r, 2000, "2000 nested captures")
  local q = P "x"
  for _ = 1, 6000 do
    q = Ct(q)
  end
  local ok, v = pcall(m.match, q, "x")
  H.ok(not ok or type(v) == "table", "6000 nested tables")
end

-- Re-entrant matches from a match-time function, on the same pattern.
do
  local inner = S "ab" ^ 1
  local word
  word = Cmt(P(1), function(s, i)
    local e = m.match(inner, s, i - 1)
    if type(s) == "table" then
      e = m.match(P "a" + P "b", s, i + 1)
      return e and e - 1
    end
    return e
  end)
  H.eq(m.match(word, "abba"), 5, "re-entrant match on a string")
  H.eq(m.match(word * P(-1), { "a", "b" }), 3, "re-entrant match on a list")
  local depth = 0
  local rec
  rec = Cmt(P(0), function(s, i)
    depth = depth + 1
    if depth < 150 then
      m.match(rec, s, i)
    end
    return i
  end)
  -- 150 nested matches: they fit, or (with large sanitizer frames) end in
  -- a clean stack overflow error
  local ok, err = pcall(m.match, rec, "x")
  H.ok((ok and depth == 150) or tostring(err):find("overflow", 1, true), "deep re-entrance: " .. tostring(err))
  depth = 0
  local unbounded
  unbounded = Cmt(P(0), function(s, i)
    depth = depth + 1
    return m.match(unbounded, s, i) and i
  end)
  local ok2, msg = pcall(m.match, unbounded, "x")
  H.ok(not ok2 and tostring(msg):find("overflow", 1, true), "unbounded re-entrance raises: " .. tostring(msg))
end

-- Errors raised inside capture functions abandon the match cleanly.
do
  local bad = P "a" / function()
    error({ code = 7 })
  end
  local ok, e = pcall(m.match, bad, "a")
  H.ok(not ok and type(e) == "table" and e.code == 7, "error value passes through")
  H.raises(function() return m.match(Cmt(P "a", function()
    error("inside")
  end), { "a" }) end, "inside", "error in a match-time function")
  H.raises(function() return m.match(m.Cf(C(P(1)) ^ 2, function()
    error("fold")
  end), "ab") end, "fold", "error in a fold")
  H.raises(function() return m.match(C(P(1)) / setmetatable({}, { __index = function()
    error("query")
  end }), "a") end, "query", "error in a query")
  H.eq(m.match(C(P "a"), "a"), "a", "matching still works")
end

-- Match-time values: each is held in a 16-bit field, so one match may keep
-- at most 32767 of them.
do
  local many = Cmt(P(1), function(_, i)
    return i, 1
  end) ^ 0
  H.eq(#m.match(Ct(many), ("a"):rep(30000)), 30000, "30000 match-time values")
  H.raises(function() return m.match(many, ("a"):rep(33000)) end, "too many match-time capture values", "more than 32767 values")
  -- values given back by a nested match-time capture are freed
  local nested = Cmt(Cmt(P(1), function(_, i)
    return i, 1
  end), function(_, i)
    return i
  end) ^ 0
  H.eq(m.match(nested, ("a"):rep(40000)), 40001, "nested values released")
  -- values stored by alternatives that later fail are released on backtrack:
  -- 30000 kept and 30000 abandoned stay under the limit
  local function at(_, i)
    return i, i
  end
  local retry = Ct((Cmt(P(1), at) * P "!" + Cmt(P(1), at)) ^ 0)
  local t = m.match(retry, ("a"):rep(30000))
  H.eq(#t, 30000, "abandoned values are released")
  local exact = true
  for i = 1, #t do
    exact = exact and t[i] == i + 1
  end
  H.eq(exact, true, "kept values intact after releases")
  -- an outer match-time function that fails after taking its nested values:
  -- those are released once, and the slots they free are reused correctly
  local refuse = Cmt(Cmt(P(1), at) * Cmt(P(1), at), function()
    return false
  end)
  t = m.match(Ct((refuse + Cmt(P(1), at)) ^ 0), ("ab"):rep(15000))
  exact = #t == 30000
  for i = 1, #t do
    exact = exact and t[i] == i + 1
  end
  H.eq(exact, true, "values after refused match-time captures")
end

-- A match-time function that changes the list being matched.
do
  local list = { "ab", ("z"):rep(100), "c" }
  local p = L(P "a" * Cmt(P(0), function(_, i)
    list[1] = nil
    list[2] = nil
    collectgarbage()
    return i
  end) * C(P "b")) * P(1) ^ 0
  H.eq(m.match(p, list), "b", "entered string outlives its removal")
  local l2 = { "x", "y" }
  local shrink = P(1) * Cmt(P(0), function(s, i)
    s[2] = nil
    return i
  end) * P(1)
  H.eq(m.match(shrink, l2), nil, "the list shrinks under the match")
  local grow = { "x" }
  local more = P(1) * Cmt(P(0), function(s, i)
    s[2] = "y"
    return i
  end) * C(P "y")
  H.eq(m.match(more, grow), "y", "the list grows under the match")
  local grown = P(1) * Cmt(P(0), function(s, i)
    s[#s + 1] = "z"
    return i
  end) * P(1) * P(-1)
  H.eq(m.match(grown, { "x" }), 3, "any sees the grown length")
  H.eq(m.match(P(1) * Cmt(P(0), function(s, i)
    s[2] = nil
    return i
  end) * P(-1), { "x", "y" }), 2, "the end moves with a shrinking list")
end

-- What a capture record points into outlives its replacement in the
-- subject by a later match-time function: an element already left (a
-- string, or a list inside the list), with no other reference to it. Each
-- case: a subject, its pattern, the captures wanted.
do
  local function fresh(n)
    return ("w"):rep(n) .. "!"  -- a string made here, held by the list only
  end
  local function replace(path)
    return Cmt(P(0), function(s, i)
      local t = s
      for k = 1, #path - 1 do
        t = t[path[k]]
      end
      t[path[#path]] = "gone"
      collectgarbage()
      collectgarbage()
      return i
    end)
  end
  local cases = {
    { "a string element left",
      function() return { fresh(40), "end" } end,
      L(C(P(3)) * P(1) ^ 0) * replace { 1 } * L(P "end"),
      { "www" } },
    { "a string in a nested list",
      function() return { { fresh(30) }, "x" } end,
      L(L(C(P(2)) * Cp() * P(1) ^ 0)) * replace { 1, 1 } * P(1),
      { "ww", 3 } },
    { "a nested list left",
      function() return { { fresh(20), fresh(21) }, "x" } end,
      L(C(P(1)) * P(1)) * replace { 1 } * P(1),
      { fresh(20) } },
    { "a substitution in a string element",
      function() return { fresh(25) } end,
      Cmt(L(Cs((P "w" / "v") ^ 0 * P "!")), function(s, i, v)
        s[1] = "gone"
        collectgarbage()
        return i, v
      end),
      { ("v"):rep(25) .. "!" } },
  }
  for _, case in ipairs(cases) do
    H.eq({ m.match(case[3], case[2]()) }, case[4], case[1])
  end
end

-- Captured lists and match-time values stay intact while the collector
-- runs all the time.
do
  local pause = collectgarbage("setpause", 0)
  local stepmul = collectgarbage("setstepmul", 1000)
  local list = {}
  for i = 1, 3000 do
    list[i] = { tostring(i) }
  end
  local words = m.match(Ct((C(P(3)) * Cmt(P(0), function(_, i)
    return i, { i }
  end)) ^ 0), list)
  collectgarbage()
  H.eq(#words, 2000, "captures under a busy collector")
  H.eq(words[1], { { "1" }, { "2" }, { "3" } }, "first captured list")
  H.eq(words[2000], { 3000 }, "last match-time value")
  collectgarbage("setpause", pause)
  collectgarbage("setstepmul", stepmul)
end

-- Substitutions and captures over very long subjects.
do
  local text = ("a,"):rep(100000)
  local r = m.match(Cs((P "," / ";" + P(1)) ^ 0), text)
  H.eq(#r, #text, "long substitution")
  H.eq(r:sub(1, 4), "a;a;", "long substitution text")
  H.eq(select("#", m.match((Cp() * P(1)) ^ 0, ("x"):rep(5000))), 5000, "5000 results")
end

H.done()
