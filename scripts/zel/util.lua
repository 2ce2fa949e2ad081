-- Script conveniences: unique names, printing text and tables, and reading
-- JSON documents and patch files.  Installed as the field `util` of the global
-- `zel` table, which the host bridge module shares.

local format, rep, find, sub, byte, match =
    string.format, string.rep, string.find, string.sub, string.byte, string.match
local concat = table.concat
local G = _G

module(..., package.seeall)

local counter = 0

-- Returns the prefix (default "anon") followed by the next number of the one
-- counter that every prefix shares.
function uid(name)
    counter = counter + 1
    return (name or "anon") .. counter
end

-- The lines of a text: pieces up to each line feed, without a carriage return
-- just before it; the rest after the last line feed is always a last line.
local function split_lines(str)
    local lines = {}
    local start = 1
    while true do
        local nl = find(str, "\n", start, true)
        if not nl then
            lines[#lines + 1] = sub(str, start)
            return lines
        end
        local stop = nl - 1
        if stop >= start and byte(str, stop) == 13 then
            stop = stop - 1
        end
        lines[#lines + 1] = sub(str, start, stop)
        start = nl + 1
    end
end

function printlines(str, nonumbers)
    for i, line in ipairs(split_lines(str)) do
        if nonumbers then
            print(line)
        else
            print(i, line)
        end
    end
end

local function entry_name(name)
    local kind = type(name)
    if kind == "number" then
        return format("[%d]", name)
    elseif kind == "string" then
        if G[name] ~= nil then
            return "['" .. name .. "']"
        end
        return name
    end
    return kind .. tostring(name)
end

-- The value as Lua-like text, one line per entry, nested tables indented by
-- two more spaces.
function table_tostring(n, name, indent)
    indent = indent or ""
    local label = entry_name(name)
    local kind = type(n)
    if kind == "table" then
        local lines = { indent .. label .. " = {" }
        for k, v in pairs(n) do
            lines[#lines + 1] = table_tostring(v, k, indent .. "  ")
        end
        lines[#lines + 1] = indent .. "},"
        return concat(lines, "\n")
    elseif kind == "string" then
        return indent .. label .. " = [==[" .. n .. "]==],"
    elseif kind == "number" then
        return indent .. label .. " = " .. format("%f", n) .. ","
    end
    return ""
end

local function quote(v)
    local kind = type(v)
    if kind == "number" or kind == "boolean" then
        return tostring(v)
    elseif v == nil then
        return ""
    end
    return format("%q", tostring(v))
end

local function is_index(k, len)
    return type(k) == "number" and k >= 1 and k <= len and k % 1 == 0
end

-- Prints a table with four spaces per level; a table met again is printed
-- as a memo line instead of being entered once more.
function printt(t, name, lvl, memo)
    lvl = lvl or 0
    memo = memo or {}
    local indent = rep("    ", lvl)
    local inner = rep("    ", lvl + 1)
    print(indent .. "[" .. quote(name) .. "] = {")
    if memo[t] then
        print(inner .. "<memoed " .. format("%q", tostring(t)) .. ">")
    else
        memo[t] = true
        local len = #t
        local function show(k, v)
            if type(v) == "table" then
                printt(v, k, lvl + 1, memo)
            else
                print(inner .. "[" .. quote(k) .. "] = " .. quote(v))
            end
        end
        for k, v in pairs(t) do
            if not is_index(k, len) then show(k, v) end
        end
        for k, v in pairs(t) do
            if is_index(k, len) then show(k, v) end
        end
    end
    print(indent .. "}")
end

function printtable(tab, name)
    printlines(table_tostring(tab, name or ""))
end

-- The name (default "document") plays no part in decoding; it is accepted for
-- callers that pass one.
function json_decode(src, name) -- luacheck: ignore name
    local json = require "json"
    return json.decode.decode(src)
end

-- A patch file's document and the patch name taken from its path; nothing
-- when the file cannot be read.
function zelpat_decode(filename)
    local file = io.open(filename, "r")
    if not file then
        return
    end
    local text = file:read("*a")
    file:close()
    return json_decode(text), match(filename, "([%w_]-)%.zelpat")
end
