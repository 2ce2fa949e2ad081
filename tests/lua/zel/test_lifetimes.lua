-- References that outlive their objects: container entries, atom-array
-- elements, attributes and walks that name an object whose owning wrapper
-- was collected read as plain pointers, never as wrappers of freed memory.
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, raises = T.case, T.eq, T.raises

local function collect()
    collectgarbage()
    collectgarbage()
end

-- A value that names no live object: a light userdata without a class.
local function is_plain_pointer(v, ptr, what)
    eq(type(v), "userdata", what)
    eq(getmetatable(v), nil, what .. " has no class metatable")
    raises(function() return zel.object_classname(v) end, "invalid Zel object")
    if ptr ~= nil then
        T.truthy(v == ptr, what .. " is the old object's pointer")
    end
end

local function in_list(o)
    local l = zel.linklist(true)
    l:append(o)
    return l
end

-- Each store keeps a reference to an object made by nobox; the reads give it back.
local stores = {
    { "linked list index", in_list, function(l) return l[1] end },
    { "linked list unpack", in_list, function(l) return (l:unpack()) end },
    { "linked list table", in_list, function(l) return l:table()[1] end },
    { "dictionary entry", function(o) local d = zel.dictionary(true) d.obj = o return d end,
      function(d) return d.obj end },
    { "dictionary table entry", function(o) local d = zel.dictionary(true) d.t = { 1, o } return d end,
      function(d) return d.t[2] end },
    { "atom array element", function(o) return zel.atomarray(1, o) end,
      function(a) return a[1] end },
    { "atom array unpack", function(o) return zel.atomarray(o) end,
      function(a) return (a:unpack()) end },
    { "object attribute", function(o) local p = zel.nobox("probe") zel.attr(p, "aobj", o) return p end,
      function(p) return zel.attr(p, "aobj") end },
    { "list attribute", function(o) local p = zel.nobox("probe") zel.attr(p, "alist", { 1, o }) return p end,
      function(p) return zel.attr(p, "alist")[2] end },
    { "method result", function(o) local p = zel.nobox("probe") p:method("setobj", o) return p end,
      function(p) return p:lastatom(0) end },
}

for _, s in ipairs(stores) do
    local what, store, read = s[1], s[2], s[3]
    case("a " .. what .. " naming a collected object", function()
        local holder, ptr
        do
            local o = zel.nobox("probe")
            ptr = o:ptr()
            holder = store(o)
            eq(zel.object_classname(read(holder)), "probe", what .. " while the object lives")
        end
        collect()
        is_plain_pointer(read(holder), ptr, what)
        -- Handing the pointer on keeps it a pointer.
        local again = zel.atomarray(read(holder))
        is_plain_pointer(again[0], ptr, what .. " copied")
    end)
end

case("the scripts that once reached freed memory", function()
    local ll = zel.linklist(); ll:append(zel.nobox("probe")); collect(); is_plain_pointer(ll[1], nil, "ll[1]")
    local d = zel.dictionary(); d.obj = zel.nobox("probe"); collect(); is_plain_pointer(d.obj, nil, "d.obj")
    local p = zel.nobox("probe"); zel.attr(p, "aobj", zel.nobox("probe")); collect()
    is_plain_pointer(zel.attr(p, "aobj"), nil, "aobj")
    local e = zel.dictionary(true); e.sub = zel.dictionary(true); collect()
    is_plain_pointer(e.sub, nil, "e.sub")
    raises(function() return #e.sub end, "attempt to get length")
end)

case("a nested dictionary lives while its own wrapper does", function()
    local d, sub = zel.dictionary(true), zel.dictionary(true)
    d.sub = sub
    sub.x = 5
    collect()
    eq(d.sub.x, 5)
    eq(#d.sub, 1)
end)

case("graph walks over boxes of a released patch", function()
    local kept = zel.linklist(true)
    local node, edge
    do
        local patch = zel.nobox("patcher")
        local a, b = zel.newobject_sprintf(patch, "probe"), zel.newobject_sprintf(patch, "probe")
        patch:method("connect", a, 0, b, 0)
        local g = patch:method("graph")
        node = g:nodes()[1]
        edge = g:edges()[1]
        kept:append(g, node, edge, node:peer())
        eq(zel.object_classname(kept[2]), "multinode")
    end
    collect()
    for i = 1, 4 do
        is_plain_pointer(kept[i], nil, "item " .. i)
    end
    -- Wrappers of the released nodes and edges answer nothing.
    eq(select("#", node:inputs()), 0)
    eq(select("#", node:peer()), 0)
    eq(select("#", edge:src()), 0)
    raises(function() return zel.call(node, "anything") end,
        "attempt to call method 'anything' of a multinode object that was released")
end)

case("wrappers released by a hand-called __gc stay safe", function()
    local o = zel.nobox("probe")
    local l = zel.linklist(true)
    l:append(o)
    local ref = l[1]
    getmetatable(o).__gc(o)
    getmetatable(o).__gc(o)
    raises(function() o:bang() end, "attempt to call method with no object")
    raises(function() zel.call(o, "bang") end, "attempt to call method with no object")
    T.truthy(tostring(o):find("released", 1, true), "tostring says released")
    raises(function() zel.call(ref, "list", 1) end, "attempt to call method 'list' of a probe object that was released")
    raises(function() ref:bang() end, "attempt to call method 'bang' of a probe object that was released")
    is_plain_pointer(l[1], nil, "the list entry")
    eq(zel.object_classname(l), "linklist")
end)

-- A box the patch has deleted: every way of reaching its methods and
-- attributes says the object is gone, not that the method is missing.
T.cases("a call on an object the host released", {
    { "call, typed", function(b) return zel.call(b, "sum", 1, 2) end, "call method 'sum'" },
    { "call, free list", function(b) return zel.call(b, "echo", 1) end, "call method 'echo'" },
    { "call, raw", function(b) return zel.call(b, "zero") end, "call method 'zero'" },
    { "the metatable's method", function(b) return b:method("list") end, "call method 'list'" },
    { "colon form, free list", function(b) return b:list(1) end, "call method 'list'" },
    { "colon form, no arguments", function(b) return b:bang() end, "call method 'bang'" },
    { "methodparse", function(b) return zel.methodparse(b, "echo", "1") end, "call method 'echo'" },
    { "attribute read", function(b) return zel.attr(b, "along") end, "use attribute 'along'" },
    { "attribute write", function(b) return zel.attr(b, "along", 1) end, "use attribute 'along'" },
}, function(c)
    local patch = zel.nobox("patcher")
    local box = zel.newobject_sprintf(patch, "probe")
    patch:method("delete", box)
    raises(function() return c[2](box) end, "attempt to " .. c[3] .. " of a probe object that was released")
end)

case("a live object without the method is still told so", function()
    local p = zel.nobox("probe")
    raises(function() return zel.call(p, "nosuch") end, "object does not respond to selector nosuch")
    raises(function() return zel.attr(p, "nosuch") end, "nosuch is not a valid attribute")
end)

case("a host string's text pointer is never read as an object", function()
    local s = zel.string("ab", true)
    local text = zel.call(s, "getptr")
    eq(type(text), "userdata")
    local a = zel.atomarray(text)
    is_plain_pointer(a[0], text, "the text pointer")
end)

T.finish()
