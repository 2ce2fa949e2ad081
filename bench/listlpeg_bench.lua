-- listlpeg against lpeg on lpeg's own ground (string subjects), and list
-- subjects against the equivalent strings. Run with build/bin/zel:
--   build/bin/zel bench/listlpeg_bench.lua [seconds per measurement]
-- Prints the time ratio listlpeg/lpeg per case and their geometric mean,
-- then the ratio list/string per list case.
local lpeg = require "lpeg"
local listlpeg = require "listlpeg"

local budget = tonumber(arg and arg[1]) or 0.3

-- Seconds per run of f, repeated until the budget is spent.
local function measure(f)
  f()
  local runs, start = 0, os.clock()
  local elapsed
  repeat
    f()
    runs = runs + 1
    elapsed = os.clock() - start
  until elapsed >= budget
  return elapsed / runs
end

-- Best of three measurements, to damp noise.
local function best(f)
  local t = math.huge
  for _ = 1, 3 do
    t = math.min(t, measure(f))
  end
  return t
end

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
-- time.
local CASES = {
  { "literal search in a large text", function(m)
    local p = (1 - m.P "needle") ^ 0 * m.C(m.P "needle")
    return function()
      assert(m.match(p, NEEDLE_TEXT) == "needle")
    end
  end },
  { "word/number tokenizer loop", function(m)
    local space = m.S " \t\n" ^ 0
    local token = space * (m.C(m.R("az", "AZ") ^ 1) + m.C(m.R "09" ^ 1)) * m.Cp()
    return function()
      local pos, n = 1, 0
      while true do
        local _, e = m.match(token, TEXT, pos)
        if not e then
          break
        end
        pos, n = e, n + 1
      end
      assert(n == 20000)
    end
  end },
  { "CSV line grammar", function(m)
    local P, C, Cs, Ct, S = m.P, m.C, m.Cs, m.Ct, m.S
    local quoted = P '"' * Cs(((P(1) - P '"') + P '""' / '"') ^ 0) * P '"'
    local field = quoted + C((1 - S ',\n"') ^ 0)
    local record = Ct(field * (P "," * field) ^ 0) * -1
    return function()
      for i = 1, #CSV do
        assert(#m.match(record, CSV[i]) == 4)
      end
    end
  end },
  { "balanced parentheses grammar", function(m)
    local P, S, V = m.P, m.S, m.V
    local balanced = P { P "(" * ((1 - S "()") + V(1)) ^ 0 * P ")" }
    return function()
      assert(m.match(balanced, PARENS) == #PARENS + 1)
    end
  end },
  { "capture-heavy table capture", function(m)
    local p = m.Ct((m.C(m.R "az" ^ 1) * m.Cp() + 1) ^ 0)
    return function()
      assert(#m.match(p, TEXT) > 0)
    end
  end },
  { "substitution", function(m)
    local p = m.Cs((m.P "a" / "A" + m.P " " / "_" + 1) ^ 0)
    return function()
      assert(#m.match(p, TEXT) == #TEXT)
    end
  end },
}

print(string.format("%-36s %12s %12s %8s", "case", "lpeg (ms)", "listlpeg", "ratio"))
local logsum, count = 0, 0
for _, case in ipairs(CASES) do
  local t1 = best(case[2](lpeg))
  local t2 = best(case[2](listlpeg))
  local ratio = t2 / t1
  logsum, count = logsum + math.log(ratio), count + 1
  print(string.format("%-36s %12.3f %12.3f %8.3f", case[1], t1 * 1000, t2 * 1000, ratio))
end
print(string.format("geometric mean listlpeg/lpeg: %.3f", math.exp(logsum / count)))

-- The same pattern over a list of one-character strings and over the
-- equivalent string.
local function chars(s)
  local t = {}
  for i = 1, #s do
    t[i] = s:sub(i, i)
  end
  return t
end
local SHORT = TEXT:sub(1, 20000)
local SHORT_LIST = chars(SHORT)
local m = listlpeg
local LISTCASES = {
  { "words and spaces", (m.R("az", "09") ^ 1 + m.P " ") ^ 0 },
  { "word captures", m.Ct((m.C(m.R "az" ^ 1) + 1) ^ 0) },
  { "literal search", (1 - m.P "needle") ^ 0 },
  { "alternatives", (m.P "alpha" + m.P "beta" + m.P "gamma" + m.R "az" + m.S "0123456789 ") ^ 0 },
}
print()
print(string.format("%-36s %12s %12s %8s", "list case", "string (ms)", "list (ms)", "ratio"))
local worst = 0
for _, case in ipairs(LISTCASES) do
  local p = case[2]
  local ts = best(function()
    m.match(p, SHORT)
  end)
  local tl = best(function()
    m.match(p, SHORT_LIST)
  end)
  worst = math.max(worst, tl / ts)
  print(string.format("%-36s %12.3f %12.3f %8.3f", case[1], ts * 1000, tl * 1000, tl / ts))
end
print(string.format("worst list/string ratio: %.3f", worst))
