-- Differential testing of listlpeg against lpeg on string subjects: random
-- patterns over the algebra both modules share are built with each module
-- from one description, matched against random subjects and initial
-- positions, and their results (values, positions or errors) compared.
local lpeg = require "lpeg"
local listlpeg = require "listlpeg"

local M = {}

local random = math.random

local function pick(t)
  return t[random(#t)]
end

local ALPHABET = { "a", "b", "c" }

local function randstring(maxlen)
  local n = random(0, maxlen)
  local t = {}
  for i = 1, n do
    t[i] = pick(ALPHABET)
  end
  return table.concat(t)
end

-- Functions handed to captures: deterministic, and shared by both modules.
local FUNCS = {
  function(...)
    return select("#", ...), ...
  end,
  function(a)
    return a
  end,
  function()
  end,
  function(a, b)
    return type(a) .. "|" .. type(b)
  end,
}

local FOLDS = {
  function(a, b)
    return type(a) == "table" and a or tostring(a) .. "," .. type(b)
  end,
  function(a)
    return a
  end,
}

-- Where lpeg 1.0.2 and the 0.9 semantics that listlpeg follows genuinely
-- differ, and what the comparison leaves out because of it:
-- 1. An and-predicate #p keeps the captures of p in 0.9 and drops them in
--    1.0.2: the generator builds and-predicates over capture-free patterns.
-- 2. Whether a match-time capture runs at all depends on each module's
--    optimizations: 0.9 drops the other operand of a sequence with
--    P(false), 1.0.2 skips predicates and alternatives by their first
--    characters. A Cmt produces the values nested in it when it runs, so
--    an error raised while producing them (string capture index, value of
--    a substitution, fold without a value, missing back reference) would
--    happen on one side only: Cmt bodies are built without those kinds
--    and without rule calls.
-- 3. Refusing empty loops and left recursion: the 0.9 verifier runs the
--    program on an empty subject (a match-time capture counts as a step
--    that fails, an always-failing part such as -P(true) hides what follows
--    it, the first alternative that succeeds ends the search), while 1.0.2
--    analyses the pattern tree. A construction that one module refuses with
--    one of these verifier errors and the other accepts is counted as a
--    verifier difference, not compared further.
-- 4. Error messages differ (1.0.2 words several of them otherwise), so only
--    whether an error is raised is compared; group names are strings, the
--    only names 0.9 accepts.
local VERIFIER_ERRORS = {
  "loop body may accept empty string", "may be left recursive", "is left recursive",
  "empty loop in rule", "possible infinite loop in",
}

local function verifiererror(msg)
  for _, m in ipairs(VERIFIER_ERRORS) do
    if tostring(msg):find(m, 1, true) then
      return true
    end
  end
  return false
end

local MATCHTIME = {
  function(_, i)
    return i
  end,
  function()
    return true
  end,
  function()
    return false
  end,
  function(s, i)
    if i <= #s then
      return i + 1, "step"
    end
  end,
  function(_, i, ...)
    return i, ...
  end,
  function(_, i, a)
    return true, a, i
  end,
}

local QUERY = { a = "A", b = 2, ab = { 1 }, aa = false }

local RULES = { "A", "B", "C" }
local GROUPS = { "g", "h" }

-- A pattern description is a table { kind, ... }; gen builds one.
local gen, gen1

local function genleaf(nocap)
  local r = random(nocap and 7 or 12)
  if r <= 3 then
    return { "lit", randstring(3) }
  elseif r == 4 then
    return { "set", randstring(3) }
  elseif r == 5 then
    local a, b = pick(ALPHABET), pick(ALPHABET)
    return { "range", a .. b }
  elseif r == 6 then
    return { "num", random(-3, 3) }
  elseif r == 7 then
    return { "any", random(1, 3) }
  elseif r == 8 then
    return { "Cp" }
  elseif r == 9 then
    local n = random(0, 3)
    local vals = {}
    for i = 1, n do
      vals[i] = random(3) == 1 and "k" .. i or i
    end
    return { "Cc", vals, n }
  elseif r == 10 then
    return { "Cb", pick(GROUPS) }
  elseif r == 11 then
    return { "Carg", random(1, 2) }
  else
    return { "bool", random(2) == 1 }
  end
end

-- Kinds the generator leaves out (set by runlists).
local excluded = {}

-- Inside the body of a match-time capture: kinds that may raise while
-- their values are produced, and rule calls that may reach them (see the
-- differences below).
local insidecmt = 0
local trees = false  -- generate element patterns too (runtrees)
local RAISING = { divs = true, Cs = true, Cf = true, Cb = true, V = true }

-- nocap: build no captures (see the differences below).
function gen(depth, rules, nocap)
  local node = gen1(depth, rules, nocap)
  while excluded[node[1]] or (insidecmt > 0 and RAISING[node[1]]) do
    node = gen1(depth, rules, nocap)
  end
  return node
end

function gen1(depth, rules, nocap)
  if depth <= 0 or random(10) <= 2 then
    if rules and not nocap and random(4) == 1 then
      return { "V", pick(rules) }
    end
    return genleaf(nocap)
  end
  local d = depth - 1
  if trees and random(4) == 1 then
    return { "L", gen(d, rules, nocap) }
  end
  local r = random(nocap and 11 or 22)
  if r <= 3 then
    return { "seq", gen(d, rules, nocap), gen(d, rules, nocap) }
  elseif r <= 6 then
    return { "choice", gen(d, rules, nocap), gen(d, rules, nocap) }
  elseif r == 7 then
    return { "diff", gen(d, rules, nocap), gen(d, rules, nocap) }
  elseif r == 8 then
    return { "not", gen(d, rules, nocap) }
  elseif r == 9 then
    return { "and", gen(d, rules, true) }
  elseif r <= 11 then
    return { "rep", gen(d, rules, nocap), random(-2, 2) }
  elseif r == 12 then
    return { "C", gen(d, rules, nocap) }
  elseif r == 13 then
    return { "Ct", gen(d, rules, nocap) }
  elseif r == 14 then
    return { "Cs", gen(d, rules, nocap) }
  elseif r == 15 then
    return { "Cg", gen(d, rules, nocap), random(2) == 1 and pick(GROUPS) or nil }
  elseif r == 16 then
    return { "Cf", gen(d, rules, nocap), random(#FOLDS) }
  elseif r == 17 then
    local fmt = pick { "%0", "<%1>", "%1%2", "x%%y", "%0-%0", "%3" }
    return { "divs", gen(d, rules, nocap), fmt }
  elseif r == 18 then
    return { "divt", gen(d, rules, nocap) }
  elseif r == 19 then
    return { "divf", gen(d, rules, nocap), random(#FUNCS) }
  elseif r == 20 then
    insidecmt = insidecmt + 1
    local body = gen(d, rules, nocap)
    insidecmt = insidecmt - 1
    return { "Cmt", body, random(#MATCHTIME) }
  elseif r == 21 and not rules then
    local g = { "grammar", {} }
    local n = random(1, 3)
    local names = {}
    for i = 1, n do
      names[i] = RULES[i]
    end
    for i = 1, n do
      g[2][i] = gen(d, names)
    end
    return g
  else
    return { "seq", gen(d, rules, nocap), gen(0, rules, nocap) }
  end
end

local function build(node, m)
  local k = node[1]
  if k == "lit" then
    return m.P(node[2])
  elseif k == "set" then
    return m.S(node[2])
  elseif k == "range" then
    return m.R(node[2])
  elseif k == "num" then
    return m.P(node[2])
  elseif k == "any" then
    return m.P(node[2])
  elseif k == "bool" then
    return m.P(node[2])
  elseif k == "Cp" then
    return m.Cp()
  elseif k == "Cc" then
    return m.Cc(unpack(node[2], 1, node[3]))
  elseif k == "Cb" then
    return m.Cb(node[2])
  elseif k == "Carg" then
    return m.Carg(node[2])
  elseif k == "V" then
    return m.V(node[2])
  elseif k == "seq" then
    return build(node[2], m) * build(node[3], m)
  elseif k == "choice" then
    return build(node[2], m) + build(node[3], m)
  elseif k == "diff" then
    return build(node[2], m) - build(node[3], m)
  elseif k == "not" then
    return -build(node[2], m)
  elseif k == "and" then
    return #build(node[2], m)
  elseif k == "rep" then
    return build(node[2], m) ^ node[3]
  elseif k == "C" then
    return m.C(build(node[2], m))
  elseif k == "Ct" then
    return m.Ct(build(node[2], m))
  elseif k == "Cs" then
    return m.Cs(build(node[2], m))
  elseif k == "Cg" then
    if node[3] then
      return m.Cg(build(node[2], m), node[3])
    end
    return m.Cg(build(node[2], m))
  elseif k == "Cf" then
    return m.Cf(build(node[2], m), FOLDS[node[3]])
  elseif k == "divs" then
    return build(node[2], m) / node[3]
  elseif k == "divt" then
    return build(node[2], m) / QUERY
  elseif k == "divf" then
    return build(node[2], m) / FUNCS[node[3]]
  elseif k == "Cmt" then
    return m.Cmt(build(node[2], m), MATCHTIME[node[3]])
  elseif k == "L" then
    return m.L and m.L(build(node[2], m)) or build(node[2], m)
  elseif k == "grammar" then
    local t = { "A" }
    for i, r in ipairs(node[2]) do
      t[RULES[i]] = build(r, m)
    end
    return m.P(t)
  end
  error("unknown node " .. tostring(k))
end

local function show(node)
  local k = node[1]
  if k == "lit" or k == "set" or k == "range" or k == "Cb" then
    return k .. "(" .. string.format("%q", node[2]) .. ")"
  elseif k == "num" or k == "any" or k == "bool" or k == "Carg" then
    return k .. "(" .. tostring(node[2]) .. ")"
  elseif k == "V" then
    return "V" .. node[2]
  elseif k == "Cc" then
    local t = {}
    for i = 1, node[3] do
      t[i] = tostring(node[2][i])
    end
    return "Cc(" .. table.concat(t, ",") .. ")"
  elseif k == "Cp" then
    return "Cp()"
  elseif k == "L" then
    return "L(" .. show(node[2]) .. ")"
  elseif k == "grammar" then
    local t = {}
    for i, r in ipairs(node[2]) do
      t[i] = RULES[i] .. "=" .. show(r)
    end
    return "{" .. table.concat(t, "; ") .. "}"
  end
  local parts = {}
  for i = 2, #node do
    local v = node[i]
    parts[#parts + 1] = type(v) == "table" and show(v) or tostring(v)
  end
  return k .. "(" .. table.concat(parts, ", ") .. ")"
end
M.show = show

-- Canonical text of a list of values (tables by sorted keys).
local function canon(v, seen)
  local t = type(v)
  if t == "string" then
    return string.format("%q", v)
  elseif t ~= "table" then
    return tostring(v)
  end
  seen = seen or {}
  if seen[v] then
    return "<cycle>"
  end
  seen[v] = true
  local keys = {}
  for key in pairs(v) do
    keys[#keys + 1] = key
  end
  table.sort(keys, function(a, b)
    local ta, tb = type(a), type(b)
    if ta ~= tb then
      return ta < tb
    end
    if ta == "number" or ta == "string" then
      return a < b
    end
    return tostring(a) < tostring(b)
  end)
  local parts = {}
  for _, key in ipairs(keys) do
    parts[#parts + 1] = canon(key, seen) .. "=" .. canon(v[key], seen)
  end
  seen[v] = nil
  return "{" .. table.concat(parts, ",") .. "}"
end
M.canon = canon

local function outcome(ok, ...)
  if not ok then
    return "error"
  end
  local parts = {}
  for i = 1, select("#", ...) do
    parts[i] = canon((select(i, ...)))
  end
  return table.concat(parts, " ")
end

-- Runs `iterations` random patterns; returns the number of comparisons
-- made, a list of mismatch descriptions, the number of patterns built, the
-- number of verifier differences and their descriptions.
function M.run(seed, iterations, subjects, maxdepth)
  math.randomseed(seed)
  subjects = subjects or 6
  local compared, mismatches = 0, {}
  local built, verifierdiffs, verifierlist = 0, 0, {}
  for _ = 1, iterations do
    local node = gen(random(1, maxdepth or 5))
    local ok1, p1 = pcall(build, node, lpeg)
    local ok2, p2 = pcall(build, node, listlpeg)
    if ok1 ~= ok2 and verifiererror(ok1 and p2 or p1) then
      verifierdiffs = verifierdiffs + 1
      verifierlist[#verifierlist + 1] = string.format("%s: lpeg %s, listlpeg %s", show(node),
        ok1 and "ok" or tostring(p1), ok2 and "ok" or tostring(p2))
    elseif ok1 ~= ok2 then
      mismatches[#mismatches + 1] = string.format("construction %s: lpeg %s, listlpeg %s", show(node),
        ok1 and "ok" or ("error " .. tostring(p1)), ok2 and "ok" or ("error " .. tostring(p2)))
    elseif ok1 then
      built = built + 1
      for _ = 1, subjects do
        local s = randstring(8)
        local init = random(-3, 10)
        local r1 = outcome(pcall(lpeg.match, p1, s, init, "x1", "x2"))
        local r2 = outcome(pcall(listlpeg.match, p2, s, init, "x1", "x2"))
        compared = compared + 1
        if r1 ~= r2 then
          mismatches[#mismatches + 1] = string.format("%s on %q init %d: lpeg %s, listlpeg %s", show(node), s,
            init, r1, r2)
          break
        end
      end
    end
  end
  return compared, mismatches, built, verifierdiffs, verifierlist
end

-- Text-like values compared across subject kinds: a table of one-byte
-- strings (what a capture of several list elements gives) stands for their
-- concatenation, as a capture of the same characters of a string gives.
local function textual(v)
  if type(v) ~= "table" then
    return v
  end
  local n = 0
  for _ in pairs(v) do
    n = n + 1
  end
  local parts = {}
  for i = 1, n do
    if type(v[i]) ~= "string" or #v[i] ~= 1 then
      local t = {}
      for k, x in pairs(v) do
        t[k] = textual(x)
      end
      return t
    end
    parts[i] = v[i]
  end
  return table.concat(parts)
end

local function textoutcome(ok, ...)
  if not ok then
    return "error"
  end
  local parts = {}
  for i = 1, select("#", ...) do
    parts[i] = canon(textual((select(i, ...))))
  end
  return table.concat(parts, " ")
end

local function chars(s)
  local t = {}
  for i = 1, #s do
    t[i] = s:sub(i, i)
  end
  return t
end
M.chars = chars

-- listlpeg against itself across subject kinds:
-- 1. p on a string and p on the list of its characters give the same
--    positions and values (captures that see text or positions differently
--    on lists, Cmt, string, query, function, fold and substitution
--    captures, are left out);
-- 2. L(p) on {s} gives the values that p * -P(1) gives on s, with the
--    whole algebra.
function M.runlists(seed, iterations, subjects)
  math.randomseed(seed)
  subjects = subjects or 6
  local compared, mismatches = 0, {}
  local m = listlpeg
  for it = 1, iterations do
    local whole = it % 2 == 0
    excluded = whole and {} or { Cmt = true, divs = true, divt = true, divf = true, Cf = true, Cs = true }
    local node = gen(random(1, 5))
    excluded = {}
    local ok, p = pcall(build, node, m)
    -- lpeg's refusal keeps out loops over match-time captures that never
    -- consume, which the 0.9 verifier lets through
    if ok and pcall(build, node, lpeg) then
      for _ = 1, subjects do
        local s = randstring(8)
        local r1, r2
        if whole then
          local done = m.Cc "done"
          r1 = textoutcome(pcall(m.match, m.L(p) * done, { s }, 1, "x1", "x2"))
          r2 = textoutcome(pcall(m.match, p * -m.P(1) * done, s, 1, "x1", "x2"))
        else
          local init = random(-3, 10)
          r1 = textoutcome(pcall(m.match, p, chars(s), init, "x1", "x2"))
          r2 = textoutcome(pcall(m.match, p, s, init, "x1", "x2"))
        end
        compared = compared + 1
        if r1 ~= r2 then
          mismatches[#mismatches + 1] = string.format("%s %s on %q: list %s, string %s", whole and "L" or "p",
            show(node), s, r1, r2)
          break
        end
      end
    end
  end
  return compared, mismatches
end

-- Values of p * -P(1) on each string in turn, while they match: what an
-- element loop over the list of these strings gives. Which strings match
-- is found first, without producing values (as the loop does).
local function loopvalues(m, p, strings, min)
  local whole = p * -m.P(1)
  local count = 0
  for _, s in ipairs(strings) do
    local ok, r = pcall(m.match, -(-whole), s, 1, "x1", "x2")
    if not ok then
      return "error"
    elseif r == nil then
      break
    end
    count = count + 1
  end
  if count < min then
    return "nil"
  end
  local all = {}
  for i = 1, count do
    local r = { pcall(m.match, whole * m.Cc(all), strings[i], 1, "x1", "x2") }
    if not r[1] then
      return "error"
    end
    for j = 2, #r - 1 do
      all[#all + 1] = r[j]
    end
  end
  local parts = {}
  for i, v in ipairs(all) do
    parts[i] = canon(textual(v))
  end
  parts[#parts + 1] = canon(count + 1)
  return table.concat(parts, " ")
end

-- listlpeg against itself on element loops and element choices over lists
-- of strings and of lists of characters:
-- 1. L(p)^n over {s1, ..., sk} gives the values of p * -P(1) on s1, s2, ...
--    for as long as they match (at least n of them), then the index after;
-- 2. L(p1) + L(p2) on {s} gives what p1 * -P(1) + p2 * -P(1) gives on s;
-- and the same with each si given as the list of its characters, for the
-- patterns that behave alike on both (as in runlists).
function M.runelements(seed, iterations)
  math.randomseed(seed)
  local compared, mismatches = 0, {}
  local m = listlpeg
  for it = 1, iterations do
    local aslists = it % 3 == 0
    excluded = aslists and { Cmt = true, divs = true, divt = true, divf = true, Cf = true, Cs = true } or {}
    -- back references would look across elements
    excluded.Cb = true
    local n1, n2 = gen(random(1, 4)), gen(random(1, 4))
    excluded = {}
    -- L of a pattern made only of characters tests for an equal string;
    -- a suffix that matches the empty string keeps the descent
    local noop = m.P(-1) ^ -1
    local ok1, p1 = pcall(build, n1, m)
    local ok2, p2 = pcall(build, n2, m)
    if ok1 and ok2 and pcall(build, n1, lpeg) and pcall(build, n2, lpeg) then
      p1, p2 = p1 * noop, p2 * noop
      local strings, subject = {}, {}
      for i = 1, random(0, 4) do
        strings[i] = randstring(4)
        subject[i] = aslists and chars(strings[i]) or strings[i]
      end
      local done = m.Cc "done"
      -- element loops
      local min = random(0, 2)
      local okloop, loop = pcall(function()
        return m.L(p1) ^ min
      end)
      if okloop then
        local r = { n = 0 }
        local function keep(ok, ...)
          r = { n = select("#", ...), ok, ... }
        end
        keep(pcall(m.match, loop * m.Cp(), subject, 1, "x1", "x2"))
        local got
        if not r[1] then
          got = "error"
        elseif r[2] == nil then
          got = "nil"
        else
          local parts = {}
          for i = 2, r.n + 1 do
            parts[i - 1] = canon(textual(r[i]))
          end
          got = table.concat(parts, " ")
        end
        local want = loopvalues(m, p1, strings, min)
        compared = compared + 1
        if got ~= want then
          mismatches[#mismatches + 1] = string.format("L(%s)^%d on %s: got %s, want %s", show(n1), min,
            canon(subject), got, want)
        end
      end
      -- element choices
      local s = strings[1] or ""
      local got = textoutcome(pcall(m.match, (m.L(p1) + m.L(p2)) * done, { aslists and chars(s) or s }, 1, "x1", "x2"))
      local want = textoutcome(pcall(m.match, (p1 * -m.P(1) + p2 * -m.P(1)) * done, s, 1, "x1", "x2"))
      compared = compared + 1
      if got ~= want then
        mismatches[#mismatches + 1] = string.format("L(%s) + L(%s) on %q: got %s, want %s", show(n1), show(n2), s,
          got, want)
      end
    end
  end
  return compared, mismatches
end

-- A random nested list: strings, lists of them, and other values.
local function randtree(depth)
  local t = {}
  for i = 1, random(0, 4) do
    local r = random(8)
    if r <= 3 then
      t[i] = pick(ALPHABET)
    elseif r == 4 then
      t[i] = randstring(3)
    elseif r <= 6 and depth > 0 then
      t[i] = randtree(depth - 1)
    elseif r == 7 then
      t[i] = random(3)
    else
      t[i] = { pick(ALPHABET) }
    end
  end
  return t
end

local MESSAGES = {
  "too many pending calls/choices", "invalid capture index", "no values in capture index", "invalid capture value",
  "invalid replacement value", "can't mix different streams", "back reference", "no initial value for fold capture",
  "reference to absent argument", "invalid position returned by match-time capture", "outside a grammar",
}

-- Random patterns with element patterns over random nested lists, for
-- robustness: every error raised must be one of the module's own. Returns
-- the matches run, the unexpected errors and the number of matches that
-- succeeded.
function M.runtrees(seed, iterations, subjects)
  math.randomseed(seed)
  subjects = subjects or 6
  local ran, unexpected, matched = 0, {}, 0
  trees = true
  for _ = 1, iterations do
    local node = gen(random(1, 6))
    local ok, p = pcall(build, node, listlpeg)
    -- lpeg, with L as the identity, keeps out loops over match-time
    -- captures that never consume
    if ok and pcall(build, node, lpeg) then
      for _ = 1, subjects do
        local subject = randtree(3)
        local okm, msg = pcall(listlpeg.match, p, subject, random(-2, 5), "x1", "x2")
        ran = ran + 1
        if okm and msg ~= nil then
          matched = matched + 1
        end
        if not okm then
          local known = false
          for _, text in ipairs(MESSAGES) do
            if tostring(msg):find(text, 1, true) then
              known = true
            end
          end
          if not known then
            unexpected[#unexpected + 1] = show(node) .. " on " .. canon(subject) .. ": " .. tostring(msg)
          end
        end
      end
    end
  end
  trees = false
  return ran, unexpected, matched
end

return M
