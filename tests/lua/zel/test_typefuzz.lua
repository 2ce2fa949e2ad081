-- Short fixed-seed run of the type fuzzer; the long run is
-- tests/lua/zel/typefuzz_long.lua.
local F = require "tests.lua.zel.typefuzz"

local counts, missed = F.run(20261224, 20000)
print(string.format("%d calls over %d targets (%d raised errors), %d wrappers dropped, %d released by hand",
    counts.calls, counts.targets, counts.errors, counts.dropped, counts.released))
assert(counts.tmp, "the fuzzer's folder was not made")
assert(#missed == 0, "never called: " .. table.concat(missed, ", "))
assert(counts.targets > 100, "too few targets: " .. counts.targets)
assert(counts.dropped > 20 and counts.released > 10, "too few objects outlived their wrappers")
