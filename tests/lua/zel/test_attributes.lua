-- Reading and writing the attributes of a host "probe": one value, several
-- values, no values; refusals for names the object does not have.
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, raises = T.case, T.eq, T.raises

local function probe(...)
    return assert(zel.nobox("probe", ...))
end

case("attributes of every type keep one value", function()
    local p = probe()
    local other = probe()
    for _, c in ipairs {
        { "along", 42, 42 },
        { "along", -7.0, -7 },
        { "along", true, 1 },
        { "afloat", 2.5, 2.5 },
        { "afloat", 3, 3 },
        { "asym", "hello", "hello" },
        { "asym", "", "" },
    } do
        eq(select("#", zel.attr(p, c[1], c[2])), 0, "writing gives no value")
        eq(zel.attr(p, c[1]), c[3], c[1] .. " after writing " .. tostring(c[2]))
    end
    zel.attr(p, "aobj", other)
    T.truthy(T.same_object(zel.attr(p, "aobj"), other), "an object attribute gives a wrapper of its object")
end)

case("a table writes several values and reads back as a table", function()
    local p = probe()
    zel.attr(p, "alist", { 1, "two", 3.5 })
    local v = zel.attr(p, "alist")
    eq(type(v), "table")
    eq(#v, 3)
    eq(v[1], 1)
    eq(v[2], "two")
    eq(v[3], 3.5)
    T.truthy(zel.attr(p, "alist") ~= v, "each read makes a new table")

    zel.attr(p, "alist", { 9 })
    eq(zel.attr(p, "alist"), 9, "one value reads back as the value, not a table")

    zel.attr(p, "alist", 5, 6, 7)
    eq(zel.attr(p, "alist"), 5, "values after the first are not written")

    zel.attr(p, "alist", {})
    raises(function() return zel.attr(p, "alist") end, "couldn't get values for attribute alist")
end)

case("creation arguments are readable through a read-only attribute", function()
    local p = probe(1, "b", 2.5)
    local args = zel.attr(p, "args")
    eq(#args, 3)
    eq(args[1], 1)
    eq(args[2], "b")
    eq(args[3], 2.5)
    zel.attr(p, "args", { 4 })
    eq(#zel.attr(p, "args"), 3, "the host refuses the write silently")
    raises(function() return zel.attr(probe(), "args") end, "couldn't get values for attribute args")
end)

case("names that are no attribute, and values that are no wrapper, are refused", function()
    local p = probe()
    raises(function() return zel.attr(p, "nosuch") end, "nosuch is not a valid attribute")
    raises(function() return zel.attr(p, "nosuch", 1) end, "nosuch is not a valid attribute")
    raises(function() return zel.attr(nil, "along") end, "along is not a valid attribute")
    raises(function() return zel.attr(p:ptr(), "along") end, "along is not a valid attribute")
    raises(function() zel.attr(p, {}) end, "bad argument #2 to 'attr'")
    raises(function() zel.attr(p) end, "bad argument #2 to 'attr'")
end)

case("the host's own attributes of a box are there too", function()
    local p = probe()
    eq(zel.attr(p, "numinlets"), 2)
    eq(zel.attr(p, "numoutlets"), 1)
end)

T.finish()
