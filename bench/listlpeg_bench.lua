-- listlpeg against lpeg on lpeg's own ground (string subjects), list
-- subjects against the equivalent strings, and the peak memory of a
-- substitution over a large string. Run with build/bin/zel:
--   build/bin/zel bench/listlpeg_bench.lua [rounds] [seconds per timed run]
-- Both sides of every comparison run in the same process, in interleaved
-- rounds (the order alternating), each timed run after a full collection;
-- their results are checked equal first and after every timed run. Each
-- line gives the min and median time per call of both sides, the ratio of
-- the medians (and of the mins) and the goal that ratio is held to.
local lpeg = require "lpeg"
local listlpeg = require "listlpeg"

local ROUNDS = tonumber(arg and arg[1]) or 7
local BUDGET = tonumber(arg and arg[2]) or 0.05

local function same(a, b)
  if a == b then
    return true
  end
  if type(a) ~= "table" or type(b) ~= "table" then
    return false
  end
  for k, v in pairs(a) do
    if not same(v, b[k]) then
      return false
    end
  end
  for k in pairs(b) do
    if a[k] == nil then
      return false
    end
  end
  return true
end

local function pack(...)
  return { n = select("#", ...), ... }
end

-- Seconds per call of f over reps calls, after a full collection; checks
-- the last result against want.
local function timed(f, reps, want, label)
  collectgarbage()
  collectgarbage()
  local r
  local start = os.clock()
  for _ = 1, reps do
    r = f()
  end
  local t = (os.clock() - start) / reps
  if not same(r, want) then
    error(label .. ": result changed while timing", 0)
  end
  return t
end

-- Calls per timed run so that one run takes about BUDGET seconds.
local function calibrate(f)
  local reps = 1
  while true do
    local start = os.clock()
    for _ = 1, reps do
      f()
    end
    local t = os.clock() - start
    if t >= BUDGET / 4 or reps >= 2 ^ 20 then
      return math.max(1, math.ceil(reps * BUDGET / math.max(t, 1e-9)))
    end
    reps = reps * 4
  end
end

local function stats(times)
  local t = {}
  for i, v in ipairs(times) do
    t[i] = v
  end
  table.sort(t)
  local n = #t
  local median = n % 2 == 1 and t[(n + 1) / 2] or (t[n / 2] + t[n / 2 + 1]) / 2
  return t[1], median
end

-- Times fa against fb, whose results must be equal (after norm, when
-- given, has made fb's comparable); returns min and median of each.
local function compare(label, fa, fb, norm)
  local ra, rb = fa(), fb()
  if not same(ra, norm and norm(rb) or rb) then
    error(label .. ": the two sides give different results", 0)
  end
  local na, nb = calibrate(fa), calibrate(fb)
  local ta, tb = {}, {}
  for round = 1, ROUNDS do
    if round % 2 == 1 then
      ta[round] = timed(fa, na, ra, label)
      tb[round] = timed(fb, nb, rb, label)
    else
      tb[round] = timed(fb, nb, rb, label)
      ta[round] = timed(fa, na, ra, label)
    end
  end
  local amin, amed = stats(ta)
  local bmin, bmed = stats(tb)
  return amin, amed, bmin, bmed
end

local function verdict(ratio, goal)
  if not goal then
    return "-", ""
  end
  return string.format("<= %.1f", goal), ratio <= goal and "ok" or "ABOVE"
end

local HEADER = "%-34s %17s %17s %7s %7s %7s"
local LINE = "%-34s %8.3f %8.3f %8.3f %8.3f %7.3f %7.3f %7s %s"

local words = { "alpha", "beta", "gamma", "delta", "42", "1234", "x", "lambda", "7", "omega" }
local function text(n)
  local t = {}
  for i = 1, n do
    t[i] = words[(i * 7) % #words + 1]
  end
  return table.concat(t, " ")
end

local TEXT = text(20000)
local NEEDLE_TEXT = TEXT .. " needle"
local CSV = {}
for i = 1, 2000 do
  CSV[i] = string.format('%d,"name %d, with ""quotes""",%s,plain field', i, i, words[i % #words + 1])
end
local function parens(depth, width)
  if depth == 0 then
    return "x"
  end
  local t = {}
  for i = 1, width do
    t[i] = "(" .. parens(depth - 1, width) .. ")"
  end
  return table.concat(t, "ab")
end
local PARENS = "(" .. parens(6, 4) .. ")"

-- Each case builds its pattern with module m and returns the function to
-- time, which returns its results.
local CASES = {
  { "literal search in a large text", function(m)
    local p = (1 - m.P "needle") ^ 0 * m.C(m.P "needle")
    return function()
      return m.match(p, NEEDLE_TEXT)
    end
  end },
  { "word/number tokenizer loop", function(m)
    local space = m.S " \t\n" ^ 0
    local token = space * (m.C(m.R("az", "AZ") ^ 1) + m.C(m.R "09" ^ 1)) * m.Cp()
    return function()
      local pos, n, last = 1, 0, nil
      while true do
        local v, e = m.match(token, TEXT, pos)
        if not e then
          break
        end
        pos, n, last = e, n + 1, v
      end
      return { n, pos, last }
    end
  end },
  { "CSV line grammar", function(m)
    local P, C, Cs, Ct, S = m.P, m.C, m.Cs, m.Ct, m.S
    local quoted = P '"' * Cs(((P(1) - P '"') + P '""' / '"') ^ 0) * P '"'
    local field = quoted + C((1 - S ',\n"') ^ 0)
    local record = Ct(field * (P "," * field) ^ 0) * -1
    return function()
      local t = {}
      for i = 1, #CSV do
        t[i] = m.match(record, CSV[i])
      end
      return t
    end
  end },
  { "balanced parentheses grammar", function(m)
    local P, S, V = m.P, m.S, m.V
    local balanced = P { P "(" * ((1 - S "()") + V(1)) ^ 0 * P ")" }
    return function()
      return m.match(balanced, PARENS)
    end
  end },
  { "capture-heavy table capture", function(m)
    local p = m.Ct((m.C(m.R "az" ^ 1) * m.Cp() + 1) ^ 0)
    return function()
      return m.match(p, TEXT)
    end
  end },
  { "substitution", function(m)
    local p = m.Cs((m.P "a" / "A" + m.P " " / "_" + 1) ^ 0)
    return function()
      return m.match(p, TEXT)
    end
  end },
  { "grammar with named groups", function(m)
    local P, R, V, Cg, Cb, Ct, C = m.P, m.R, m.V, m.Cg, m.Cb, m.Ct, m.C
    local g = P { "list",
      list = Ct((V "item" * P " " ^ -1) ^ 0),
      item = Cg(C(R "az" ^ 1), "w") * Cb "w" * Cb "w" / function(a, b) return #a + #b end + C(R "09" ^ 1),
    }
    return function()
      return m.match(g, TEXT)
    end
  end },
}

local STRING_CASE_GOAL, STRING_MEAN_GOAL = 1.2, 1.0
print(string.format("listlpeg / lpeg on strings, %d rounds (times in ms per call)", ROUNDS))
print(string.format(HEADER, "case", "lpeg min / med", "listlpeg min/med", "med", "min", "goal"))
local logsum, count = 0, 0
for _, case in ipairs(CASES) do
  local amin, amed, bmin, bmed = compare(case[1], case[2](lpeg), case[2](listlpeg))
  local ratio = bmed / amed
  logsum, count = logsum + math.log(ratio), count + 1
  local goal, ok = verdict(ratio, STRING_CASE_GOAL)
  print(string.format(LINE, case[1], amin * 1e3, amed * 1e3, bmin * 1e3, bmed * 1e3, ratio, bmin / amin, goal, ok))
end
local mean = math.exp(logsum / count)
local goal, ok = verdict(mean, STRING_MEAN_GOAL)
print(string.format("%-34s %61.3f %7s %7s %s", "geometric mean of the med ratios", mean, "", goal, ok))

-- The same pattern over a list of one-character strings and over the
-- equivalent string, both with listlpeg. A capture of several elements is
-- a table of them: it is joined before the results are compared.
local function chars(s)
  local t = {}
  for i = 1, #s do
    t[i] = s:sub(i, i)
  end
  return t
end
local function joined(v)
  if type(v) ~= "table" then
    return v
  end
  local t = {}
  for i, x in ipairs(v) do
    t[i] = type(x) == "table" and table.concat(x) or x
  end
  return t
end
local SHORT = TEXT:sub(1, 20000)
local SHORT_LIST = chars(SHORT)
local m = listlpeg
local LIST_GOAL = 1.4
local LISTCASES = {
  { "words and spaces", (m.R("az", "09") ^ 1 + m.P " ") ^ 0, LIST_GOAL },
  { "literal search", (1 - m.P "needle") ^ 0, LIST_GOAL },
  { "alternatives", (m.P "alpha" + m.P "beta" + m.P "gamma" + m.R "az" + m.S "0123456789 ") ^ 0, LIST_GOAL },
  { "word captures", m.Ct((m.C(m.R "az" ^ 1) + 1) ^ 0) },
}
print()
print(string.format("lists / strings with listlpeg, %d rounds (times in ms per call)", ROUNDS))
print(string.format(HEADER, "case", "string min / med", "list min / med", "med", "min", "goal"))
for _, case in ipairs(LISTCASES) do
  local p = case[2]
  local smin, smed, lmin, lmed = compare(case[1], function()
    return m.match(p, SHORT)
  end, function()
    return m.match(p, SHORT_LIST)
  end, joined)
  local ratio = lmed / smed
  goal, ok = verdict(ratio, case[3])
  print(string.format(LINE, case[1], smin * 1e3, smed * 1e3, lmin * 1e3, lmed * 1e3, ratio, lmin / smin, goal, ok))
end

-- Peak memory of a substitution over a 2 MB string, each side in a fresh
-- interpreter: the growth of the resident set while the match runs (the
-- peak is reset just before) and the peak of the whole process.
local MEMORY_CHILD = [=[
local m = require(arg[1])
local words = { "alpha", "beta", "gamma", "delta", "42", "1234", "x", "lambda", "7", "omega" }
local t = {}
for i = 1, 20000 do
  t[i] = words[(i * 7) % #words + 1]
end
local text = table.concat(t, " ")
local big = text:rep(math.ceil(2 * 1024 * 1024 / #text)):sub(1, 2 * 1024 * 1024)
t, text = nil, nil
local p = m.Cs((m.P "a" / "A" + m.P " " / "_" + 1) ^ 0)
local function status(field)
  for line in io.lines("/proc/self/status") do
    local v = line:match("^" .. field .. ":%s+(%d+)")
    if v then
      return tonumber(v)
    end
  end
end
collectgarbage()
collectgarbage()
local f = io.open("/proc/self/clear_refs", "w")
if not f or not f:write("5") then
  print("no")
  return
end
f:close()
local before = status("VmRSS")
local r = m.match(p, big)
local peak = status("VmHWM")
local _, a = r:gsub("A", "")
local _, u = r:gsub("_", "")
io.write(string.format("%d %d %d %d %d\n", peak - before, peak, #r, a, u))
]=]

local function child(which)
  local interp = arg and arg[-1] or "zel"
  local file = os.tmpname()
  local fh = assert(io.open(file, "w"))
  fh:write(MEMORY_CHILD)
  fh:close()
  local pipe = assert(io.popen(string.format("%q %q %s", interp, file, which)))
  local out = pipe:read("*a")
  pipe:close()
  os.remove(file)
  return out
end

local MEMORY_GOAL = 1.3
local MEMORY_ROUNDS = 3
print()
print(string.format("peak memory of Cs over a 2 MB string, %d rounds (KB, median)", MEMORY_ROUNDS))
local grow = { lpeg = {}, listlpeg = {} }
local peak = { lpeg = {}, listlpeg = {} }
local results = {}
local supported = true
for round = 1, MEMORY_ROUNDS do
  local order = round % 2 == 1 and { "lpeg", "listlpeg" } or { "listlpeg", "lpeg" }
  for _, which in ipairs(order) do
    local out = child(which)
    local g, pk, rest = out:match("^(%d+) (%d+) (.-)\n$")
    if not g then
      supported = false
      break
    end
    grow[which][round], peak[which][round] = tonumber(g), tonumber(pk)
    results[which] = results[which] or rest
    if results[which] ~= rest then
      error("memory: results differ between runs", 0)
    end
  end
  if not supported then
    break
  end
end
if not supported then
  print("skipped: the peak resident set cannot be reset here (/proc/self/clear_refs)")
else
  if results.lpeg ~= results.listlpeg then
    error("memory: the two sides give different results", 0)
  end
  local _, glp = stats(grow.lpeg)
  local _, gll = stats(grow.listlpeg)
  local _, plp = stats(peak.lpeg)
  local _, pll = stats(peak.listlpeg)
  print(string.format("%-34s %17s %17s %7s %7s", "", "lpeg", "listlpeg", "ratio", "goal"))
  goal, ok = verdict(gll / glp, MEMORY_GOAL)
  print(string.format("%-34s %17d %17d %7.3f %7s %s", "growth while matching", glp, gll, gll / glp, goal, ok))
  goal, ok = verdict(pll / plp, MEMORY_GOAL)
  print(string.format("%-34s %17d %17d %7.3f %7s %s", "peak of the process", plp, pll, pll / plp, goal, ok))
end
