-- A seeded type fuzzer over the zel module: every module function and every
-- entry of each wrapper kind's class table is called with argument lists
-- drawn from awkward values (nil, booleans, 0, -1, 2^53, NaN, infinities,
-- empty and long strings, class names, tables, functions, coroutines, other
-- wrappers, io.stdout), among them pointers to objects whose owning wrappers
-- were collected and wrappers whose __gc was called by hand.  Lua errors are
-- expected and ignored; what must never happen is a crash or a sanitizer
-- report.
--
-- Files: zel.path_writefile and zel.path_createfolder only ever get the path
-- id of a folder the fuzzer makes (or ids that name no folder), and only the
-- names it knows, so it writes nothing elsewhere and removes all it wrote.
-- Nothing it calls runs a shell command or loads code.
local zel = require "zel"

local M = {}

-- Park-Miller generator: exact in doubles, the same sequence everywhere.
local function generator(seed)
    local x = seed % 2147483646 + 1
    return function(n)
        x = (x * 16807) % 2147483647
        return x % n + 1
    end
end

local long_string = string.rep("x", 5000)
local class_names = {
    "probe", "patcher", "linklist", "dictionary", "atomarray", "hashtab", "string", "multinode", "multiedge",
    "graph", "lua", "lua_module", "no_such_class", "",
}
local selectors = {
    "bang", "list", "echo", "argc", "sum", "scale", "name", "setobj", "defaults", "mixed", "ptr_of", "zero",
    "words", "fail", "lua_error", "last", "lastatom", "lasttype", "lastname", "newbox", "connect", "graph",
    "count", "box", "boxtext", "delete", "getptr", "aobj", "alist", "along", "afloat", "asym", "args",
    "numinlets", "numoutlets", "lua_error_handler", "nosuch",
}
-- Texts of boxes: classes with and without arguments, % signs, nonsense.
local box_texts = {
    "probe", "probe 1 2.5 x", "probe 50%d %s", "linklist", "dictionary", "atomarray 1 2", "hashtab 3",
    "string abc", "patcher", "graph", "multinode", "multiedge", "lua", "lua_module m 4096", "", "42",
}

-- Names the path functions may get: the only files and folders they can make.
local file_names = { "f.txt", "g", "", ".", "..", "../up.txt", "a/b", string.rep("n", 300), "5" }
local folder_names = { "d", "e", "", ".", "..", "x/y", string.rep("n", 300) }

local function sorted_keys(t)
    local keys = {}
    for k in pairs(t) do
        if type(k) == "string" then keys[#keys + 1] = k end
    end
    table.sort(keys)
    return keys
end

function M.run(seed, calls)
    local rnd = generator(seed)
    local function pick(list) return list[rnd(#list)] end

    -- Values are kept in pools: live wrappers by kind, stale references.
    local live = {}        -- kind -> list of wrappers (owning or not)
    local any_live = {}    -- every wrapper, for arguments
    local stale = {}       -- light userdata of released objects, and wrappers of them
    local counts = { calls = 0, errors = 0, dropped = 0, released = 0 }
    local called = {}      -- target name -> calls

    -- A full pool gives up a value drawn at random for the new one.
    local function add_to(pool, cap, w)
        if #pool < cap then
            pool[#pool + 1] = w
        else
            pool[rnd(#pool)] = w
        end
    end

    local function remember(kind, w)
        live[kind] = live[kind] or {}
        add_to(live[kind], 12, w)
        add_to(any_live, 64, w)
    end

    local function kind_of(v)
        if type(v) ~= "userdata" then return nil end
        local mt = getmetatable(v)
        local name = type(mt) == "table" and rawget(mt, "zelclass")
        return type(name) == "string" and name or nil
    end

    local function keep_results(...)
        for i = 1, select("#", ...) do
            local v = select(i, ...)
            local kind = kind_of(v)
            if kind then
                remember(kind, v)
            elseif type(v) == "userdata" and getmetatable(v) == nil and #stale < 64 then
                stale[#stale + 1] = v
            end
        end
    end

    -- ---- the temporary folder -------------------------------------------
    -- The application folder is the first folder the host registers, path
    -- id 1; the fuzzer's folder is made there and checked to exist.
    local tmp_name = string.format("typefuzz-%d-%d", seed, math.floor(zel.systimer_gettime()) % 1000000)
    local tmp_path = zel.apppath .. "/" .. tmp_name
    local tmp = zel.path_createfolder(1, tmp_name)
    local probe_dir = tmp ~= 0 and io.open(tmp_path, "r")
    if probe_dir then
        probe_dir:close()
    else
        tmp = nil
    end
    local folder_ids = { tmp }
    local function path_arg(subfolders)
        local r = rnd(10)
        if r <= 4 and tmp then return tmp end
        if r <= 6 and subfolders and #folder_ids > 1 then return folder_ids[rnd(#folder_ids)] end
        -- Values that name no folder once made a 16-bit id (or no number at all).
        return pick { 0, -1, 2 ^ 53, 0 / 0, 1 / 0, -1 / 0, -32768, "x", {} }
    end

    -- ---- argument values ------------------------------------------------
    local co = coroutine.create(function() end)
    local function plain(depth)
        local r = rnd(22)
        if r == 1 then return nil
        elseif r == 2 then return rnd(2) == 1
        elseif r == 3 then return 0
        elseif r == 4 then return -1
        elseif r == 5 then return 2 ^ 53
        elseif r == 6 then return 0 / 0
        elseif r == 7 then return rnd(2) == 1 and 1 / 0 or -1 / 0
        elseif r == 8 then return ""
        elseif r == 9 then return long_string
        elseif r == 10 then return pick(class_names)
        elseif r == 11 then return pick(selectors)
        elseif r == 12 then return rnd(4) - 1 -- small indices
        elseif r == 13 then return 2.5
        elseif r == 14 then return {}
        elseif r == 15 then
            if depth > 2 then return { 1, 2, 3 } end
            return { plain(depth + 1), { plain(depth + 1), { "deep" } }, n = plain(depth + 1) }
        elseif r == 16 then return function() return 1 end
        elseif r == 17 then return co
        elseif r == 18 then return io.stdout
        elseif r == 19 then return pick(box_texts)
        elseif r <= 21 and #stale > 0 then return stale[rnd(#stale)]
        end
        return "word"
    end

    local function value()
        local r = rnd(10)
        if r <= 3 and #any_live > 0 then return any_live[rnd(#any_live)] end
        if r == 4 and #stale > 0 then return stale[rnd(#stale)] end
        return plain(1)
    end

    local function args(n)
        local t = {}
        for i = 1, n do t[i] = value() end
        return t, n
    end

    local function call(name, f, ...)
        counts.calls = counts.calls + 1
        called[name] = (called[name] or 0) + 1
        local function keep(ok, ...)
            if ok then
                keep_results(...)
            else
                counts.errors = counts.errors + 1
            end
        end
        if rnd(8) == 1 then
            -- Now and then from a coroutine, whose Lua state is another thread.
            local thread = coroutine.create(function(...) return pcall(f, ...) end)
            local function resumed(done, ...)
                if done then
                    keep(...)
                else
                    keep(false)
                end
            end
            resumed(coroutine.resume(thread, ...))
        else
            keep(pcall(f, ...))
        end
    end

    -- ---- objects of every kind --------------------------------------------
    local function make_world()
        local patch = zel.nobox("patcher")
        remember("patcher", patch)
        local a = zel.newobject_sprintf(patch, "probe 1 2")
        local b = zel.newobject_sprintf(patch, "probe")
        local c = zel.newobject_sprintf(patch, "probe x")
        remember("probe", a)
        remember("box", b)
        zel.call(patch, "connect", a, 0, b, 0)
        zel.call(patch, "connect", b, 0, c, 1)
        local g = zel.call(patch, "graph")
        remember("graph", g)
        local nodes = g:nodes()
        remember("linklist", nodes)
        for i = 1, #nodes do remember("multinode", nodes[i]) end
        local edges = g:edges()
        for i = 1, #edges do remember("multiedge", edges[i]) end
        remember("probe", zel.nobox("probe", 3, "y"))
        remember("dictionary", zel.dictionary(true))
        remember("dictionary", zel.dictionary())
        remember("atomarray", zel.atomarray(1, "two", 3.5))
        remember("linklist", zel.linklist(true))
        remember("hashtab", zel.hashtab(4, true))
        remember("string", zel.string("text", true))
        local d = live.dictionary[1]
        d.sub = zel.dictionary(true)
        d.list = { 1, "x", a }
        d.obj = a
    end
    make_world()

    -- Every target: the module functions and each kind's class table entries.
    local targets = {}
    for _, name in ipairs(sorted_keys(zel)) do
        local f = zel[name]
        if type(f) == "function" then
            targets[#targets + 1] = { name = "zel." .. name, fn = name }
        end
    end
    local kinds = sorted_keys(live)
    for _, kind in ipairs(kinds) do
        local mt = getmetatable(live[kind][1])
        for _, key in ipairs(sorted_keys(mt)) do
            targets[#targets + 1] = { name = kind .. ":" .. key, kind = kind, key = key }
        end
    end

    local function receiver(kind)
        local r = rnd(10)
        local l = live[kind]
        if r <= 7 and l and #l > 0 then return l[rnd(#l)] end
        return value()
    end

    local function run_target(t)
        local n = rnd(5) - 1
        if t.fn == "path_writefile" then
            local text = rnd(3) == 1 and long_string or pick { "hello", "", 5, {} }
            call(t.name, zel.path_writefile, pick(file_names), path_arg(true), pick { zel.TEXT, 0, -1, 0 / 0, "x" },
                text)
        elseif t.fn == "path_createfolder" then
            local parent = rnd(4) == 1 and path_arg() or tmp
            local id
            call(t.name, function(...)
                id = zel.path_createfolder(...)
                return id
            end, parent or 0, pick(folder_names))
            if tmp and parent == tmp and type(id) == "number" and id > 0 and id ~= tmp and #folder_ids < 4 then
                folder_ids[#folder_ids + 1] = id
            end
        elseif t.fn then
            local a = args(n)
            if t.fn == "newobject_sprintf" and rnd(2) == 1 then
                a[1] = receiver("patcher")
                a[2] = pick(box_texts)
                n = math.max(n, 2)
            elseif (t.fn == "nobox" or t.fn == "nobox_nogc" or t.fn == "classdefine" or t.fn == "classmethods")
                and rnd(3) > 1 then
                table.insert(a, 1, pick(class_names))
                n = n + 1
            elseif (t.fn == "call" or t.fn == "method" or t.fn == "methodparse" or t.fn == "attr") and rnd(3) > 1 then
                table.insert(a, 1, pick(selectors))
                table.insert(a, 1, any_live[rnd(#any_live)] or value())
                n = n + 2
            end
            call(t.name, zel[t.fn], unpack(a, 1, n))
        else
            local self = receiver(t.kind)
            local entry = getmetatable(live[t.kind][1])[t.key]
            local a = args(n)
            if type(entry) == "function" then
                call(t.name, entry, self, unpack(a, 1, n))
            else
                -- Typed methods and plain fields go through the generic call.
                call(t.name, zel.call, self, t.key, unpack(a, 1, n))
            end
        end
    end

    -- Lifetimes: owning wrappers dropped and collected, __gc called by hand.
    -- The pointer of a wrapper, also of one whose container entries refuse it.
    local function pointer(w)
        return rawget(getmetatable(w), "ptr")(w)
    end

    local function drop_one()
        local kind = kinds[rnd(#kinds)]
        local l = live[kind]
        if not l or #l <= 1 then return end
        local i = rnd(#l)
        local w = l[i]
        if #stale < 64 then stale[#stale + 1] = pointer(w) end
        table.remove(l, i)
        for j = #any_live, 1, -1 do
            if rawequal(any_live[j], w) then table.remove(any_live, j) end
        end
        counts.dropped = counts.dropped + 1
    end

    local function release_by_hand()
        if #any_live == 0 then return end
        local w = any_live[rnd(#any_live)]
        local gc = getmetatable(w).__gc
        if #stale < 64 then stale[#stale + 1] = pointer(w) end
        pcall(gc, w)
        -- The released wrapper stays in its pools: a stale wrapper to use.
        counts.released = counts.released + 1
    end

    for step = 1, calls do
        run_target(targets[rnd(#targets)])
        local r = rnd(100)
        if r <= 3 then
            drop_one()
        elseif r == 4 then
            release_by_hand()
        elseif r == 5 then
            collectgarbage()
        end
        if step % 500 == 0 then
            -- Fresh objects so that every kind stays reachable.
            make_world()
            collectgarbage()
        end
    end
    -- Every target once more, in order, so that each is surely reached.
    for _, t in ipairs(targets) do run_target(t) end

    -- Clean up: drop everything, then remove what the path functions made.
    live, any_live, stale = nil, nil, nil
    collectgarbage()
    collectgarbage()
    if tmp then
        local folders = { "" }
        for _, f in ipairs(folder_names) do folders[#folders + 1] = "/" .. f end
        for _, sub in ipairs(folders) do
            for _, f in ipairs(file_names) do os.remove(tmp_path .. sub .. "/" .. f) end
            if sub ~= "" then os.remove(tmp_path .. sub) end
        end
        os.remove(tmp_path)
        local left = io.open(tmp_path, "r")
        if left then
            left:close()
            error("the fuzzer's folder could not be removed: " .. tmp_path)
        end
    end

    local missed = {}
    for _, t in ipairs(targets) do
        if not called[t.name] then missed[#missed + 1] = t.name end
    end
    counts.targets = #targets
    counts.tmp = tmp ~= nil
    return counts, missed
end

return M
