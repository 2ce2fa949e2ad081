-- Run by test_memory_limit.lua under zel --memory-limit: fills the host
-- memory of one kind of zel container until the limit stops it, then
-- prints the error and the process's peak resident size in KB.
local zel = require "zel"

local fills = {
    dictionary = function()
        local d = zel.dictionary(true)
        for i = 1, 1e8 do
            d["k" .. i] = i
        end
    end,
    atomarray = function()
        local a = zel.atomarray()
        for i = 1, 1e9 do
            a:append(i)
        end
    end,
    linklist = function()
        local l, item = zel.linklist(true), zel.dictionary(true)
        for _ = 1, 1e9 do
            l:append(item)
        end
    end,
}

local function peak_kb()
    local f = assert(io.open("/proc/self/status"))
    local status = f:read("*a")
    f:close()
    return tonumber(status:match("VmHWM:%s*(%d+)"))
end

local ok, err = pcall(fills[...])
collectgarbage()
print(tostring(ok) .. " " .. tostring(err) .. " " .. peak_kb())
