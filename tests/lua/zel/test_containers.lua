-- Linked lists, dictionaries, atom arrays, hash tables and host strings used
-- like Lua values.
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, raises, pack, same = T.case, T.eq, T.raises, T.pack, T.same_object

local function probe()
    return assert(zel.nobox("probe"))
end

-- ---- linked lists (indexed from 1) ----------------------------------------

case("a linked list of two items", function()
    local a, b = probe(), probe()
    local l = zel.linklist(true)
    eq(zel.object_classname(l), "linklist")
    eq(#l, 0)
    eq(l:append(a), 1)
    eq(l:append(b), 2)
    eq(#l, 2)
    T.truthy(same(l[1], a), "index 1 is the first item")
    T.truthy(same(l[2], b), "index 2 is the second item")
    T.truthy(same(l["2"], b), "a numeric string is an index")
    T.truthy(same(l[1.9], a), "a fraction is cut toward zero")
    eq(l[3], nil)
    eq(l[0], nil)
    eq(l[-1], nil)
    local items = pack(l:unpack())
    eq(items.n, 2)
    T.truthy(same(items[1], a) and same(items[2], b), "unpack gives the items in order")
    local t = l:table()
    eq(#t, 2)
    T.truthy(same(t[2], b))
    eq(select("#", zel.linklist(true):unpack()), 0, "an empty list unpacks to nothing")
end)

case("a linked list's own entries and appends", function()
    local l = zel.linklist(true)
    local p = probe()
    for _, key in ipairs { "unpack", "table", "append", "ptr", "method" } do
        eq(type(l[key]), "function", key)
    end
    eq(l.nosuch, nil)
    eq(l:append(), 0, "appending nothing gives the size")
    eq(l:append(p, p, p), 3, "the result of the last append")
    eq(l:append(5), 4, "a value that is no wrapper appends a null item")
    eq(l[4], nil)
    local t = l:table()
    eq(t[4], nil)
    T.truthy(same(t[3], p))
    eq(l:append(), 4)
    raises(function() l.append(zel.dictionary(true), p) end, "not a linklist")
    raises(function() l.append(5) end, "bad argument #1")
end)

case("linked list entries given another value answer nothing", function()
    local mt = getmetatable(zel.linklist(true))
    local d = zel.dictionary(true)
    for _, f in ipairs { mt.__len, mt.__index, mt.unpack, mt.table } do
        eq(select("#", f(d, 1)), 0)
        eq(select("#", f(7, 1)), 0)
    end
end)

-- ---- dictionaries -----------------------------------------------------------

case("dictionary entries of every kind", function()
    local d = zel.dictionary(true)
    eq(zel.object_classname(d), "dictionary")
    d.color = "red"
    eq(d.color, "red")
    d.n = 3
    eq(d.n, 3)
    d.x = 2.5
    eq(d.x, 2.5)
    d[5] = "five"
    eq(d["5"], "five", "a number key is its string form")
    eq(d[5], "five")
    d.list = { 1, 2, "three" }
    local l = d.list
    eq(type(l), "table")
    eq(#l, 3)
    eq(l[3], "three")
    T.truthy(d.list ~= l, "each read copies the stored array into a new table")
    eq(d.missing, nil)
    eq(select("#", d.missing), 1)
    eq(#d, 5)
    raises(function() d[{}] = 1 end, "bad argument #2")
    raises(function() return d[true] end, "bad argument #2")
end)

-- A key is found by its text alone: keys made, used and collected one after
-- another, whose memory later keys take again, still reach their own
-- entries, and so does the text before a zero byte.
case("keys whose strings were collected find their own entries", function()
    local d = zel.dictionary(true)
    for i = 1, 5000 do
        d["key" .. i] = i
        eq(d["key" .. i], i, "key" .. i .. " at once")
        if i % 50 == 0 then
            collectgarbage()
        end
    end
    collectgarbage()
    for i = 1, 5000 do
        eq(d["key" .. i], i, "key" .. i .. " again")
    end
end)

case("a key with a zero byte names the entry of the text before it", function()
    local d = zel.dictionary(true)
    d.a = 1
    for _ = 1, 3 do
        eq(d["a\0b"], 1)
    end
    d["a\0b"] = 2
    eq(d.a, 2)
    eq(#d, 1)
end)

case("nil stores an empty entry, which stays a key", function()
    local d = zel.dictionary(true)
    d.sub = nil
    eq(#d, 1)
    eq(d.sub, nil)
    eq(pack(d:keys())[1], "sub")
end)

case("entry names that are metatable keys read as the metatable's entries", function()
    local d = zel.dictionary(true)
    d.keys = "shadowed"
    eq(type(d.keys), "function")
    eq(type(d.appendstring), "function")
    eq(type(d.ptr), "function")
    eq(pack(d:keys())[1], "keys", "the entry is stored all the same")
end)

case("keys gives the names as several values", function()
    eq(select("#", zel.dictionary(true):keys()), 0)
    local d = zel.dictionary(true)
    d.a = 1
    d.b = 2
    local k = pack(d:keys())
    eq(k.n, 2)
    table.sort(k)
    eq(k[1], "a")
    eq(k[2], "b")
end)

case("typed appends", function()
    local d = zel.dictionary(true)
    d:appendstring("s", "text")
    d:appendlong("l", 3.9)
    d:appendlong("neg", -3.9)
    d:appendfloat("f", 2)
    d:appendsym("y", "name")
    eq(zel.object_classname(d.s), "string", "a string entry is a host string")
    eq(d.s:value(), "text")
    eq(d.l, 3)
    eq(d.neg, -3)
    eq(d.f, 2)
    eq(d.y, "name")
    -- The colon form does not count the dictionary among the arguments.
    raises(function() d:appendlong("l", "many") end, "bad argument #2 to 'appendlong' (number expected")
    raises(function() d.appendstring(d, "s") end, "bad argument #3 to 'appendstring' (string expected")
    raises(function() d:appendfloat(nil, 1) end, "bad argument #1 to 'appendfloat' (string expected")
    local count = #d
    d:appenddictionary("z", 5)
    d.appendstring(probe(), "k", "v")
    eq(#d, count, "nothing stored for a value that is no dictionary")
end)

case("nested dictionaries and atom arrays", function()
    local d = zel.dictionary(true)
    local inner = zel.dictionary(true)
    inner.v = 1
    inner.deep = { 4, 5 }
    d:appenddictionary("sub", inner)
    local sub = d.sub
    eq(zel.object_classname(sub), "dictionary")
    eq(sub.v, 1)
    eq(sub.deep[2], 5)
    local arr = zel.atomarray(7, "x")
    d.arr = arr
    local t = d.arr
    eq(type(t), "table", "an atom array entry reads as a table")
    eq(t[1], 7)
    eq(t[2], "x")
    d.s = zel.string("str", true)
    local s = d.s
    eq(zel.object_classname(s), "string", "a host string entry reads as its wrapper")
end)

case("dictionary entries given another value answer nothing", function()
    local mt = getmetatable(zel.dictionary(true))
    local l = zel.linklist(true)
    eq(select("#", mt.__len(l)), 0)
    eq(select("#", mt.__index(l, "x")), 0)
    eq(select("#", mt.keys(l)), 0)
    mt.__newindex(l, "x", 1)
end)

-- ---- atom arrays (indexed from 0) -------------------------------------------

case("an atom array of a number and a string", function()
    local a = zel.atomarray(10, "x")
    eq(zel.object_classname(a), "atomarray")
    eq(#a, 2)
    eq(a[0], 10)
    eq(a[1], "x")
    eq(a["1"], "x")
    raises(function() return a[2] end, "lua: ZEL_ERR_GENERIC: index 2 out of range (size 2)")
    raises(function() return a[-1] end, "lua: ZEL_ERR_GENERIC: index -1 out of range (size 2)")
    raises(function() return zel.atomarray()[0] end, "lua: ZEL_ERR_GENERIC: index 0 out of range (size 0)")
    a[1] = 5
    eq(a[1], 5)
    a[7] = 1
    a[-1] = 1
    a[2] = 1
    eq(#a, 2, "assignments outside the array change nothing")
    eq(a[0], 10)
    a:append("y")
    eq(#a, 3)
    eq(a[2], "y")
    local all = pack(a:unpack())
    eq(all.n, 3)
    eq(all[1], 10)
    eq(all[2], 5)
    eq(all[3], "y")
    eq(type(a.append), "function")
    eq(type(a.ptr), "function")
    raises(function() return a.nosuch end, "bad argument #2")
    raises(function() a.x = 1 end, "bad argument #2")
end)

case("atom arrays hold every argument and may be empty", function()
    local many = {}
    for i = 1, 100 do many[i] = i end
    local a = zel.atomarray(unpack(many))
    eq(#a, 100, "no limit of 64 when making an array")
    eq(a[99], 100)
    local e = zel.atomarray()
    eq(#e, 0)
    eq(select("#", e:unpack()), 0)
    local n = zel.atomarray_nogc(1, 2)
    eq(#n, 2)
    local withobj = zel.atomarray(n, true, nil)
    T.truthy(same(withobj[0], n))
    eq(withobj[1], 1)
    eq(withobj[2], nil)
end)

case("atom array entries refuse other values", function()
    local mt = getmetatable(zel.atomarray())
    local l = zel.linklist(true)
    eq(mt.__len(l), 0)
    eq(mt.__len(5), 0)
    raises(function() mt.__index(l, 0) end, "expected atomarray")
    raises(function() mt.__newindex(l, 0, 1) end, "expected atomarray")
    raises(function() mt.__newindex(l, "x", 1) end, "bad argument #2")
    raises(function() mt.append(l, 1) end, "expected atomarray")
    raises(function() mt.unpack(l) end, "expected atomarray")
end)

-- ---- hash tables and strings --------------------------------------------------

case("hash tables", function()
    local h = zel.hashtab()
    eq(zel.object_classname(h), "hashtab")
    eq(zel.object_classname(zel.hashtab(64, true)), "hashtab")
    eq(type(h.ptr), "function", "only the generic entries")
    eq(rawget(getmetatable(h), "__len"), nil)
    raises(function() zel.hashtab("many") end, "bad argument #1")
end)

case("host strings", function()
    local s = zel.string("abc", true)
    eq(zel.object_classname(s), "string")
    eq(zel.string_value(s), "abc")
    eq(s:value(), "abc")
    eq(zel.string(""):value(), "")
    eq(select("#", zel.string_value("abc")), 0)
    eq(select("#", zel.string_value(zel.dictionary(true))), 0)
    eq(select("#", s.value(probe())), 0)
    raises(function() zel.string() end, "bad argument #1")
end)

T.finish()
