local lust2 = require "lust2"

-- Helpers of the lust2 tests, on the shared harness: every check is a
-- named case of its own (a failed check does not stop the file), table-
-- driven rendering cases, and captured printing.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })
local show = T.show

-- runs f with the global print collecting its lines; returns the lines and
-- whatever f returned or raised
function H.capture(f, ...)
    local res
    local lines = T.printed(function(...) res = { pcall(f, ...) } end, ...)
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
    T.cases(group, list, function(c)
        local defs, model, expected, rule = c[2], c[3], c[4], c[5]
        local ok, res, set = H.render(defs, model or {}, rule)
        if type(expected) == "table" then
            T.eq(ok, false, "an error is raised")
            T.ok(tostring(res):find(expected.error, 1, true),
                "expected an error containing " .. show(expected.error) .. ", got " .. show(res))
        else
            T.ok(ok, "renders: " .. tostring(res) .. "\n" .. tostring(rawget(set, "code")))
            T.eq(res, expected)
        end
    end)
end

-- What an error placed at an insertion says after the place: "placed: "
-- and the reason; any other message as it is. The tag is quoted as by %q.
function H.reason(msg)
    local head = msg:match('^lust2: generating [^:]*: template [^,]*, line %d+, column %d+, tag "')
    if not head then
        return msg
    end
    local i = #head + 1
    while i <= #msg do
        local c = msg:sub(i, i)
        if c == "\\" then
            i = i + 2
        elseif c == '"' then
            return "placed: " .. msg:sub(i + 3)
        else
            i = i + 1
        end
    end
    return msg
end

-- A check that is a case of its own.
function H.eq(got, expected, label)
    T.case(label, function() T.eq(got, expected) end)
end

function H.ok(cond, label)
    T.case(label, function() T.ok(cond) end)
end

-- fn must raise an error whose message contains `text`; what it printed is
-- collected. Returns the printed lines and the message.
function H.raises(fn, text, label)
    local lines, ok, err = H.capture(fn)
    T.case(label, function()
        T.eq(ok, false, "an error is raised")
        T.ok(tostring(err):find(text, 1, true), "expected an error containing " .. show(text) .. ", got " .. show(err))
    end)
    return lines, err
end

return H
