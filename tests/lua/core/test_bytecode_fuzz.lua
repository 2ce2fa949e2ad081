-- The bytecode-mutation fuzz, bounded: 8000 mutants of the
-- sample functions' string.dump output, loaded and run in child zel
-- processes; a child that dies of a signal or a sanitizer report fails
-- the case and names the mutant's file. The long run is
-- `zel tests/lua/core/bytecode_fuzz.lua [mutants] [seed] [batch]`.
local T = require "tests.lua.harness"
local fuzz = require "tests.lua.core.bytecode_fuzz"

local zel = arg and arg[-1]
local script = "tests/lua/core/bytecode_fuzz.lua"

T.case("mutants load and run, or are refused, without a crash", function()
    T.ok(zel, "the command's path")
    local faults, ran, refused = fuzz.fuzz(zel, script, 8000, 20270104, 500, 120)
    local report = {}
    for _, fault in ipairs(faults) do
        report[#report + 1] = string.format("status %d: %s", fault.status, fault.errors:gsub("chunk %d+\n", ""):sub(-600))
    end
    T.eq(#faults, 0, table.concat(report, "\n"))
    -- both paths are taken: the check refuses some, the machine runs others
    T.ok(ran > 500, "mutants run: " .. ran)
    T.ok(refused > 500, "mutants refused: " .. refused)
end)

T.finish()
