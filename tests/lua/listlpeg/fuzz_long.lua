-- Long differential run against lpeg, not part of ctest:
--   build/bin/zel tests/lua/listlpeg/fuzz_long.lua [patterns] [first seed] [seeds]
local F = require "tests.lua.listlpeg.fuzz"

local patterns = tonumber(arg[1]) or 20000
local first = tonumber(arg[2]) or 1
local seeds = tonumber(arg[3]) or 10
local total, failures = 0, 0
for seed = first, first + seeds - 1 do
  local compared, mismatches, built, verifierdiffs = F.run(seed, patterns)
  local listcompared, listmismatches = F.runlists(seed, patterns)
  for _, msg in ipairs(listmismatches) do
    mismatches[#mismatches + 1] = msg
  end
  compared = compared + listcompared
  local elemcompared, elemmismatches = F.runelements(seed, patterns)
  for _, msg in ipairs(elemmismatches) do
    mismatches[#mismatches + 1] = msg
  end
  compared = compared + elemcompared
  local treeruns, unexpected = F.runtrees(seed, patterns)
  for _, msg in ipairs(unexpected) do
    mismatches[#mismatches + 1] = msg
  end
  compared = compared + treeruns
  total = total + compared
  failures = failures + #mismatches
  print(string.format("seed %d: %d comparisons, %d patterns, %d verifier differences, %d mismatches", seed,
    compared, built, verifierdiffs, #mismatches))
  for i = 1, math.min(#mismatches, 10) do
    print("  " .. mismatches[i])
  end
end
print(string.format("%d passed, %d failed", total - failures, failures))
os.exit(failures == 0 and 0 or 1)
