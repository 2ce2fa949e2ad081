-- Short fixed-seed differential run of listlpeg against lpeg; the long run
-- is tests/lua/listlpeg/fuzz_long.lua.
local F = require "listlpeg.fuzz"

local compared, mismatches, built, verifierdiffs = F.run(20261222, 1500)
for i = 1, math.min(#mismatches, 20) do
  print(mismatches[i])
end
assert(built > 1000, "too few patterns were built: " .. built)
assert(compared > 5000, "too few comparisons: " .. compared)
assert(#mismatches == 0, #mismatches .. " mismatches against lpeg")
print(string.format("%d comparisons over %d patterns (%d verifier differences)", compared, built, verifierdiffs))
print(compared .. " passed, 0 failed")
