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

local stats = dofile(((arg and arg[0] or "bench/listlpeg_bench.lua"):match("^(.*)/") or ".") .. "/harness.lua").stats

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

-- Patterns from real grammars, none of which the machine was tuned on, over
-- inputs made here; each checked against lpeg and timed against it.
local function lines(n, f)
  local t = {}
  for i = 1, n do
    t[i] = f(i)
  end
  return table.concat(t, "\n") .. "\n"
end
local JSON_DOC = "[" .. lines(300, function(i)
  return string.format('{"id": %d, "name": "item \\"%d\\" %s", "tags": ["%s", "b"], "ok": %s, ' ..
    '"v": -%d.25e+%d, "none": null},', i, i, words[i % #words + 1], words[(i * 3) % #words + 1],
    i % 2 == 0 and "true" or "false", i, i % 7)
end) .. '{}]'
local CSV_FILE = lines(1500, function(i)
  return string.format('%d,%s,"%s, %d",%d.%d', i, words[i % #words + 1], words[(i * 3) % #words + 1], i, i, i % 10)
end)
local LUA_SRC = lines(800, function(i)
  return string.format('local v%d = t[%d] .. "s%d\\n" -- note %d\nif v%d ~= nil then x = x + %d.5e-2 end',
    i, i, i, i, i, i)
end)
local URLS = lines(1500, function(i)
  return string.format("https://user%d@host%d.example.org:%d/a/b%d/c.html?q=%s&n=%d#frag%d",
    i, i % 50, 8000 + i % 100, i, words[i % #words + 1], i, i)
end)
local MAIL_TEXT = lines(1500, function(i)
  return string.format("write to %s.%d@mail%d.example.com or to the desk, ref %d", words[i % #words + 1], i, i % 9, i)
end)
local INI_FILE = lines(300, function(i)
  return string.format("[section%d]\nname = %s\n; comment %d\ncount=%d\npath = /usr/lib/%s", i,
    words[i % #words + 1], i, i, words[(i * 5) % #words + 1])
end)
local KV_TEXT = table.concat((function()
  local t = {}
  for i = 1, 3000 do
    t[i] = string.format("key%d=%s%d", i, words[i % #words + 1], i)
  end
  return t
end)(), ";")
local NUM_TEXT = lines(1500, function(i)
  return string.format("x %d y -%d.%d z %d.%de-%d w %dE+%d end", i, i, i % 97, i, i % 13, i % 5, i, i % 4)
end)
local SEXP = lines(300, function(i)
  return string.format("(define (f%d x) (if (< x %d) (g (h x) \"s(%d)\") (k (m x (n %d)))))", i, i, i, i)
end)
local HTML = lines(800, function(i)
  return string.format('<div class="row r%d" id="i%d"><a href="/p/%d.html">%s</a> <br/> text %d</div>',
    i, i, i, words[i % #words + 1], i)
end)

local GRAMMAR_CASES = {
  { "JSON document validator", function(m)
    local P, S, R, V = m.P, m.S, m.R, m.V
    local ws = S " \t\r\n" ^ 0
    local g = P { "doc",
      doc = ws * V "value" * ws * -1,
      value = V "object" + V "array" + V "string" + V "number" + P "true" + P "false" + P "null",
      string = P '"' * (P "\\" * 1 + (1 - S '"\\')) ^ 0 * P '"',
      number = P "-" ^ -1 * (P "0" + R "19" * R "09" ^ 0) * (P "." * R "09" ^ 1) ^ -1
        * (S "eE" * S "+-" ^ -1 * R "09" ^ 1) ^ -1,
      member = ws * V "string" * ws * P ":" * ws * V "value" * ws,
      object = P "{" * ws * (V "member" * (P "," * V "member") ^ 0) ^ -1 * ws * P "}",
      element = ws * V "value" * ws,
      array = P "[" * ws * (V "element" * (P "," * V "element") ^ 0) ^ -1 * ws * P "]",
    }
    return function()
      return m.match(g, JSON_DOC)
    end
  end },
  { "CSV file to tables", function(m)
    local P, C, Ct, S = m.P, m.C, m.Ct, m.S
    local quoted = P '"' * C(((1 - P '"') + P '""') ^ 0) * P '"'
    local field = quoted + C((1 - S ',"\n') ^ 0)
    local record = Ct(field * (P "," * field) ^ 0) * P "\n"
    local file = Ct(record ^ 0) * -1
    return function()
      return m.match(file, CSV_FILE)
    end
  end },
  { "Lua lexer", function(m)
    local P, R, S, C, Cc, Ct = m.P, m.R, m.S, m.C, m.Cc, m.Ct
    local alpha = R("az", "AZ") + P "_"
    local name = alpha * (alpha + R "09") ^ 0
    local digits = R "09" ^ 1
    local number = digits * (P "." * digits) ^ -1 * (S "eE" * S "+-" ^ -1 * digits) ^ -1
    local str = P '"' * (P "\\" * 1 + (1 - S '"\\\n')) ^ 0 * P '"'
    local comment = P "--" * (1 - P "\n") ^ 0
    local keyword = (P "local" + P "if" + P "then" + P "end" + P "nil" + P "function" + P "return") * -(alpha + R "09")
    local op = P ".." + P "~=" + P "==" + P "<=" + P ">=" + S "+-*/%^#<>=(){}[];:,."
    local token = S " \t\n" ^ 0 * (comment * Cc "c" + keyword * Cc "k" + C(name) + number * Cc "n"
      + str * Cc "s" + op * Cc "o")
    local lexer = Ct(token ^ 0) * S " \t\n" ^ 0 * -1
    return function()
      return m.match(lexer, LUA_SRC)
    end
  end },
  { "URL parts", function(m)
    local P, R, S, C, Ct, Cg = m.P, m.R, m.S, m.C, m.Ct, m.Cg
    local alnum = R("az", "AZ", "09")
    local scheme = Cg(C(R("az", "AZ") * (alnum + S "+-.") ^ 0), "scheme") * P "://"
    local user = Cg(C((alnum + S "-._~") ^ 1), "user") * P "@"
    local host = Cg(C((alnum + S "-.") ^ 1), "host")
    local port = P ":" * Cg(C(R "09" ^ 1), "port")
    local path = Cg(C((P "/" * (alnum + S "-._~%") ^ 0) ^ 1), "path")
    local query = P "?" * Cg(C((1 - S "#\n") ^ 0), "query")
    local frag = P "#" * Cg(C((1 - P "\n") ^ 0), "frag")
    local url = Ct(scheme * user ^ -1 * host * port ^ -1 * path ^ -1 * query ^ -1 * frag ^ -1)
    local all = Ct((url * P "\n") ^ 0) * -1
    return function()
      return m.match(all, URLS)
    end
  end },
  { "e-mail addresses in text", function(m)
    local P, R, S, C, Ct = m.P, m.R, m.S, m.C, m.Ct
    local atom = (R("az", "AZ", "09") + S "!#$%&'*+/=?^_`{|}~-") ^ 1
    local label = R("az", "AZ", "09") * (R("az", "AZ", "09") + P "-") ^ 0
    local address = C(atom * (P "." * atom) ^ 0 * P "@" * label * (P "." * label) ^ 1)
    local scan = Ct((address + 1) ^ 0)
    return function()
      return m.match(scan, MAIL_TEXT)
    end
  end },
  { "INI file", function(m)
    local P, R, S, C, Ct, Cg, Cf = m.P, m.R, m.S, m.C, m.Ct, m.Cg, m.Cf
    local sp = S " \t" ^ 0
    local name = (R("az", "AZ", "09") + S "_.-") ^ 1
    local value = C((1 - S "\n") ^ 0)
    local pair = Cg(C(name) * sp * P "=" * sp * value) * P "\n"
    local comment = P ";" * (1 - P "\n") ^ 0 * P "\n"
    local body = Cf(Ct "" * (pair + comment) ^ 0, rawset)
    local section = Cg(P "[" * C(name) * P "]" * sp * P "\n" * body)
    local file = Cf(Ct "" * section ^ 0, rawset) * -1
    return function()
      return m.match(file, INI_FILE)
    end
  end },
  { "key=value list", function(m)
    local P, R, C, Ct, Cg, Cf = m.P, m.R, m.C, m.Ct, m.Cg, m.Cf
    local key = C(R("az", "AZ") * R("az", "AZ", "09") ^ 0)
    local value = C((1 - P ";") ^ 0)
    local kv = Cf(Ct "" * (Cg(key * P "=" * value) * P ";" ^ -1) ^ 0, rawset) * -1
    return function()
      return m.match(kv, KV_TEXT)
    end
  end },
  { "numbers with exponents in text", function(m)
    local P, R, S, C, Ct = m.P, m.R, m.S, m.C, m.Ct
    local digits = R "09" ^ 1
    local number = P "-" ^ -1 * digits * (P "." * digits) ^ -1 * (S "eE" * S "+-" ^ -1 * digits) ^ -1
    local scan = Ct((C(number) + (1 - R "09" - P "-") ^ 1 + 1) ^ 0)
    return function()
      return m.match(scan, NUM_TEXT)
    end
  end },
  { "s-expressions, balanced", function(m)
    local P, S, V, C, Ct = m.P, m.S, m.V, m.C, m.Ct
    local g = P { "file",
      file = Ct((S " \n" ^ 1 + C(V "list")) ^ 0) * -1,
      list = P "(" * (V "list" + V "str" + (1 - S '()"')) ^ 0 * P ")",
      str = P '"' * (1 - P '"') ^ 0 * P '"',
    }
    return function()
      return m.match(g, SEXP)
    end
  end },
  { "HTML tag scanner", function(m)
    local P, R, S, C, Ct = m.P, m.R, m.S, m.C, m.Ct
    local sp = S " \t\n" ^ 0
    local name = R("az", "AZ") * R("az", "AZ", "09") ^ 0
    local attr = name * sp * P "=" * sp * (P '"' * (1 - P '"') ^ 0 * P '"' + (1 - S " >") ^ 1)
    local tag = P "<" * C(P "/" ^ -1 * name) * (S " \t\n" ^ 1 * attr) ^ 0 * sp * P "/" ^ -1 * P ">"
    local scan = Ct((tag + (1 - P "<") ^ 1 + 1) ^ 0)
    return function()
      return m.match(scan, HTML)
    end
  end },
}

local GRAMMAR_CASE_GOAL, GRAMMAR_MEAN_GOAL = 1.1, 0.9
print()
print(string.format("listlpeg / lpeg, patterns from real grammars, %d rounds (times in ms per call)", ROUNDS))
print(string.format(HEADER, "case", "lpeg min / med", "listlpeg min/med", "med", "min", "goal"))
logsum, count = 0, 0
for _, case in ipairs(GRAMMAR_CASES) do
  if case[2](lpeg)() == nil then
    error(case[1] .. ": the input does not match", 0)
  end
  local amin, amed, bmin, bmed = compare(case[1], case[2](lpeg), case[2](listlpeg))
  local ratio = bmed / amed
  logsum, count = logsum + math.log(ratio), count + 1
  goal, ok = verdict(ratio, GRAMMAR_CASE_GOAL)
  print(string.format(LINE, case[1], amin * 1e3, amed * 1e3, bmin * 1e3, bmed * 1e3, ratio, bmin / amin, goal, ok))
end
mean = math.exp(logsum / count)
goal, ok = verdict(mean, GRAMMAR_MEAN_GOAL)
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
local LIST_GOAL = 1.3
local LISTCASES = {
  { "word scan with ranges", ((m.R("az", "AZ") + m.R "09") ^ 1 + 1) ^ 0, LIST_GOAL },
  { "set loop", (m.S "abcdefghijklm" + 1) ^ 0, LIST_GOAL },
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

-- A list of tokens matched with element patterns (L) against the same words
-- separated by spaces matched with the same choices over the string.
local TOKENS = {}
for w in SHORT:gmatch "%S+" do
  TOKENS[#TOKENS + 1] = w
end
local TOKEN_TEXT = table.concat(TOKENS, " ")
local TOKEN_GOAL = 1.5
local function tokencase(label, element)
  local P, L = m.P, m.L
  -- a table of the captures, and nil unless all of the subject matches
  local onlist = m.Ct(element(L, function(s) return L(s) end) ^ 0) * -1
  local onstring = m.Ct((element(function(p) return p end, P) * P " " ^ -1) ^ 0) * -1
  return { label, onstring, onlist }
end
local TOKENCASES = {
  tokencase("keywords and classes", function(el, lit)
    return lit "alpha" + lit "beta" + el(m.R "09" ^ 1) + el(m.R "az" ^ 1)
  end),
  tokencase("captured words", function(el, lit)
    return lit "omega" + m.C(el(m.R("az", "AZ") ^ 1)) + el(m.R "09" ^ 1 * (m.P "." * m.R "09" ^ 1) ^ -1)
  end),
}
print()
print(string.format("token lists with L / the words in a string, %d rounds (times in ms per call)", ROUNDS))
print(string.format(HEADER, "case", "string min / med", "list min / med", "med", "min", "goal"))
for _, case in ipairs(TOKENCASES) do
  local ps, pl = case[2], case[3]
  local smin, smed, lmin, lmed = compare(case[1], function()
    return m.match(ps, TOKEN_TEXT)
  end, function()
    return m.match(pl, TOKENS)
  end)
  local ratio = lmed / smed
  goal, ok = verdict(ratio, TOKEN_GOAL)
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
