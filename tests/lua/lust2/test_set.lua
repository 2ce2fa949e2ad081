-- The template set: definitions, building, callbacks, inspection, failures
-- and the limits of the generated chunk.
local lust2 = require "lust2"
local H = require "tests.lua.lust2.helpers"

local function count(s, pattern)
    local n = 0
    for _ in s:gmatch(pattern) do
        n = n + 1
    end
    return n
end

-- definitions -------------------------------------------------------------

do
    local set = lust2("start")
    H.eq(set.definitions["1"], "start", "string constructor defines 1")

    set = lust2{ "main", row = "R", page = { "P", cell = "C", sub = { "S", leaf = "L" } } }
    local d = set.definitions
    H.eq(d["1"], "main", "table entry 1")
    H.eq(d.row, "R", "table entry")
    H.eq(d.page, "P", "nested table entry 1 names the parent")
    H.eq(d["page.cell"], "C", "nested entry under the parent")
    H.eq(d["page.sub"], "S", "nested twice")
    H.eq(d["page.sub.leaf"], "L", "nested twice, prefixed")

    set = lust2()
    set:define(1, "one")
    set:define("x", "X", "p")
    set.y = "Y"
    set.z = { "Z", w = "W" }
    H.eq(set.definitions["1"], "one", "number 1 names 1")
    H.eq(set.definitions["p.x"], "X", "parent prefix")
    H.eq(set.definitions.y, "Y", "assignment defines")
    H.eq(set.definitions["z.w"], "W", "assignment of a table")
    H.ok(rawget(set, "y") == nil, "assignment stores no field")

    H.raises(function() return set.define(set, "bad", { row = "x" }) end, "template table must have an entry at index 1", "table without entry 1")
    H.raises(function() return set.define(set, "bad", 5) end, "unexpected template type", "number template")
    H.raises(function() return lust2(5) end, "unexpected template type", "constructor with a number")
    H.raises(function() return set.define(set, {}, "x") end, "template name must be a string or a number", "name that is not a name")
end

-- building and rendering ----------------------------------------------------

do
    local set = lust2{ "[$x]", other = "<$x>" }
    H.eq(set:gen{ x = 1 }, "[1]", "gen renders 1")
    H.eq(set:gen({ x = 2 }, "other"), "<2>", "gen renders a named rule")
    H.eq(set:gen(), nil, "gen without a model only builds")
    H.ok(type(set.rules.other) == "function", "rules are functions")
    H.ok(set.functions["1"] == "template_1" and set.functions.other == "template_other", "functions name the compiled templates")
    H.ok(set.ast.other and set.ast.other.rule == "template", "ast kept")
    H.ok(type(set.ctx) == "table" and #set.ctx == 0, "context empty at the root")
    H.ok(getmetatable(set.out) == lust2.Writer, "writer kept")
    H.raises(function() return set.gen(set, {}, "nope") end, "template rule nope not defined", "unknown rule after the build")

    -- templates defined after the build are not compiled ...
    set.late = "late"
    H.raises(function() return set.gen(set, {}, "late") end, "template rule late not defined", "definition after the build")
    -- ... until reset drops the chunk
    local code = set.code
    set:reset()
    H.ok(rawget(set, "code") == nil and rawget(set, "rules") == nil, "reset drops the chunk")
    H.ok(next(set.functions) == nil, "reset clears functions")
    H.eq(set:gen({}, "late"), "late", "rebuilt after reset")
    H.ok(set.code ~= code and set.code:find("template_late", 1, true), "rebuilt code holds the new template")

    local lines = H.raises(function() return lust2("x").gen(lust2("x"), {}, "nope") end, "lust2: template rule nope not defined; defined: 1", "unknown rule on the first build")
    H.eq(#lines, 0, "the first build prints nothing")

    H.raises(function() return lust2{ a = "A" }.gen(lust2{ a = "A" }, {}) end, "template rule 1 not defined", "set without 1")
    H.eq(lust2{ a = "A" }:gen({}, "a"), "A", "set without 1 renders others")
end

-- callbacks -----------------------------------------------------------------

do
    local set = lust2{ "@row", row = "$x" }
    set:register("row", function(env) return { x = env.x * 10 } end)
    H.eq(set:gen{ x = 4 }, "40", "callback replaces the environment")
    set.callbacks.row = function() return { x = "swapped" } end
    H.eq(set:gen{ x = 4 }, "swapped", "callback looked up when it runs")

    -- a mapped body with a callback gets the environment built for the item
    local seen = {}
    local mapped = lust2{ "@map{xs, k=name}:row", row = "$v$i1$k" }
    mapped:register("row", function(env)
        seen[#seen + 1] = env
        return env
    end)
    local xs = { { v = "a" }, { v = "b" } }
    H.eq(mapped:gen{ xs = xs, name = "n" }, "a1nb2n", "callback of a mapped body")
    H.ok(#seen == 2 and seen[1] ~= xs[1] and seen[1].i1 == 1
        and seen[2].v == "b" and seen[2].k == "n" and xs[1].i1 == nil, "callback sees a fresh environment per item")

    local late = lust2{ "[$x]" }
    late:gen{}
    late:register(1, function() return { x = "cb" } end)
    H.eq(late:gen{ x = 1 }, "[1]", "callback registered after the build has no effect")
    late:reset()
    H.eq(late:gen{ x = 1 }, "[cb]", "callback after reset")
end

-- failures ------------------------------------------------------------------

do
    -- nothing is printed: what was printed before (the definitions, the
    -- generated code) is in the message, or left out
    local set = lust2{ "a @missing b", x = "X" }
    local lines, err = H.raises(function() return set.gen(set, {}) end,
        'lust2: template 1, line 1, column 4, at "missing b": could not resolve template missing (missing definition missing) in context 1; defined: 1, x', "unresolvable name")
    H.eq(#lines, 0, "nothing printed for an unresolvable name")

    set.missing = "M"
    H.eq(set:gen{}, "a M b", "a failed build is retried")

    set = lust2{ "@page", page = { "@row.cell" } }
    H.raises(function() return set.gen(set, {}) end, "could not resolve template row.cell (missing definition row.cell) in context page", "context in the message")

    set = lust2{ "@#cell", page = { "", cell = "" } }
    H.raises(function() return set.gen(set, {}) end, "could not resolve template cell", "absolute name is not relative")

    -- a template that cannot be compiled is the failure told, where it is,
    -- not wrapped in the message of every template that names it
    set = lust2{ "@page", page = { "@row" }, row = "@nothere" }
    H.raises(function() return set.gen(set, {}) end, 'lust2: template row, line 1, column 2, at "nothere": could not resolve template nothere', "nested failure")
    set = lust2{ "@page", page = { "@row" }, row = "x $" }
    H.raises(function() return set.gen(set, {}) end, 'lust2: template row, line 1, column 3, at "$": no tag begins there', "nested parse failure")

    -- a static reference to itself is an error, not an endless compilation
    set = lust2{ "@a", a = "@b", b = "@a" }
    H.raises(function() return set.gen(set, {}) end, 'lust2: template b, line 1, column 2, at "a": template a refers to itself through static names', "static cycle")
    set = lust2{ "@a", a = "x@a" }
    H.raises(function() return set.gen(set, {}) end,
        'lust2: template a, line 1, column 3, at "a": template a refers to itself through static names: a template may apply itself only through a dynamic name, @(path)', "self reference")

    H.raises(function() return set.reify(set, "nope") end, "missing definition nope", "missing definition")

    H.raises(function() return lust2("@map{a, b}:{{x}}").gen(lust2("@map{a, b}:{{x}}"), {}) end, "lust2: template 1, line 1, column 9", "map with two lists")
    H.raises(function() return lust2("@{a='\\400'}:{{$a}}").gen(lust2("@{a='\\400'}:{{$a}}"), {}) end, "lust2: template 1, line 1, column 5", "escape out of range")

    -- a template nested deeper than the parser follows
    local deep = "x"
    for _ = 1, 150 do
        deep = "@if(a)<{{" .. deep .. "}}>"
    end
    set = lust2(deep)
    H.raises(function() return set.gen(set, { a = 1 }) end,
        "lust2: template 1 nests its insertions too deeply to be read (backtrack stack overflow", "nesting too deep to parse")

    -- a condition whose body is too long for one Lua jump: the message
    -- holds Lua's and the lines of generated code around the fault
    set = lust2("@if(a)<{{" .. ("$x "):rep(40000) .. "}}>")
    local printed, msg = H.raises(function() return set.gen(set, { a = 1 }) end, "lust2: template internal error: lust2 templates:", "chunk that does not load")
    H.eq(#printed, 0, "nothing printed for a chunk that does not load")
    local _, excerpt = tostring(msg):gsub("\n%s*%d+  ", "")
    H.ok(excerpt >= 1 and excerpt <= 5, "a few numbered lines of code in the message: " .. tostring(msg):sub(1, 300))
end

-- inspection ------------------------------------------------------------------

do
    local set = lust2{ "<@page>", page = { "@map{rows, _=','}:row", row = "$name" } }
    H.eq(set:gen{ rows = { { name = "a" }, { name = "b" } } }, "<a,b>", "render")
    local code = set.code
    H.ok(code:find("^%-%- GENERATED CODE: DO NOT EDIT!\n") ~= nil, "header first line")
    H.ok(code:find("\nlocal gen = %.%.%.\n") ~= nil, "template set from the argument")
    H.ok(code:find("\nreturn rules$") ~= nil, "footer")
    H.ok(code:find("local function template_page_row(env, out, n)", 1, true) ~= nil, "dotted names become underscores")
    H.ok(code:find('rules["page.row"] = template_page_row', 1, true) ~= nil, "stored in rules")
    local row = code:find("local function template_page_row", 1, true)
    local page = code:find("local function template_page(", 1, true)
    local one = code:find("local function template_1(", 1, true)
    H.ok(row < page and page < one, "referred templates come first")
    H.ok(loadstring(code) ~= nil, "chunk loads on its own")

    local lines = H.capture(set.dump, set, 1, 3)
    H.eq(table.concat(lines, "|"), "   1  -- GENERATED CODE: DO NOT EDIT!|   2  local gen = ...|   3  -- joins the pieces, every one made text (a table is none)", "dump range")
    lines = H.capture(set.dump, set)
    H.eq(#lines, count(code .. "\n", "\n"), "dump all")
    local others = lust2{ a = "A" }
    lines = H.capture(others.dump, others, 1, 1)
    H.eq(table.concat(lines, "|"), "   1  -- GENERATED CODE: DO NOT EDIT!", "dump of a set without 1")

    lines = H.capture(set.ast_dump, set)
    local text = table.concat(lines, "\n")
    H.ok(text:find("^rule 1\n") and text:find("\nrule page\n") and text:find("\nrule page.row\n"), "ast_dump names each rule")
    H.ok(text:find("\n    loop kind=\"map\"\n", 1, true) ~= nil, "ast_dump shows the tree" .. ": " .. text)
    H.ok(not text:find("start") and not text:find("finish"), "ast_dump has no positions")
end

-- writer --------------------------------------------------------------------

do
    local W = lust2.Writer.new()
    W("a")
    W:push()
    W:format("b%d", 1)
    W:push()
    W:comment("c %s", "d")
    W:pop()
    W:pop()
    W:write("e")
    H.eq(W:concat(), "a\n    b1\n        -- c d\ne", "writer nesting")
    H.raises(function() return W.pop(W) end, "too many pops", "too many pops")
    local T = lust2.Writer.new("\t")
    T:write("x"):push():write("y\nz")
    H.eq(T:concat(), "x\n\ty\n\tz", "custom indent and multi-line writes")
end

-- limits of the generated chunk -------------------------------------------------

do
    -- more templates than local functions fit in one Lua function
    local defs, refs = { "" }, {}
    for i = 1, 230 do
        defs["t" .. i] = "<" .. i .. ":$v>"
        refs[#refs + 1] = "@t" .. i
    end
    defs[1] = table.concat(refs)
    local set = lust2(defs)
    local expected = {}
    for i = 1, 230 do
        expected[i] = "<" .. i .. ":x>"
    end
    H.eq(set:gen{ v = "x" }, table.concat(expected), "set of 231 templates renders")
    local locals, stored = 0, 0
    for _, fname in pairs(set.functions) do
        if fname:find("^template_") then
            locals = locals + 1
        elseif fname:find("^rules%[") then
            stored = stored + 1
        end
    end
    H.eq(locals, 190, "190 local functions")
    H.eq(stored, 41, "the rest in rules")
    H.eq(set.numlocals, 200, "local names counted")
    local all = true
    for i = 1, 230 do
        all = all and set:gen({ v = i }, "t" .. i) == "<" .. i .. ":" .. i .. ">"
    end
    H.ok(all, "every template renders on its own")
end

do
    -- more path steps in one template than Lua allows locals in a function
    local parts, model, expected = {}, {}, {}
    for i = 1, 260 do
        parts[#parts + 1] = "$a" .. i .. ".b.c"
        model["a" .. i] = { b = { c = i % 10 } }
        expected[#expected + 1] = tostring(i % 10)
    end
    local set = lust2(table.concat(parts))
    H.eq(set:gen(model), table.concat(expected), "260 multi-step substitutions")

    local long = { "a" }
    local deepmodel = { a = {} }
    local node = deepmodel.a
    for i = 1, 300 do
        long[#long + 1] = "k"
        node.k = i == 300 and "bottom" or {}
        node = node.k
    end
    H.eq(lust2("$" .. table.concat(long, "."))
        :gen(deepmodel), "bottom", "a path of 301 steps")

    local ops = {}
    for i = 1, 260 do
        ops[#ops + 1] = "a" .. i .. ".b"
    end
    local cmodel = {}
    for i = 1, 260 do
        cmodel["a" .. i] = { b = i == 260 }
    end
    set = lust2("@if(" .. table.concat(ops, " or ") .. ")<{{any}}>else<{{none}}>")
    H.eq(set:gen(cmodel), "any", "condition of 260 multi-step paths")
    cmodel.a260.b = false
    H.eq(set:gen(cmodel), "none", "condition of 260 multi-step paths, all false")
    H.eq(set:gen{ a1 = "s" }, "none", "condition of 260 paths over strings")
    -- past the local budget, steps still read false as nil
    ops[260] = "a260.b != z.z"
    set = lust2("@if(" .. table.concat(ops, " or ") .. ")<{{any}}>else<{{none}}>")
    cmodel.a260.b = false
    H.eq(set:gen(cmodel), "none", "false reads as nil in a long condition")
    H.ok(set.code:find("index(index(env, \"a260\"), \"b\")", 1, true) ~= nil, "long condition uses the index helper")
    -- the same in a mapped body, whose items are read in place, ending with
    -- a loop field that an item may hide
    ops[260] = "k.y"
    set = lust2("@map{xs, k=kv}:{{@if(" .. table.concat(ops, " or ") .. ")<{{any}}>else<{{none}}>}}")
    H.eq(set:gen{ xs = { {}, { k = { y = false } }, { k = {} } }, kv = { y = true } }, "anynonenone", "long condition per item")
    H.ok(set.code:find("index((item.k == nil and v_k or item.k), \"y\")", 1, true) ~= nil, "long condition per item reads the item")

    local fields = {}
    for i = 1, 250 do
        fields[#fields + 1] = "f" .. i .. "=a" .. i .. ".b"
    end
    set = lust2{ "@{" .. table.concat(fields, ", ") .. "}:t", t = "$f1$f250" }
    local nmodel = {}
    for i = 1, 250 do
        nmodel["a" .. i] = { b = i }
    end
    H.eq(set:gen(nmodel), "1250", "environment of 250 multi-step paths")
end

do
    -- one template calling more templates than a Lua function has upvalues
    local defs, refs, expected = { "" }, {}, {}
    for i = 1, 80 do
        defs["u" .. i] = tostring(i)
        refs[#refs + 1] = "@u" .. i
        expected[#expected + 1] = tostring(i)
    end
    defs[1] = table.concat(refs, " ")
    H.eq(lust2(defs):gen{}, table.concat(expected, " "), "80 distinct static references")
end

do
    -- a static chain far longer than the C stack allows nested calls: each
    -- template refers to the next by name
    local function chain(n, first)
        local defs, expected = { first }, {}
        for i = 1, n do
            defs["t" .. i] = i < n and "<" .. i .. "@t" .. (i + 1) .. ">" or "$x"
        end
        for i = 1, n - 1 do
            expected[#expected + 1] = "<" .. i
        end
        return defs, table.concat(expected) .. "%s" .. (">"):rep(n - 1)
    end
    local defs, expected = chain(1000, "@t1")
    local set = lust2(defs)
    H.eq(set:gen{ x = "end" }, expected:format("end"), "chain of 1000 templates")
    local one, thousand = set.code:find("-- template t1\n", 1, true), set.code:find("-- template t1000\n", 1, true)
    H.ok(thousand and one and thousand < one, "the end of the chain is written first")
    H.eq(set:gen({ x = "m" }, "t999"), "<999m>", "chain rendered from its middle")

    defs = chain(1000, "@map{xs}:t1")
    set = lust2(defs)
    H.eq(set:gen{ xs = { { x = "a" }, { x = "b" } } }, expected:format("a") .. expected:format("b"), "chain of 1000 templates as a loop body")

    -- the last link missing: every template of the chain fails to resolve
    defs = chain(1000, "@t1")
    defs.t1000 = "@nothere"
    set = lust2(defs)
    local lines, err = H.raises(function() return set.gen(set, {}) end,
        'lust2: template t1000, line 1, column 2, at "nothere": could not resolve template nothere (missing definition nothere) in context t1000; defined: 1, t1, t10, t100, t1000, t101, ', "chain with a missing end")
    H.ok(tostring(err):find(", ...$") ~= nil, "a long list of definitions is cut: " .. tostring(err))
    H.eq(#lines, 0, "nothing printed")
end

do
    -- names that do not make Lua identifiers
    local set = lust2{ "@a:t|@b.c|$x", a = "", t = "T" }
    set:define("t-1", "dash")
    set:define("t_1", "under")
    set:define("b.c", "bc")
    set:define("b_c", "b_c")
    H.eq(set:gen{}, "T|bc|", "render")
    H.eq(set:gen({}, "t-1"), "dash", "dashed name")
    H.eq(set:gen({}, "t_1"), "under", "names that map to the same identifier")
    H.eq(set:gen({}, "b_c"), "b_c", "dots and underscores")
end

-- lust2 is one module made of parts: the parts have no preload entry and
-- are no modules of their own, and their helpers reach every set.
do
    for _, name in ipairs{ "lust2.read", "lust2.compile", "lust2.runtime", "lust2.writer" } do
        H.ok(package.preload[name] == nil and package.loaded[name] == nil, name .. " is no module")
    end
    H.ok(package.loaded.lust2 == lust2 and require "lust2" == lust2, "require lust2 gives the module")
    local set = lust2("x")
    for _, k in ipairs{ "as_text", "wrote_nothing", "not_a_list", "indent_pieces", "html_escape" } do
        H.ok(type(set[k]) == "function", "the helper " .. k .. " of every set")
    end
    H.eq(type(lust2.Writer.new), "function", "the writer")
    H.eq(lust2.parse("a $b").rule, "template", "the parser")
end

H.finish()
