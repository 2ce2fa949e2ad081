-- zel.util: unique names, printing lines and tables, JSON and patch files,
-- and its place in the global zel table beside the bridge.
local util = require "zel.util"
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, raises, pack = T.case, T.eq, T.raises, T.pack

local printed = T.printed

case("the utilities sit in the global zel table beside the bridge", function()
    eq(zel.util, util)
    eq(_G.zel, zel)
    eq(package.loaded["zel.util"], util)
    eq(type(zel.post), "function")
end)

case("a global zel that is not a table is a name conflict", function()
    -- A built-in module whose body fails makes the require fail with its
    -- message and stays unloaded.
    package.loaded["zel.util"] = nil
    local saved = _G.zel
    _G.zel = 5
    local ok, r = pcall(require, "zel.util")
    local after, entry = _G.zel, package.loaded["zel.util"]
    _G.zel = saved
    package.loaded["zel.util"] = util
    eq(ok, false)
    T.truthy(r:find("name conflict for module 'zel.util'", 1, true), r)
    eq(entry, nil, "the module is not loaded")
    eq(after, 5, "the global is left as it was")
end)

case("uid counts once for every prefix", function()
    eq(util.uid(), "anon1")
    eq(util.uid(), "anon2")
    eq(util.uid("box"), "box3")
    eq(util.uid(), "anon4")
end)

case("printlines numbers the lines and drops carriage returns before line feeds", function()
    eq(printed(util.printlines, "one\r\ntwo\nthree"), { "1\tone", "2\ttwo", "3\tthree" })
    eq(printed(util.printlines, "a\n"), { "1\ta", "2\t" }, "a text ending in a line feed")
    eq(printed(util.printlines, ""), { "1\t" })
    eq(printed(util.printlines, "x\ry\r\n\n", true), { "x\ry", "", "" }, "without numbers")
end)

case("table_tostring writes Lua-like text", function()
    eq(util.table_tostring({ count = 1 }, "t"), "t = {\n  count = 1.000000,\n},")
    eq(util.table_tostring("s", "n"), "n = [==[s]==],")
    eq(util.table_tostring(2.5, "n", "    "), "    n = 2.500000,")
    eq(util.table_tostring({ print = 1 }, "t"), "t = {\n  ['print'] = 1.000000,\n},", "a key naming a global")
    eq(util.table_tostring({ "x" }, "t"), "t = {\n  [1] = [==[x]==],\n},")
    eq(util.table_tostring({ flag = true }, "t"), "t = {\n\n},", "a boolean gives an empty line")
    eq(util.table_tostring({ [true] = 1 }, "t"), "t = {\n  booleantrue = 1.000000,\n},")
    eq(util.table_tostring({ inner = { v = "w" } }, "t"),
        "t = {\n  inner = {\n    v = [==[w]==],\n  },\n},")
    eq(util.table_tostring(print, "f"), "")
end)

case("table_tostring marks a table inside itself instead of entering it again", function()
    local t = { n = 1 }
    t.self = t
    local memo = "<memoed " .. string.format("%q", tostring(t)) .. ">"
    local text = util.table_tostring(t, "t")
    local lines = {}
    for line in (text .. "\n"):gmatch("(.-)\n") do lines[#lines + 1] = line end
    table.sort(lines)
    eq(lines, { "  n = 1.000000,", "  self = " .. memo .. ",", "t = {", "}," })
    -- A table met twice on different paths is no cycle and is written twice.
    local shared = { v = 2 }
    local twice = util.table_tostring({ a = shared, b = shared }, "t")
    eq(select(2, twice:gsub("v = 2%.000000,", "")), 2, "both occurrences written in full")
    local g = util.table_tostring(_G, "G")
    T.truthy(g:find("['_G'] = <memoed", 1, true), "_G inside itself is marked")
end)

T.cases("the utilities check their arguments", {
    { "uid", function() local r = util.uid({}); return r end,
        "bad argument #1 to 'uid' (number or string expected, got table)" },
    { "printlines", function() local r = util.printlines(); return r end,
        "bad argument #1 to 'printlines' (number or string expected, got nil)" },
    { "table_tostring", function() local r = util.table_tostring({}, "t", 2); return r end,
        "bad argument #3 to 'table_tostring' (string expected, got number)" },
    { "printt", function() local r = util.printt("t"); return r end,
        "bad argument #1 to 'printt' (table expected, got string)" },
    { "printt level", function() local r = util.printt({}, "t", "deep"); return r end,
        "bad argument #3 to 'printt' (number expected, got string)" },
    { "printt memo", function() local r = util.printt({}, "t", 0, 1); return r end,
        "bad argument #4 to 'printt' (table expected, got number)" },
    { "json_decode", function() local r = util.json_decode(nil); return r end,
        "bad argument #1 to 'json_decode' (string expected, got nil)" },
    { "zelpat_decode", function() local r = util.zelpat_decode({}); return r end,
        "bad argument #1 to 'zelpat_decode' (string expected, got table)" },
}, function(c)
    -- Not tail calls, so that the caller's position is known.
    local err = raises(c[2], c[3])
    T.truthy(err:find("^[^:]*test_util%.lua:%d+: bad argument"), "the caller's position comes first: " .. err)
end)

case("the arguments that were always accepted still are", function()
    T.truthy(util.uid(7):find("^7%d+$"), "a number prefix")
    eq(printed(util.printlines, 12), { "1\t12" })
    eq(util.table_tostring(1, "x"), "x = 1.000000,")
end)

case("printtable prints the text of table_tostring with line numbers", function()
    eq(printed(util.printtable, { a = "s" }, "n"), { "1\tn = {", "2\t  a = [==[s]==],", "3\t}," })
    eq(printed(util.printtable, {}), { "1\t = {", "2\t}," })
end)

case("printt prints non-index entries first and memoes tables it has printed", function()
    local t = { 10, 20, x = "y" }
    t.me = t
    local lines = printed(util.printt, t, "top")
    eq(lines[1], '["top"] = {')
    eq(lines[#lines], "}")
    local me_at, x_at
    for i, l in ipairs(lines) do
        if l == '    ["me"] = {' then me_at = i end
        if l == '    ["x"] = "y"' then x_at = i end
    end
    T.truthy(me_at and x_at, "both named entries printed")
    eq(lines[me_at + 1], '        <memoed ' .. string.format("%q", tostring(t)) .. '>')
    eq(lines[me_at + 2], "    }")
    local idx1 = #lines - 2
    eq(lines[idx1], "    [1] = 10")
    eq(lines[idx1 + 1], "    [2] = 20")
    T.truthy(me_at < idx1 and x_at < idx1, "index entries come last")

    eq(printed(util.printt, { flag = false }, nil, 1),
        { "    [] = {", '        ["flag"] = false', "    }" }, "level and nil name")
end)

case("json_decode uses the luajson decoder", function()
    local v = util.json_decode('{"a": [1, 2, {"b": "c"}], "n": 2.5, "t": true}')
    eq(v.a[2], 2)
    eq(v.a[3].b, "c")
    eq(v.n, 2.5)
    eq(v.t, true)
    eq(util.json_decode("[]", "named")[1], nil)
    T.truthy(not pcall(util.json_decode, "{not json"), "invalid JSON fails in the decoder")
end)

case("zelpat_decode reads a patch file and names the patch", function()
    local dir = os.tmpname()
    os.remove(dir)
    assert(os.execute("mkdir -p '" .. dir .. "'") == 0)
    local function write(name, text)
        local f = assert(io.open(dir .. "/" .. name, "w"))
        f:write(text)
        f:close()
        return dir .. "/" .. name
    end
    local doc, name = util.zelpat_decode(write("my_patch2.zelpat", '{"boxes": [{"text": "probe"}]}'))
    eq(doc.boxes[1].text, "probe")
    eq(name, "my_patch2")
    local _, other = util.zelpat_decode(write("my-patch.zelpat", "{}"))
    eq(other, "patch", "only the last run of word characters")
    local r = pack(util.zelpat_decode(write("plain.json", "[1]")))
    eq(r.n, 2)
    eq(r[1][1], 1)
    eq(r[2], nil, "no patch name without the extension")
    eq(select("#", util.zelpat_decode(dir .. "/missing.zelpat")), 0)
    T.truthy(not pcall(util.zelpat_decode, write("bad.zelpat", "{")), "a file that is not JSON fails")
    os.execute("rm -rf '" .. dir .. "'")
end)

T.finish()
