-- The Lua virtual machine's own speed: small loops of plain Lua (numeric
-- and generic for, while, calls, closures, tables, strings, method calls,
-- a coroutine ping-pong) timed in this engine and in a reference
-- interpreter, by default Debian's lua5.1, run as a second process on the
-- same cases. Run with build/bin/zel:
--   build/bin/zel bench/vm_loop.lua [rounds] [reference interpreter]
-- Rounds are interleaved (the order alternating); each line gives both
-- sides' min and median seconds and the ratio of the medians (and of the
-- mins). The figures are for comparing a change against the same reference
-- before it: a check in the VM shows as a higher ratio.
local CASES = {}

local function case(name, f)
  CASES[#CASES + 1] = { name = name, f = f }
end

case("numeric for", function()
  local s = 0
  for i = 1, 30000000 do
    s = s + i
  end
  return s
end)

case("while", function()
  local i, s = 0, 0
  while i < 20000000 do
    i = i + 1
    s = s + i % 7
  end
  return s
end)

case("calls", function()
  local function add(a, b)
    return a + b
  end
  local s = 0
  for i = 1, 6000000 do
    s = add(s, i)
  end
  return s
end)

case("closures and upvalues", function()
  local n = 0
  local function make()
    return function()
      n = n + 1
    end
  end
  for _ = 1, 1000000 do
    local f = make()
    f()
    f()
  end
  return n
end)

case("tables", function()
  local t = {}
  for i = 1, 2000000 do
    t[i] = i
  end
  local s = 0
  for _ = 1, 3 do
    for i = 1, #t do
      s = s + t[i]
    end
  end
  local r = {}
  for i = 1, 300000 do
    r["k" .. (i % 1000)] = i
  end
  return s
end)

case("ipairs and pairs", function()
  local t = {}
  for i = 1, 200000 do
    t[i] = i
  end
  local s = 0
  for _ = 1, 10 do
    for _, v in ipairs(t) do
      s = s + v
    end
    for k in pairs(t) do
      s = s + k
    end
  end
  return s
end)

case("method calls", function()
  local Point = {}
  Point.__index = Point
  function Point:move(dx)
    self.x = self.x + dx
    return self
  end
  local p = setmetatable({ x = 0 }, Point)
  for _ = 1, 5000000 do
    p:move(1)
  end
  return p.x
end)

case("strings", function()
  local parts = {}
  for i = 1, 300000 do
    parts[#parts + 1] = tostring(i) .. ","
  end
  local s = table.concat(parts)
  local n = 0
  for _ in s:gmatch("%d+") do
    n = n + 1
  end
  return n + #s:upper()
end)

case("coroutine ping-pong", function()
  local co = coroutine.wrap(function()
    local s = 0
    while true do
      s = s + coroutine.yield(s)
    end
  end)
  co(0)
  local s = 0
  for i = 1, 1000000 do
    s = co(i)
  end
  return s
end)

local SCRIPT = arg and arg[0] or "bench/vm_loop.lua"
local harness = dofile((SCRIPT:match("^(.*)/") or ".") .. "/harness.lua")
local stats = harness.stats

-- Child mode: time one case and print its seconds and result.
if harness.child(CASES) then
  return
end

local ROUNDS = tonumber(arg and arg[1]) or 5
local REFERENCE = arg and arg[2] or "/usr/bin/lua5.1"

local function run_here(i)
  collectgarbage()
  collectgarbage()
  local start = os.clock()
  local r = CASES[i].f()
  return os.clock() - start, tostring(r)
end

local function run_reference(index)
  return harness.run_case(REFERENCE, SCRIPT, index, "case " .. index)
end

local here, there = harness.interleave(#CASES, ROUNDS, run_here, run_reference, function(i, ra, rb)
  if ra ~= rb then
    error(CASES[i].name .. ": results differ (" .. ra .. " here, " .. rb .. " in the reference)", 0)
  end
end)

print(string.format("VM loop against %s, %d rounds (seconds: min / median)", REFERENCE, ROUNDS))
local product, count = 1, 0
for i, c in ipairs(CASES) do
  local amin, amed = stats(here[i])
  local bmin, bmed = stats(there[i])
  print(string.format("  %-24s zel %.3f / %.3f   ref %.3f / %.3f   ratio %.3f (%.3f)", c.name, amin, amed, bmin,
    bmed, amed / bmed, amin / bmin))
  product, count = product * (amed / bmed), count + 1
end
print(string.format("  %-24s ratio %.3f", "geometric mean", product ^ (1 / count)))
