-- Lua 5.1.5 faults that a plain script reached inside Lua's own code (a
-- crash in the release build, signed overflow under UBSan).  Each case runs
-- in a fresh chunk; the sanitizer build of this test is what proves the
-- absence of undefined behaviour.

local cases = {
    { "return -2^31", true, -2147483648 },
    { "local t = {} t[-2^31] = 'min' return t[-2^31]", true, "min" },
    { "return select('#', unpack({}, 0, 2^31 - 1))", false, "too many results to unpack" },
    { "return select('#', unpack({}, -2^31, 2^31 - 1))", false, "too many results to unpack" },
    { "return select('#', unpack({}, 2^31 - 3, 2^31 - 1))", true, 3 },
    { "return select('#', unpack({}, 2^31 - 1, 2^31 - 1))", true, 1 },
    { "return unpack({'a', 'b', 'c'}, 2)", true, "b" },
    { "return select('#', unpack({}, 5, 4))", true, 0 },
    { "return string.rep('x', 2^31)", false, "resulting string too large" },
    { "return string.rep('abc', 2^30)", false, "resulting string too large" },
    { "return string.rep('ab', 3.7)", true, "ababab" },
    { "return string.rep('x', -2^31)", true, "" },
    { "return string.rep('x', 0/0)", true, "" },
    { "return string.rep('', 2^40)", true, "" },
}

local failed = 0
for _, case in ipairs(cases) do
    local src, ok_expected, expected = case[1], case[2], case[3]
    local chunk = assert(loadstring(src))
    local ok, got = pcall(chunk)
    local good
    if ok_expected then
        good = ok and got == expected
    else
        good = not ok and type(got) == "string" and got:find(expected, 1, true) ~= nil
    end
    if not good then
        failed = failed + 1
        print(("FAIL %s\n  expected %s %s\n  got      %s %s"):format(
            src, ok_expected and "value" or "error", tostring(expected),
            ok and "value" or "error", tostring(got)))
    end
end
print(("%d passed, %d failed"):format(#cases - failed, failed))
if failed > 0 then os.exit(1) end
