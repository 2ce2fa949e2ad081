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

-- A binary chunk's sizes are claims: one made huge by corruption is found
-- short at once ("unexpected end"), without the loader first allocating
-- what it claims ("not enough memory" after gigabytes).
local function at_int(chunk, at, bytes)
    return chunk:sub(1, at - 1) .. bytes .. chunk:sub(at + #bytes)
end
local function dumped()
    return string.dump(function(a) local t = { "k", 1.5, a } return t, #t end)
end
T.case("a corrupt size in a binary chunk", function()
    local chunk = dumped()
    local worst = 0
    for at = 13, #chunk - 3 do
        for _, bytes in ipairs({ "\255\255\255\127", "\0\0\0\64" }) do
            local fn, err = loadstring(at_int(chunk, at, bytes), "=chunk")
            if not fn then
                T.ok(err:find("precompiled chunk", 1, true), "refused as a bad chunk at " .. at .. ": " .. err)
            end
        end
    end
    for at = 13, #chunk - 7 do
        local fn, err = loadstring(at_int(chunk, at, "\0\0\0\0\0\0\0\64"), "=chunk")
        if not fn then
            T.ok(err:find("precompiled chunk", 1, true), "refused as a bad chunk at " .. at .. ": " .. err)
        end
    end
    -- the header's sizes, the string sizes and the counts: the source name's
    -- size is the first field after the header
    local fn, err = loadstring(at_int(chunk, 13, "\0\0\0\0\0\0\0\64"), "=chunk")
    T.eq(fn, nil)
    T.eq(err, "chunk: unexpected end in precompiled chunk")
end)

T.case("chunks of every size still load", function()
    local fn = assert(loadstring(dumped()))
    local t, n = fn("x")
    T.eq(t, { "k", 1.5, "x" })
    T.eq(n, 3)
    local parts = {}
    -- more instructions, constants and line entries than one piece
    for i = 1, 6000 do parts[i] = "t[" .. (i % 150) .. "] = " .. i .. " .. 'constant " .. i .. "'" end
    local src = "local t = {} " .. table.concat(parts, "\n") .. " return t[1]"
    local big = assert(loadstring(src))
    local again = assert(loadstring(string.dump(big)))
    T.eq(again(), big())
    local long = string.rep("abc", 50000)
    T.eq(assert(loadstring(string.dump(assert(loadstring("return '" .. long .. "'")))))(), long)
end)

-- io.read(0) pushes the empty string from a null pointer; under UBSan
-- that was a null argument to memcmp.
T.case("read(0)", function()
    local path = os.tmpname()
    local f = assert(io.open(path, "w"))
    f:write("x")
    f:close()
    f = assert(io.open(path))
    T.eq(f:read(0), "")
    T.eq(f:read(1), "x")
    T.eq(f:read(0), nil)
    f:close()
    os.remove(path)
end)

T.finish()
