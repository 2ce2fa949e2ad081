-- Lua 5.1.5 faults that a plain script reached inside Lua's own code (a
-- crash in the release build, signed overflow under UBSan).  Each case runs
-- in a fresh chunk; the sanitizer build of this test is what proves the
-- absence of undefined behaviour.
local T = require "tests.lua.harness"

local function run(src)
    return pcall(assert(loadstring(src)))
end

T.cases("value", {
    { "return -2^31", -2147483648 },
    { "local t = {} t[-2^31] = 'min' return t[-2^31]", "min" },
    { "return select('#', unpack({}, 2^31 - 3, 2^31 - 1))", 3 },
    { "return select('#', unpack({}, 2^31 - 1, 2^31 - 1))", 1 },
    { "return unpack({'a', 'b', 'c'}, 2)", "b" },
    { "return select('#', unpack({}, 5, 4))", 0 },
    { "return string.rep('ab', 3.7)", "ababab" },
    { "return string.rep('x', -2^31)", "" },
    { "return string.rep('x', 0/0)", "" },
    { "return string.rep('', 2^40)", "" },
}, function(c)
    local ok, got = run(c[1])
    T.eq(ok, true, "runs")
    T.eq(got, c[2])
end)

T.cases("error", {
    { "return select('#', unpack({}, 0, 2^31 - 1))", "too many results to unpack" },
    { "return select('#', unpack({}, -2^31, 2^31 - 1))", "too many results to unpack" },
    { "return string.rep('x', 2^31)", "resulting string too large" },
    { "return string.rep('abc', 2^30)", "resulting string too large" },
}, function(c)
    T.raises(function() assert(loadstring(c[1]))() end, c[2])
end)

T.finish()
