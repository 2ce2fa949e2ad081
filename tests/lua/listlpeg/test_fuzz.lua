-- Short fixed-seed differential run of listlpeg against lpeg; the long run
-- is tests/lua/listlpeg/fuzz_long.lua.
local F = require "tests.lua.listlpeg.fuzz"

local compared, mismatches, built, verifierdiffs = F.run(20261222, 1500)
for i = 1, math.min(#mismatches, 20) do
  print(mismatches[i])
end
assert(built > 1000, "too few patterns were built: " .. built)
assert(compared > 5000, "too few comparisons: " .. compared)
assert(#mismatches == 0, #mismatches .. " mismatches against lpeg")
print(string.format("%d comparisons over %d patterns (%d verifier differences)", compared, built, verifierdiffs))

-- The same patterns over strings, the lists of their characters and
-- string elements.
local listcompared, listmismatches = F.runlists(20261222, 1500)
for i = 1, math.min(#listmismatches, 20) do
  print(listmismatches[i])
end
assert(listcompared > 5000, "too few list comparisons: " .. listcompared)
assert(#listmismatches == 0, #listmismatches .. " mismatches between subject kinds")

-- Element loops and element choices against matches of single elements.
local elemcompared, elemmismatches = F.runelements(20261222, 1500)
for i = 1, math.min(#elemmismatches, 20) do
  print(elemmismatches[i])
end
assert(elemcompared > 2000, "too few element comparisons: " .. elemcompared)
assert(#elemmismatches == 0, #elemmismatches .. " mismatches on elements")

-- Element patterns over random nested lists raise only the module's errors.
local treeruns, unexpected, matched = F.runtrees(20261222, 1500)
for i = 1, math.min(#unexpected, 20) do
  print(unexpected[i])
end
assert(treeruns > 5000 and matched > 1000, "too few tree matches: " .. treeruns .. ", " .. matched)
assert(#unexpected == 0, #unexpected .. " unexpected errors on nested lists")
print(compared + listcompared + elemcompared + treeruns .. " passed, 0 failed")
