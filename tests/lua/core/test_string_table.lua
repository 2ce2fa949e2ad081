-- The string table grows and shrinks a little at a time, while scripts
-- make and look up strings and the collector runs.  A string whose text
-- already exists must be the same object (== compares them by identity),
-- whichever of the two arrays of a resize holds it; strings that are
-- reachable survive every step; and a full collection gives the memory
-- of a large table back.
local T = require "tests.lua.harness"

local function text(i) return "s" .. i .. "|" .. i % 97 end

-- Makes strings 1..n in order; after each, a string made earlier is made
-- again from its text and must be the one kept.  between(i) runs after
-- each string, to drive the collector in its own way.
local function grow(n, between)
    local kept = {}
    for i = 1, n do
        kept[i] = text(i)
        local j = (i * 7919) % i + 1
        if text(j) ~= kept[j] then
            return false, ("string %d made again is another object, after %d strings"):format(j, i)
        end
        between(i)
    end
    for i = 1, n do
        if text(i) ~= kept[i] then return false, ("string %d lost at the end"):format(i) end
    end
    return true
end

T.cases("growing", {
    { "collector stopped", function() end, "stop" },
    { "collector running", function() end },
    { "a step every 50 strings", function(i) if i % 50 == 0 then collectgarbage("step") end end },
    { "a full collection every 30000 strings", function(i) if i % 30000 == 0 then collectgarbage() end end },
}, function(c)
    collectgarbage()
    if c[3] then collectgarbage(c[3]) end
    local ok, err = grow(150000, c[2])
    collectgarbage("restart")
    T.ok(ok, err)
end)

-- Most of a large table's strings die; the collector's steps then halve
-- the table, once a cycle, while the survivors are made again and new
-- strings come and go.
T.case("shrinking in steps", function()
    collectgarbage()
    local all = {}
    for i = 1, 150000 do all[i] = text(i) end
    local survivors = {}
    for i = 1, #all, 1000 do survivors[#survivors + 1] = { i, all[i] } end
    all = nil
    local cycles, steps = 0, 0
    while cycles < 6 do
        if collectgarbage("step") then cycles = cycles + 1 end
        steps = steps + 1
        local s = survivors[steps % #survivors + 1]
        T.ok(text(s[1]) == s[2], "survivor " .. s[1] .. " after " .. steps .. " steps")
        local fresh = text(-steps)
        T.ok(text(-steps) == fresh, "a new string after " .. steps .. " steps")
    end
    for _, s in ipairs(survivors) do T.ok(text(s[1]) == s[2], "survivor " .. s[1] .. " at the end") end
end)

-- In a fresh engine: the memory after many strings died, collected until
-- a collection frees nothing more (each halves a table less than a quarter
-- full), against the memory before them.
local build = os.getenv("ZEL_BUILD_DIR")
local zel_command = build and (build .. "/bin/zel") or arg[-1] or "build/bin/zel"
local settled = [[
local function settle()
    local last, now = math.huge, collectgarbage("count")
    while now < last do
        last = now
        collectgarbage()
        now = collectgarbage("count")
    end
    return now
end
local before = settle()
do
    local all = {}
    for i = 1, 200000 do all[i] = "s" .. i end
end
print(before, settle())
]]

T.case("full collections give the memory back", function()
    local pipe = assert(io.popen(("'%s' -e '%s' 2>&1"):format(zel_command, settled)))
    local out = pipe:read("*a")
    pipe:close()
    local before, after = out:match("^(%S+)\t(%S+)\n$")
    T.ok(before and tonumber(after) < tonumber(before) + 64, "KB before and after: " .. out)
end)

T.finish()
