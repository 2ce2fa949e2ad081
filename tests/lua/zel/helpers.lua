-- A small runner for the zel tests: named cases, comparisons that say what
-- differed, and a closing summary that fails the file when a case failed.
local M = {}

local passed, failed = 0, 0

function M.case(name, fn)
    local ok, err = pcall(fn)
    if ok then
        passed = passed + 1
    else
        failed = failed + 1
        io.stderr:write("FAIL ", name, ": ", tostring(err), "\n")
    end
end

local function show(v)
    if type(v) == "string" then
        return string.format("%q", v)
    end
    return tostring(v)
end

function M.eq(got, want, what)
    if got ~= want then
        error((what or "value") .. ": expected " .. show(want) .. ", got " .. show(got), 2)
    end
end

function M.truthy(v, what)
    if not v then
        error((what or "condition") .. " does not hold", 2)
    end
end

-- Calls fn and checks that it raises an error whose text holds `text`
-- (plain text, not a pattern).
function M.raises(text, fn, ...)
    local ok, err = pcall(fn, ...)
    if ok then
        error("expected an error holding " .. show(text) .. ", none was raised", 2)
    end
    if not tostring(err):find(text, 1, true) then
        error("expected an error holding " .. show(text) .. ", got " .. show(err), 2)
    end
end

-- Packs results with their count, holes included.
function M.pack(...)
    return { n = select("#", ...), ... }
end

-- Two wrappers refer to one host object.
function M.same_object(a, b)
    return a ~= nil and b ~= nil and a:ptr() == b:ptr()
end

function M.finish()
    print(string.format("%d passed, %d failed", passed, failed))
    if failed > 0 then
        error(failed .. " case(s) failed", 0)
    end
end

return M
