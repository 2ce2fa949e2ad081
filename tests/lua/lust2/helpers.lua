-- Shared helpers of the lust2 tests: table-driven rendering cases, error
-- expectations and captured printing.
local lust2 = require "lust2"

local H = { passed = 0, failed = 0 }

local function show(v)
    if type(v) == "string" then
        return (string.format("%q", v):gsub("\\\n", "\\n"))
    end
    return tostring(v)
end
H.show = show

local function fail(label, msg)
    H.failed = H.failed + 1
    io.stderr:write("FAIL ", label, ": ", msg, "\n")
end

local function pass()
    H.passed = H.passed + 1
end

-- runs f with the global print collecting its lines; returns the lines and
-- whatever f returned or raised
function H.capture(f, ...)
    local lines = {}
    local saved = print
    print = function(...)
        local parts = {}
        for i = 1, select("#", ...) do
            parts[i] = tostring((select(i, ...)))
        end
        lines[#lines + 1] = table.concat(parts, "\t")
    end
    local res = { pcall(f, ...) }
    print = saved
    return lines, unpack(res)
end

-- a template set from a definition: a string (template "1") or a table
function H.set(defs)
    return lust2(defs)
end

-- renders `defs` with `model`; returns true and the text, or false and the error
function H.render(defs, model, rule)
    local set = lust2(defs)
    local lines, ok, res = H.capture(set.gen, set, model, rule)
    return ok, res, set, lines
end

-- Each case is { label, defs, model, expected [, rule] }; `expected` is the
-- text, or { error = "text the message contains" }.
function H.cases(group, list)
    for _, c in ipairs(list) do
        local label, defs, model, expected, rule = c[1], c[2], c[3], c[4], c[5]
        label = group .. ": " .. label
        local ok, res, set = H.render(defs, model or {}, rule)
        if type(expected) == "table" then
            if ok then
                fail(label, "expected an error containing " .. show(expected.error) .. ", got " .. show(res))
            elseif not tostring(res):find(expected.error, 1, true) then
                fail(label, "expected an error containing " .. show(expected.error) .. ", got " .. show(res))
            else
                pass()
            end
        elseif not ok then
            fail(label, "error: " .. tostring(res) .. "\n" .. tostring(rawget(set, "code")))
        elseif res ~= expected then
            fail(label, "expected " .. show(expected) .. ", got " .. show(res))
        else
            pass()
        end
    end
end

function H.check(label, cond, msg)
    if cond then
        pass()
    else
        fail(label, msg or "check failed")
    end
end

function H.eq(label, got, expected)
    if got == expected then
        pass()
    else
        fail(label, "expected " .. show(expected) .. ", got " .. show(got))
    end
end

-- expects f(...) to raise an error whose message contains `text`
function H.raises(label, text, f, ...)
    local lines, ok, err = H.capture(f, ...)
    if ok then
        fail(label, "expected an error containing " .. show(text))
    elseif not tostring(err):find(text, 1, true) then
        fail(label, "expected an error containing " .. show(text) .. ", got " .. show(err))
    else
        pass()
    end
    return lines, err
end

-- prints the summary and fails the test file when a case failed
function H.finish()
    print(string.format("%d passed, %d failed", H.passed, H.failed))
    if H.failed > 0 then
        error(H.failed .. " lust2 case(s) failed", 0)
    end
end

return H
