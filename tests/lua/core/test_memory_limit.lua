-- zel --memory-limit over host containers: filling a dictionary, an atom
-- array or a linked list stops with Lua's memory error, and the process's
-- peak stays within three times the limit (the host's own bookkeeping
-- included). The sanitizer builds keep freed memory aside (ASan) or map
-- shadow memory beside every page (TSan), so there only the error is
-- checked.
local T = require "tests.lua.harness"

local build = os.getenv("ZEL_BUILD_DIR")
local zel_command = build and (build .. "/bin/zel") or arg[-1] or "build/bin/zel"
local sanitized = os.getenv("ASAN_OPTIONS") ~= nil or os.getenv("TSAN_OPTIONS") ~= nil
local limit_kb = 32 * 1024

local function fill(kind)
    local pipe = assert(io.popen(("'%s' --memory-limit=32M tests/lua/core/memory_fill.lua %s 2>&1"):format(
        zel_command, kind)))
    local out = pipe:read("*a")
    pipe:close()
    return out
end

T.cases("fill under a 32 MB limit", { { "dictionary" }, { "atomarray" }, { "linklist" } }, function(c)
    local out = fill(c[1])
    local ok, err, peak = out:match("^(%S+) (.-) (%d+)\n$")
    T.eq(ok, "false", "stopped: " .. out)
    T.eq(err, "not enough memory", "error")
    if not sanitized then
        T.ok(tonumber(peak) < 3 * limit_kb, "peak " .. tostring(peak) .. " KB")
    end
end)

-- Names a script uses once each (here as symbol values of a method call and
-- keys of lookups that find nothing) are not kept by the engine: far more
-- of them than the limit could hold pass under it.
T.case("a million distinct names under a 2 MB limit", function()
    local script = "local zel = require 'zel' local p = zel.nobox('probe') local d = zel.dictionary(true) "
        .. "for i = 1, 1e6 do local name = 'name' .. i p:echo(name) assert(d[name] == nil) end print('done')"
    local pipe = assert(io.popen(("'%s' --memory-limit=2M -e \"%s\" 2>&1"):format(zel_command, script)))
    local out = pipe:read("*a")
    pipe:close()
    T.eq(out, "done\n")
end)

T.finish()
