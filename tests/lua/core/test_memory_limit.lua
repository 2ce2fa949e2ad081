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

T.finish()
