-- The cost of a Lua error caught by pcall: an error raised three calls
-- deep, an error whose value is a table, and an indexing error, each
-- caught 200,000 times, timed in this engine and in a reference
-- interpreter, by default Debian's lua5.1, run as a second process on the
-- same cases. Run with build/bin/zel:
--   build/bin/zel bench/errors.lua [rounds] [reference interpreter]
-- Rounds are interleaved (the order alternating); each line gives both
-- sides' min and median seconds, the ratio of the medians (and of the
-- mins) and the goal.
local GOAL = 1.5
local COUNT = 200000

local CASES = {}

local function case(name, f)
  CASES[#CASES + 1] = { name = name, f = f }
end

case("error('x') three calls deep", function()
  local function c()
    error("x")
  end
  local function b()
    c()
    return 1
  end
  local function a()
    b()
    return 1
  end
  local n = 0
  for _ = 1, COUNT do
    local ok, e = pcall(a)
    if not ok and e:sub(-1) == "x" then
      n = n + 1
    end
  end
  return n
end)

case("error({})", function()
  local function f()
    error({})
  end
  local n = 0
  for _ = 1, COUNT do
    local ok, e = pcall(f)
    if not ok and type(e) == "table" then
      n = n + 1
    end
  end
  return n
end)

case("indexing nil", function()
  local function f()
    local t = nil
    return t.x
  end
  local n = 0
  for _ = 1, COUNT do
    local ok, e = pcall(f)
    if not ok and e:find("index", 1, true) then
      n = n + 1
    end
  end
  return n
end)

local SCRIPT = arg and arg[0] or "bench/errors.lua"
local harness = dofile((SCRIPT:match("^(.*)/") or ".") .. "/harness.lua")
local stats = harness.stats

-- Child mode: time one case and print its seconds and result.
if harness.child(CASES) then
  return
end

local ROUNDS = tonumber(arg and arg[1]) or 7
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
  if ra ~= rb or ra ~= tostring(COUNT) then
    error(CASES[i].name .. ": results differ (" .. ra .. " here, " .. rb .. " in the reference)", 0)
  end
end)

print(string.format("pcall of a raising function, %d calls, against %s, %d rounds (seconds: min / median)", COUNT,
  REFERENCE, ROUNDS))
for i, c in ipairs(CASES) do
  local amin, amed = stats(here[i])
  local bmin, bmed = stats(there[i])
  print(string.format("  %-30s zel %.3f / %.3f   ref %.3f / %.3f   ratio %.2f (%.2f)   goal %.1f or less", c.name,
    amin, amed, bmin, bmed, amed / bmed, amin / bmin, GOAL))
end
