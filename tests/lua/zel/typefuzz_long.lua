-- Long run of the type fuzzer, not part of ctest:
--   cmake --build build --target zel_typefuzz_long
--   build/bin/zel tests/lua/zel/typefuzz_long.lua [calls] [first seed] [seeds]
local F = require "tests.lua.zel.typefuzz"

local calls = tonumber(arg[1]) or 200000
local first = tonumber(arg[2]) or 1
local seeds = tonumber(arg[3]) or 20
local failures = 0
for seed = first, first + seeds - 1 do
    local counts, missed = F.run(seed, calls)
    if #missed > 0 or not counts.tmp then
        failures = failures + 1
        print(string.format("seed %d: never called: %s%s", seed, table.concat(missed, ", "),
            counts.tmp and "" or "; no folder made"))
    end
    print(string.format("seed %d: %d calls over %d targets (%d raised errors), %d dropped, %d released by hand",
        seed, counts.calls, counts.targets, counts.errors, counts.dropped, counts.released))
end
print(string.format("%d passed, %d failed", seeds - failures, failures))
os.exit(failures == 0 and 0 or 1)
