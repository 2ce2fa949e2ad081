-- The test harness of every Lua test: named cases, tables of cases,
-- comparisons that show the expected and the actual value, and a closing
-- line "N passed, M failed" that fails the file when a case failed.
--
--   local T = require "tests.lua.harness"
--   T.case("name", function() T.eq(got, want, "what") end)
--   T.cases("group", { { "label", input, want }, ... }, function(c) ... end)
--   T.finish()
--
-- Argument order is the same everywhere: the actual value (or the action)
-- first, the expectation second, an optional label last.
local T = {}

local passed, failed = 0, 0

-- A readable form of any value: strings quoted, tables expanded (sorted
-- keys, bounded depth, cycles marked).
local function show(v, depth, seen)
    depth, seen = depth or 0, seen or {}
    if type(v) == "string" then
        return (string.format("%q", v):gsub("\\\n", "\\n"))
    elseif type(v) ~= "table" then
        return tostring(v)
    elseif seen[v] then
        return "<cycle>"
    elseif depth > 5 then
        return "{...}"
    end
    seen[v] = true
    local parts, n = {}, #v
    for i = 1, n do
        parts[#parts + 1] = show(v[i], depth + 1, seen)
    end
    local keys = {}
    for k in pairs(v) do
        if not (type(k) == "number" and k >= 1 and k <= n and k % 1 == 0) then
            keys[#keys + 1] = k
        end
    end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do
        local key = type(k) == "string" and k:match("^[%a_][%w_]*$") and k or "[" .. show(k, depth + 1, seen) .. "]"
        parts[#parts + 1] = key .. " = " .. show(v[k], depth + 1, seen)
    end
    seen[v] = nil
    return "{" .. table.concat(parts, ", ") .. "}"
end
T.show = show

-- Deep equality: tables are equal when they hold equal values under the
-- same keys (metatables are not compared).
local function same(a, b, seen)
    if a == b then return true end
    if type(a) ~= "table" or type(b) ~= "table" then
        return a ~= a and b ~= b -- NaN equals NaN here
    end
    seen = seen or {}
    if seen[a] == b then return true end
    seen[a] = b
    for k, v in pairs(a) do
        if not same(v, b[k], seen) then return false end
    end
    for k in pairs(b) do
        if a[k] == nil then return false end
    end
    return true
end
T.same = same

-- A failed check: the message names the test line that made the check,
-- and no traceback is printed for it (an unexpected error gets one).
local Failure = {}
Failure.__index = Failure
Failure.__tostring = function(f) return f.text end

local in_case = 0

local function fail(label, text)
    if label and label ~= "" then text = label .. ": " .. text end
    if in_case == 0 then
        error(text, 3)
    end
    local info = debug.getinfo(3, "Sl")
    local where = info and info.currentline > 0 and (info.short_src .. ":" .. info.currentline .. ": ") or ""
    error(setmetatable({ text = where .. text }, Failure), 0)
end

-- A check made outside any case counts on its own.
local function checked()
    if in_case == 0 then passed = passed + 1 end
end

function T.eq(got, want, label)
    if not same(got, want) then
        fail(label, "expected " .. show(want) .. "\n       got " .. show(got))
    end
    checked()
end

function T.ok(cond, label)
    if not cond then
        fail(label, "condition does not hold")
    end
    checked()
end

-- Calls fn, which must raise an error whose text holds `text` (plain text;
-- nil accepts any error). Returns the message.
function T.raises(fn, text, label)
    local ok, err = pcall(fn)
    if ok then
        fail(label, "expected an error" .. (text and (" holding " .. show(text)) or "") .. ", none was raised")
    end
    err = tostring(err)
    if text and not err:find(text, 1, true) then
        fail(label, "expected an error holding " .. show(text) .. "\n       got " .. show(err))
    end
    checked()
    return err
end

-- The values of a call, with their count (holes included).
function T.pack(...)
    return { n = select("#", ...), ... }
end

-- Runs fn with print collected; returns the printed lines, one for each
-- call of print. An error in fn is raised again once print is restored.
function T.printed(fn, ...)
    local lines = {}
    local saved = print
    print = function(...)
        local parts = {}
        for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
        lines[#lines + 1] = table.concat(parts, "\t")
    end
    local ok, err = pcall(fn, ...)
    print = saved
    if not ok then error(err, 0) end
    return lines
end

-- A named case: a failure is reported with the case's name and counted,
-- and the file goes on with the next case.
local function report(err)
    if getmetatable(err) == Failure then return err.text end
    return debug.traceback(tostring(err), 2)
end

function T.case(name, fn)
    in_case = in_case + 1
    local ok, err = xpcall(fn, report)
    in_case = in_case - 1
    if ok then
        passed = passed + 1
    else
        failed = failed + 1
        io.stderr:write("FAIL ", name, "\n  ", tostring(err):gsub("\n", "\n  "), "\n")
    end
end

-- A table of cases: each row is run by fn as the case "group: label",
-- the label being row.name or row[1].
function T.cases(group, rows, fn)
    for i, row in ipairs(rows) do
        local label = row.name or row[1] or ("#" .. i)
        T.case(group .. ": " .. tostring(label), function() fn(row) end)
    end
end

function T.finish()
    print(string.format("%d passed, %d failed", passed, failed))
    if failed > 0 or passed == 0 then
        os.exit(1)
    end
end

return T
