-- Calling the methods of a host "probe" in every way a script can: the colon
-- form, zel.call / zel.method, the metatable's "method" entry and
-- zel.methodparse; the errors of a failed call; the class tables.
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, raises, pack = T.case, T.eq, T.raises, T.pack

local A_LONG, A_FLOAT, A_SYM, A_OBJ = 1, 2, 3, 4

local function new_probe(...)
    local p = zel.nobox("probe", ...)
    assert(p, "the host has no probe class")
    return p
end

-- The atoms of the probe's last recorded call, as {type, value} pairs.
local function last_call(p)
    local atoms = {}
    for i = 0, p:last() - 1 do
        atoms[#atoms + 1] = { p:lasttype(i), p:lastatom(i) }
    end
    return p:lastname(), atoms
end

local function check_atoms(p, name, want)
    local got_name, got = last_call(p)
    eq(got_name, name, "method recorded")
    eq(#got, #want, "atom count of " .. name)
    for i, w in ipairs(want) do
        eq(got[i][1], w[1], "type of atom " .. i)
        if w[2] ~= nil then
            eq(got[i][2], w[2], "value of atom " .. i)
        end
    end
end

case("a probe answers the colon form for its gimme and argument-less methods", function()
    local p = new_probe()
    local mt = getmetatable(p)
    eq(type(mt.bang), "function")
    eq(type(mt.list), "function")
    eq(type(mt.echo), "function")
    eq(mt.sum, "A_LONG")
    eq(mt.scale, "A_FLOAT")
    eq(mt.name, "A_SYM")
    eq(mt.setobj, "A_OBJ")
    eq(mt.defaults, "A_DEFLONG")
    eq(mt.ptr_of, "A_CANT")
    eq(mt.zelclass, "probe")

    eq(select("#", p:bang()), 0, "results of a no-argument method")
    p:bang()
    eq(p:bangs(), 2)

    local r = pack(p:list(1, "a", 2.5))
    eq(r.n, 1, "a gimme method gives one value")
    eq(r[1], nil)
    check_atoms(p, "list", { { A_LONG, 1 }, { A_SYM, "a" }, { A_FLOAT, 2.5 } })
    eq(p:echo("x", 2), "x", "a gimmeback method returns its result")
end)

case("typed methods are reached through call, method and the method entry", function()
    local p = new_probe()
    raises(function() p:sum(1, 2) end,
        "attempt to call 'sum', an attribute of class probe holding \"A_LONG\": a method with typed arguments "
        .. "is called with zel.call(object, \"sum\", ...)")
    zel.call(p, "sum", 3, 4)
    check_atoms(p, "sum", { { A_LONG, 3 }, { A_LONG, 4 } })
    zel.method(p, "scale", 2)
    check_atoms(p, "scale", { { A_FLOAT, 2 } })
    p:method("name", "word")
    check_atoms(p, "name", { { A_SYM, "word" } })
    local q = new_probe()
    zel.call(p, "setobj", q)
    local _, atoms = last_call(p)
    eq(atoms[1][1], A_OBJ)
    T.truthy(T.same_object(atoms[1][2], q), "the object argument arrives as the same host object")
    zel.call(p, "defaults")
    check_atoms(p, "defaults", { { A_LONG, 0 }, { A_FLOAT, 0 }, { A_SYM, "" } })
    zel.call(p, "mixed", 1.5, 2, 3.5, "s", 4.5, q, 7, 8)
    check_atoms(p, "mixed", { { A_FLOAT, 1.5 }, { A_LONG, 2 }, { A_FLOAT, 3.5 }, { A_SYM, "s" },
        { A_FLOAT, 4.5 }, { A_OBJ }, { A_LONG, 7 }, { A_LONG, 8 } })
    eq(zel.call(p, "echo", 5), 5)
end)

case("a table argument gives the atoms, and nothing after it is sent", function()
    local p = new_probe()
    zel.call(p, "list", { 1, 2, 3 }, 4)
    check_atoms(p, "list", { { A_LONG, 1 }, { A_LONG, 2 }, { A_LONG, 3 } })
    zel.call(p, "list", 1, 2, 3)
    check_atoms(p, "list", { { A_LONG, 1 }, { A_LONG, 2 }, { A_LONG, 3 } })
    zel.call(p, "list", {})
    eq(p:last(), 0, "an empty table sends no atoms")
end)

case("at most 64 atoms are gathered for one call", function()
    local p = new_probe()
    local many = {}
    for i = 1, 70 do many[i] = i end
    for _, call in ipairs {
        function() zel.call(p, "list", many) end,
        function() zel.call(p, "list", unpack(many)) end,
        function() p:list(unpack(many)) end,
    } do
        call()
        eq(p:last(), 64)
        eq(p:lastatom(63), 64)
    end
end)

case("values convert to atoms by their Lua type", function()
    local p = new_probe()
    zel.call(p, "list", true, false, 3.0, -0.0, 2 ^ 63, "", "ab\0cd", nil, {}, print)
    check_atoms(p, "list", { { A_LONG, 1 }, { A_LONG, 0 }, { A_LONG, 3 }, { A_LONG, 0 }, { A_FLOAT, 2 ^ 63 },
        { A_SYM, "" }, { A_SYM, "ab" }, { 0 }, { 0 }, { 0 } })
    zel.call(p, "list", coroutine.create(function() end), p:ptr())
    local _, atoms = last_call(p)
    eq(atoms[1][1], A_OBJ)
    eq(atoms[1][2], nil, "a coroutine is a null object")
    eq(atoms[2][1], A_OBJ)
    T.truthy(T.same_object(atoms[2][2], p), "a light userdata is passed as the pointer it holds")
    eq(zel.call(p, "echo", true), 1, "true comes back as the number 1")
end)

-- A string in a class table called as a method is named as the class's
-- attribute; every other call of a string keeps Lua's own message, since
-- strings now have a "__call" that gives both.
local p_for_strings = zel.nobox("probe")
T.cases("calling a string", {
    { "a typed method in the colon form", function() return p_for_strings:scale(1) end,
        ":%d+: attempt to call 'scale', an attribute of class probe holding \"A_FLOAT\": a method with typed "
        .. "arguments is called with zel%.call%(object, \"scale\", %.%.%.%)$" },
    { "a typed method as a field", function() return p_for_strings.name(p_for_strings, "x") end,
        "attempt to call 'name', an attribute of class probe holding \"A_SYM\"" },
    { "the class name entry", function() return p_for_strings:zelclass() end,
        ":%d+: attempt to call 'zelclass', an attribute of class probe holding \"probe\", not a function$" },
    { "a string a script stored in the class table", function()
        zel.classdefine("probe").label = "A_LONG text"
        return p_for_strings:label()
    end, "attempt to call 'label', an attribute of class probe holding \"A_LONG text\", not a function$" },
    { "a type name under another name of the wrapper", function()
        local q = zel.nobox("probe")
        local t = { f = "A_LONG" }
        return t.f(q)
    end, ":%d+: attempt to call field 'f' %(a string value%)$" },
    { "a local", function() local s = "x"; return s() end, ":%d+: attempt to call local 's' %(a string value%)$" },
    { "a named global", function() rawset(_G, "some_text", "x"); return some_text() end, -- luacheck: ignore
        ":%d+: attempt to call global 'some_text' %(a string value%)$" },
    { "a method of a plain table", function() local t = { f = "x" }; return t:f() end,
        ":%d+: attempt to call method 'f' %(a string value%)$" },
    { "an expression", function() return ("x")() end, ":%d+: attempt to call a string value$" },
    { "a generic for over a string", function() for _ in "x" do end end, ":%d+: attempt to call a string value$" },
    { "from C", function() local _, e = pcall("x"); error(e, 0) end, "^attempt to call a string value$" },
}, function(c)
    local ok, err = pcall(c[2])
    eq(ok, false)
    T.truthy(tostring(err):find(c[3]), "message " .. T.show(err))
end)

case("a script's own __call of strings is kept", function()
    local mt = getmetatable("")
    local ours = mt.__call
    eq(type(ours), "function", "opening zel gave strings a __call")
    mt.__call = function(s, x) return s .. x end
    package.loaded.zel = nil
    require "zel"
    package.loaded.zel = zel
    eq(("a")("b"), "ab")
    mt.__call = ours
end)

case("results: none, a value, or a light userdata for raw methods", function()
    local p = new_probe()
    eq(select("#", zel.call(p, "list")), 0, "call of a method that returns nothing")
    eq(select("#", zel.call(p, "echo")), 0, "gimmeback that sets no result")
    local r = zel.call(p, "ptr_of", 1, 2)
    eq(type(r), "userdata")
    eq(getmetatable(r), nil, "a raw result is a light userdata")
    eq(r, p:ptr(), "ptr_of returns the probe itself")
    eq(p:lastname(), "ptr_of")
    zel.call(p, "words", 1, 2, 3)
    eq(p:lastname(), "words")
    eq(p:last(), 8)
    for i = 0, 7 do
        eq(p:lastatom(i), 0, "raw methods get eight zero words, not the Lua arguments")
    end
    eq(select("#", zel.call(p, "zero")), 0, "a raw method returning 0 gives no value")
end)

case("host failure codes become errors; other codes are success", function()
    local p = new_probe()
    for code, text in pairs {
        [-1] = "zel generic error",
        [-2] = "zel invalid pointer error",
        [-3] = "zel duplicate error",
        [-4] = "not enough memory",   -- Lua's own memory error
    } do
        raises(function() return zel.call(p, "fail", code) end, text)
        raises(function() p:fail(code) end, text)
        raises(function() return zel.methodparse(p, "fail", tostring(code)) end, text)
    end
    for _, code in ipairs { 0, 1, -5, 100 } do
        eq(select("#", zel.call(p, "fail", code)), 0, "code " .. code)
        eq(p:fail(code), nil)
    end
    -- A typed method whose arguments do not fit fails in the host.
    raises(function() return zel.call(p, "sum", "not a number") end, "zel generic error")
end)

case("calls without an object or with an unknown selector fail before the host is reached", function()
    local p = new_probe()
    p:bang()
    local calls_before = p:bangs()
    local bang = getmetatable(p).bang
    local list = getmetatable(p).list
    for _, bad in ipairs { false, 5, "probe", {}, p:ptr(), newproxy(true) } do
        raises(function() return zel.call(bad, "bang") end, "attempt to call method with no object")
        raises(function() return zel.methodparse(bad, "bang", "") end, "attempt to call method with no object")
        raises(function() return bang(bad) end, "attempt to call method with no object")
        raises(function() return list(bad, 1) end, "attempt to call method with no object")
    end
    raises(function() return zel.call(nil, "bang") end, "attempt to call method with no object")
    -- The argument-less entry of the probe's table, given a wrapper of another
    -- class, also when a script copies it into that class's table.
    for _, other in ipairs { zel.linklist(true), zel.dictionary(true), zel.atomarray(1) } do
        raises(function() return bang(other) end, "attempt to call method with no object")
    end
    local lmt = zel.classdefine("linklist")
    lmt.bang = bang
    local ok, err = pcall(function() zel.linklist(true):bang() end)
    lmt.bang = nil
    T.truthy(not ok and err:find("attempt to call method with no object", 1, true), tostring(err))
    eq(p:bangs(), calls_before, "no call reached the probe")
    raises(function() return zel.call(p, "nosuch") end, "object does not respond to selector nosuch")
    raises(function() return zel.methodparse(p, "nosuch", "1") end, "object does not respond to selector nosuch")
    raises(function() zel.call(p, {}) end, "bad argument #2 to 'call'")
    raises(function() zel.methodparse(p) end, "bad argument #2 to 'methodparse'")
end)

case("call answers by the method's own entry only where the entry stands for that name and class", function()
    local p = new_probe()
    local mt = getmetatable(p)
    p:bang()
    local calls_before = p:bangs()
    -- An entry stored under another name: the name is what is called.
    mt.alias = mt.list
    raises(function() return zel.call(p, "alias", 1) end, "object does not respond to selector alias")
    mt.alias = nil
    -- An entry copied into another class's table: that class's object is
    -- asked for the method.
    local lmt = zel.classdefine("linklist")
    lmt.list = mt.list
    raises(function() return zel.call(zel.linklist(true), "list", 1) end, "object does not respond to selector list")
    lmt.list = nil
    -- A metatable that lost its mark no longer makes a wrapper.
    local mark = mt.zelclass
    mt.zelclass = nil
    local ok, err = pcall(zel.call, p, "list", 1)
    mt.zelclass = mark
    T.truthy(not ok and err:find("attempt to call method with no object", 1, true), tostring(err))
    eq(p:bangs(), calls_before, "no call reached the probe")
    zel.call(p, "list", 7)
    check_atoms(p, "list", { { A_LONG, 7 } })
end)

case("methodparse sends the text for the host to parse", function()
    local p = new_probe()
    local r = pack(zel.methodparse(p, "list", "1 2.5 abc"))
    eq(r.n, 1, "methodparse always gives one value")
    eq(r[1], nil)
    check_atoms(p, "list", { { A_LONG, 1 }, { A_FLOAT, 2.5 }, { A_SYM, "abc" } })
    eq(zel.methodparse(p, "echo", "7 8"), 7)
    zel.methodparse(p, "list", 42)
    check_atoms(p, "list", { { A_LONG, 42 } })
    zel.methodparse(p, "list")
    eq(p:last(), 0, "no text gives no atoms")
    zel.methodparse(p, "list", {})
    eq(p:last(), 0, "a table is no text")
    zel.methodparse(p, "sum", "5 6")
    check_atoms(p, "sum", { { A_LONG, 5 }, { A_LONG, 6 } })
    zel.methodparse(p, "bang", "")
    eq(p:lastname(), "bang")
end)

case("classmethods lists the methods with their argument types", function()
    local methods = zel.classmethods("probe")
    local by_name = {}
    for _, m in pairs(methods) do
        by_name[m.m_sym] = m
        eq(type(m.m_fun), "userdata")
    end
    eq(#by_name.bang.m_type, 0)
    eq(by_name.list.m_type[1], "A_GIMME")
    eq(#by_name.list.m_type, 1)
    eq(by_name.sum.m_type[1], "A_LONG")
    eq(by_name.sum.m_type[2], "A_LONG")
    eq(#by_name.sum.m_type, 2)
    eq(#by_name.mixed.m_type, 8)
    eq(by_name.mixed.m_type[6], "A_OBJ")
    eq(by_name.ptr_of.m_type[1], "A_CANT")
    eq(methods[1].m_sym, "bang", "entries are keyed by their place in the class table")
    eq(zel.classmethods("probe").list, nil, "keys are indexes, not names")
    T.truthy(zel.classmethods("nosuch", "probe")[1], "the topmost argument names the class")
    raises(function() return zel.classmethods("nosuch") end, "class nosuch not found")
    raises(function() zel.classmethods() end, "bad argument #1 to 'classmethods'")
end)

case("classdefine gives the class table, and functions added to it reach every wrapper", function()
    local p = new_probe()
    local mt = zel.classdefine("probe")
    eq(mt, getmetatable(p))
    eq(zel.classdefine("probe", "nobox"), mt)
    function mt:twice()
        self:bang()
        self:bang()
        return "done"
    end
    eq(p:twice(), "done", "a wrapper made before the function was added")
    eq(p:bangs(), 2)
    eq(new_probe():twice(), "done")
    raises(function() return zel.classdefine("nosuch") end, "null class")
    raises(function() return zel.classdefine("probe", "elsewhere") end, "null class")
    raises(function() zel.classdefine() end, "bad argument #1 to 'classdefine'")

    local lmt = zel.classdefine("linklist")
    function lmt:count() return #self end
    local l = zel.linklist(true)
    l:append(p, p)
    eq(l:count(), 2, "a linklist finds added functions through its own index")
    lmt.count = nil
end)

case("call sends the name it is given, whatever the class table holds under it", function()
    local p = new_probe()
    local mt = getmetatable(p)
    -- A Lua function in place of the entry: call still reaches the host.
    local saved = mt.list
    mt.list = function() error("not the host") end
    zel.call(p, "list", 7, "x")
    check_atoms(p, "list", { { A_LONG, 7 }, { A_SYM, "x" } })
    mt.list = saved
    -- A name given as a number is the string of that number.
    raises(function() return zel.call(p, 12) end, "object does not respond to selector 12")
    zel.method(p, "list", 3)
    check_atoms(p, "list", { { A_LONG, 3 } })
end)

case("object_classname names the class of a wrapper", function()
    eq(zel.object_classname(new_probe()), "probe")
    eq(zel.object_classname(zel.linklist(true)), "linklist")
    raises(function() return zel.object_classname("probe") end, "object_classname: invalid Zel object")
end)

T.finish()
