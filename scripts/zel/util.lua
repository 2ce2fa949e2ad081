-- Script conveniences: unique names, printing text and tables, and reading
-- JSON documents and patch files.  Installed as the field `util` of the global
-- `zel` table, which the host bridge module shares.

local format, rep, find, sub, byte, match =
    string.format, string.rep, string.find, string.sub, string.byte, string.match
local concat = table.concat
local G = _G

module(..., package.seeall)

local counter = 0

-- Raises the standard argument error, at the caller of the utility, unless
-- argument n of fname is of one of the types allowed (nil too when
-- optional).
local function check_arg(value, n, fname, allowed, optional)
    local kind = type(value)
    if (optional and value == nil) or allowed[kind] then
        return
    end
    local names = {}
    for name in pairs(allowed) do
        names[#names + 1] = name
    end
    table.sort(names)
    error(format("bad argument #%d to '%s' (%s expected, got %s)", n, fname, concat(names, " or "),
        kind), 3)
end

local text_kinds = { string = true, number = true }
local string_kind = { string = true }
local table_kind = { table = true }
local number_kind = { number = true }

-- Returns the prefix (default "anon") followed by the next number of the one
-- counter that every prefix shares.
function uid(name)
    check_arg(name, 1, "uid", text_kinds, true)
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
    check_arg(str, 1, "printlines", text_kinds)
    str = tostring(str)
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

-- The value as text; open holds the tables being written (the path from
-- the outermost one), so that a table inside itself is marked, not entered.
local function value_text(n, name, indent, open)
    local label = entry_name(name)
    local kind = type(n)
    if kind == "table" then
        if open[n] then
            return indent .. label .. " = <memoed " .. format("%q", tostring(n)) .. ">,"
        end
        open[n] = true
        local lines = { indent .. label .. " = {" }
        for k, v in pairs(n) do
            lines[#lines + 1] = value_text(v, k, indent .. "  ", open)
        end
        lines[#lines + 1] = indent .. "},"
        open[n] = nil
        return concat(lines, "\n")
    elseif kind == "string" then
        return indent .. label .. " = [==[" .. n .. "]==],"
    elseif kind == "number" then
        return indent .. label .. " = " .. format("%f", n) .. ","
    end
    return ""
end

-- The value as Lua-like text, one line per entry, nested tables indented by
-- two more spaces.
function table_tostring(n, name, indent)
    check_arg(indent, 3, "table_tostring", string_kind, true)
    return value_text(n, name, indent or "", {})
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
    check_arg(t, 1, "printt", table_kind)
    check_arg(lvl, 3, "printt", number_kind, true)
    check_arg(memo, 4, "printt", table_kind, true)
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
    check_arg(src, 1, "json_decode", string_kind)
    local json = require "json"
    return json.decode.decode(src)
end

-- A patch file's document and the patch name taken from its path; nothing
-- when the file cannot be read.
function zelpat_decode(filename)
    check_arg(filename, 1, "zelpat_decode", string_kind)
    local file = io.open(filename, "r")
    if not file then
        return
    end
    local text = file:read("*a")
    file:close()
    return json_decode(text), match(filename, "([%w_]-)%.zelpat")
end
