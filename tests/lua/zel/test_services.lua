-- The module table's services as a script sees them: constants, the clock,
-- the application path, console posting and object errors.
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, raises = T.case, T.eq, T.raises

case("constants", function()
    eq(zel.MAC_VERSION, true)
    eq(zel.TEXT, 1413830740)
    eq(zel.FOLD, 1718578276)
    eq(zel.call, zel.method)
end)

case("the clock counts milliseconds forward", function()
    local t0 = zel.systimer_gettime()
    eq(type(t0), "number")
    local spin = os.clock() + 0.02
    while os.clock() < spin do end
    local t1 = zel.systimer_gettime()
    T.truthy(t1 - t0 >= 15 and t1 - t0 < 10000, "elapsed " .. (t1 - t0))
end)

case("the application path is a plain path", function()
    eq(type(zel.apppath), "string")
    eq(zel.apppath:sub(1, 1), "/")
    T.truthy(not zel.apppath:find(":/", 1, true), zel.apppath)
end)

case("posting returns nothing and takes any values", function()
    local raising = setmetatable({}, { __tostring = function() error("no text") end })
    eq(select("#", zel.post("a", 1, nil, true, {}, raising)), 0)
    eq(select("#", zel.post()), 0)
end)

case("object errors and warnings need an object and a text", function()
    local p = zel.nobox("probe")
    eq(select("#", zel.object_error(p, "reported by a script")), 0)
    eq(select("#", zel.object_warn(p, "a warning")), 0)
    raises(function() return zel.object_warn({}, "x") end, "attempt to call object_error with no object")
    raises(function() zel.object_error(p, nil) end, "bad argument #2 to 'object_error'")
end)

T.finish()
