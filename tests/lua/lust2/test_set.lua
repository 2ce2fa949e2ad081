-- The template set: definitions, building, callbacks, inspection, failures
-- and the limits of the generated chunk.
local lust2 = require "lust2"
local H = require "lust2.helpers"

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
    H.eq("string constructor defines 1", set.definitions["1"], "start")

    set = lust2{ "main", row = "R", page = { "P", cell = "C", sub = { "S", leaf = "L" } } }
    local d = set.definitions
    H.eq("table entry 1", d["1"], "main")
    H.eq("table entry", d.row, "R")
    H.eq("nested table entry 1 names the parent", d.page, "P")
    H.eq("nested entry under the parent", d["page.cell"], "C")
    H.eq("nested twice", d["page.sub"], "S")
    H.eq("nested twice, prefixed", d["page.sub.leaf"], "L")

    set = lust2()
    set:define(1, "one")
    set:define("x", "X", "p")
    set.y = "Y"
    set.z = { "Z", w = "W" }
    H.eq("number 1 names 1", set.definitions["1"], "one")
    H.eq("parent prefix", set.definitions["p.x"], "X")
    H.eq("assignment defines", set.definitions.y, "Y")
    H.eq("assignment of a table", set.definitions["z.w"], "W")
    H.check("assignment stores no field", rawget(set, "y") == nil)

    H.raises("table without entry 1", "template table must have an entry at index 1",
        set.define, set, "bad", { row = "x" })
    H.raises("number template", "unexpected template type", set.define, set, "bad", 5)
    H.raises("constructor with a number", "unexpected template type", lust2, 5)
    H.raises("name that is not a name", "template name must be a string or a number", set.define, set, {}, "x")
end

-- building and rendering ----------------------------------------------------

do
    local set = lust2{ "[$x]", other = "<$x>" }
    H.eq("gen renders 1", set:gen{ x = 1 }, "[1]")
    H.eq("gen renders a named rule", set:gen({ x = 2 }, "other"), "<2>")
    H.eq("gen without a model only builds", set:gen(), nil)
    H.check("rules are functions", type(set.rules.other) == "function")
    H.check("functions name the compiled templates",
        set.functions["1"] == "template_1" and set.functions.other == "template_other")
    H.check("ast kept", set.ast.other and set.ast.other.rule == "template")
    H.check("context empty at the root", type(set.ctx) == "table" and #set.ctx == 0)
    H.check("writer kept", getmetatable(set.out) == lust2.Writer)
    H.raises("unknown rule after the build", "template rule nope not defined", set.gen, set, {}, "nope")

    -- templates defined after the build are not compiled ...
    set.late = "late"
    H.raises("definition after the build", "template rule late not defined", set.gen, set, {}, "late")
    -- ... until reset drops the chunk
    local code = set.code
    set:reset()
    H.check("reset drops the chunk", rawget(set, "code") == nil and rawget(set, "rules") == nil)
    H.check("reset clears functions", next(set.functions) == nil)
    H.eq("rebuilt after reset", set:gen({}, "late"), "late")
    H.check("rebuilt code holds the new template", set.code ~= code and set.code:find("template_late", 1, true))

    local lines = H.raises("unknown rule on the first build", "template rule nope not defined",
        lust2("x").gen, lust2("x"), {}, "nope")
    H.eq("first build prints the code", lines[1], "   1  -- GENERATED CODE: DO NOT EDIT!")

    H.raises("set without 1", "template rule 1 not defined", lust2{ a = "A" }.gen, lust2{ a = "A" }, {})
    H.eq("set without 1 renders others", lust2{ a = "A" }:gen({}, "a"), "A")
end

-- callbacks -----------------------------------------------------------------

do
    local set = lust2{ "@row", row = "$x" }
    set:register("row", function(env) return { x = env.x * 10 } end)
    H.eq("callback replaces the environment", set:gen{ x = 4 }, "40")
    set.callbacks.row = function() return { x = "swapped" } end
    H.eq("callback looked up when it runs", set:gen{ x = 4 }, "swapped")

    -- a mapped body with a callback gets the environment built for the item
    local seen = {}
    local mapped = lust2{ "@map{xs, k=name}:row", row = "$v$i1$k" }
    mapped:register("row", function(env)
        seen[#seen + 1] = env
        return env
    end)
    local xs = { { v = "a" }, { v = "b" } }
    H.eq("callback of a mapped body", mapped:gen{ xs = xs, name = "n" }, "a1nb2n")
    H.check("callback sees a fresh environment per item", #seen == 2 and seen[1] ~= xs[1] and seen[1].i1 == 1
        and seen[2].v == "b" and seen[2].k == "n" and xs[1].i1 == nil)

    local late = lust2{ "[$x]" }
    late:gen{}
    late:register(1, function() return { x = "cb" } end)
    H.eq("callback registered after the build has no effect", late:gen{ x = 1 }, "[1]")
    late:reset()
    H.eq("callback after reset", late:gen{ x = 1 }, "[cb]")
end

-- failures ------------------------------------------------------------------

do
    local set = lust2{ "a @missing b", x = "X" }
    local lines, err = H.raises("unresolvable name", "could not resolve template missing (missing definition missing) in context 1",
        set.gen, set, {})
    H.eq("definitions listed", table.concat(lines, ","), "defined,1,x")

    set.missing = "M"
    H.eq("a failed build is retried", set:gen{}, "a M b")

    set = lust2{ "@page", page = { "@row.cell" } }
    H.raises("context in the message", "could not resolve template row.cell (missing definition row.cell) in context page",
        set.gen, set, {})

    set = lust2{ "@#cell", page = { "", cell = "" } }
    H.raises("absolute name is not relative", "could not resolve template cell", set.gen, set, {})

    -- the last lookup error is the one of the plain name
    set = lust2{ "@page", page = { "@row" }, row = "@nothere" }
    H.raises("nested failure", "could not resolve template row (could not resolve template nothere", set.gen, set, {})

    -- a static reference to itself is an error, not an endless compilation
    set = lust2{ "@a", a = "@b", b = "@a" }
    H.raises("static cycle", "refers to itself", set.gen, set, {})
    set = lust2{ "@a", a = "x@a" }
    H.raises("self reference", "could not resolve template a (template a refers to itself", set.gen, set, {})

    H.raises("missing definition", "missing definition nope", set.reify, set, "nope")

    H.raises("map with two lists", "parse failed for template 1", lust2("@map{a, b}:{{x}}").gen,
        lust2("@map{a, b}:{{x}}"), {})
    H.raises("escape out of range", "parse failed for template 1", lust2("@{a='\\400'}:{{$a}}").gen,
        lust2("@{a='\\400'}:{{$a}}"), {})

    -- a template nested deeper than the parser follows
    local deep = "x"
    for _ = 1, 150 do
        deep = "@if(a)<{{" .. deep .. "}}>"
    end
    set = lust2(deep)
    H.raises("nesting too deep to parse", "parse failed for template 1", set.gen, set, { a = 1 })

    -- a condition whose body is too long for one Lua jump
    set = lust2("@if(a)<{{" .. ("$x "):rep(40000) .. "}}>")
    local printed = H.raises("chunk that does not load", "template internal error", set.gen, set, { a = 1 })
    H.eq("source printed with line numbers", printed[1], "   1  -- GENERATED CODE: DO NOT EDIT!")
    H.check("Lua's message printed", (printed[#printed] or ""):find("^template internal error: ") ~= nil, printed[#printed])
    H.check("at most 500 lines printed", #printed <= 501)
end

-- inspection ------------------------------------------------------------------

do
    local set = lust2{ "<@page>", page = { "@map{rows, _=','}:row", row = "$name" } }
    H.eq("render", set:gen{ rows = { { name = "a" }, { name = "b" } } }, "<a,b>")
    local code = set.code
    H.check("header first line", code:find("^%-%- GENERATED CODE: DO NOT EDIT!\n") ~= nil)
    H.check("template set from the argument", code:find("\nlocal gen = %.%.%.\n") ~= nil)
    H.check("footer", code:find("\nreturn rules$") ~= nil)
    H.check("dotted names become underscores", code:find("local function template_page_row(env, out, n)", 1, true) ~= nil)
    H.check("stored in rules", code:find('rules["page.row"] = template_page_row', 1, true) ~= nil)
    local row = code:find("local function template_page_row", 1, true)
    local page = code:find("local function template_page(", 1, true)
    local one = code:find("local function template_1(", 1, true)
    H.check("referred templates come first", row < page and page < one)
    H.check("chunk loads on its own", loadstring(code) ~= nil)

    local lines = H.capture(set.dump, set, 1, 3)
    H.eq("dump range", table.concat(lines, "|"), "   1  -- GENERATED CODE: DO NOT EDIT!|   2  local gen = ...|   3  -- joins the pieces, every one made text by tostring")
    lines = H.capture(set.dump, set)
    H.eq("dump all", #lines, count(code .. "\n", "\n"))
    local others = lust2{ a = "A" }
    lines = H.capture(others.dump, others, 1, 1)
    H.eq("dump of a set without 1", table.concat(lines, "|"), "   1  -- GENERATED CODE: DO NOT EDIT!")

    lines = H.capture(set.ast_dump, set)
    local text = table.concat(lines, "\n")
    H.check("ast_dump names each rule", text:find("^rule 1\n") and text:find("\nrule page\n") and text:find("\nrule page.row\n"))
    H.check("ast_dump shows the tree", text:find("\n    loop kind=\"map\"\n", 1, true) ~= nil, text)
    H.check("ast_dump has no positions", not text:find("start") and not text:find("finish"))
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
    H.eq("writer nesting", W:concat(), "a\n    b1\n        -- c d\ne")
    H.raises("too many pops", "too many pops", W.pop, W)
    local T = lust2.Writer.new("\t")
    T:write("x"):push():write("y\nz")
    H.eq("custom indent and multi-line writes", T:concat(), "x\n\ty\n\tz")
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
    H.eq("set of 231 templates renders", set:gen{ v = "x" }, table.concat(expected))
    local locals, stored = 0, 0
    for _, fname in pairs(set.functions) do
        if fname:find("^template_") then
            locals = locals + 1
        elseif fname:find("^rules%[") then
            stored = stored + 1
        end
    end
    H.eq("190 local functions", locals, 190)
    H.eq("the rest in rules", stored, 41)
    H.eq("local names counted", set.numlocals, 200)
    local all = true
    for i = 1, 230 do
        all = all and set:gen({ v = i }, "t" .. i) == "<" .. i .. ":" .. i .. ">"
    end
    H.check("every template renders on its own", all)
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
    H.eq("260 multi-step substitutions", set:gen(model), table.concat(expected))

    local long = { "a" }
    local deepmodel = { a = {} }
    local node = deepmodel.a
    for i = 1, 300 do
        long[#long + 1] = "k"
        node.k = i == 300 and "bottom" or {}
        node = node.k
    end
    H.eq("a path of 301 steps", lust2("$" .. table.concat(long, "."))
        :gen(deepmodel), "bottom")

    local ops = {}
    for i = 1, 260 do
        ops[#ops + 1] = "a" .. i .. ".b"
    end
    local cmodel = {}
    for i = 1, 260 do
        cmodel["a" .. i] = { b = i == 260 }
    end
    set = lust2("@if(" .. table.concat(ops, " or ") .. ")<{{any}}>else<{{none}}>")
    H.eq("condition of 260 multi-step paths", set:gen(cmodel), "any")
    cmodel.a260.b = false
    H.eq("condition of 260 multi-step paths, all false", set:gen(cmodel), "none")
    H.eq("condition of 260 paths over strings", set:gen{ a1 = "s" }, "none")
    -- past the local budget, steps still read false as nil
    ops[260] = "a260.b != z.z"
    set = lust2("@if(" .. table.concat(ops, " or ") .. ")<{{any}}>else<{{none}}>")
    cmodel.a260.b = false
    H.eq("false reads as nil in a long condition", set:gen(cmodel), "none")
    H.check("long condition uses the index helper", set.code:find("index(index(env, \"a260\"), \"b\")", 1, true) ~= nil)
    -- the same in a mapped body, whose items are read in place, ending with
    -- a loop field that an item may hide
    ops[260] = "k.y"
    set = lust2("@map{xs, k=kv}:{{@if(" .. table.concat(ops, " or ") .. ")<{{any}}>else<{{none}}>}}")
    H.eq("long condition per item", set:gen{ xs = { {}, { k = { y = false } }, { k = {} } }, kv = { y = true } },
        "anynonenone")
    H.check("long condition per item reads the item", set.code:find("index((item.k == nil and v_k or item.k), \"y\")", 1, true) ~= nil)

    local fields = {}
    for i = 1, 250 do
        fields[#fields + 1] = "f" .. i .. "=a" .. i .. ".b"
    end
    set = lust2{ "@{" .. table.concat(fields, ", ") .. "}:t", t = "$f1$f250" }
    local nmodel = {}
    for i = 1, 250 do
        nmodel["a" .. i] = { b = i }
    end
    H.eq("environment of 250 multi-step paths", set:gen(nmodel), "1250")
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
    H.eq("80 distinct static references", lust2(defs):gen{}, table.concat(expected, " "))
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
    H.eq("chain of 1000 templates", set:gen{ x = "end" }, expected:format("end"))
    local one, thousand = set.code:find("-- template t1\n", 1, true), set.code:find("-- template t1000\n", 1, true)
    H.check("the end of the chain is written first", thousand and one and thousand < one)
    H.eq("chain rendered from its middle", set:gen({ x = "m" }, "t999"), "<999m>")

    defs = chain(1000, "@map{xs}:t1")
    set = lust2(defs)
    H.eq("chain of 1000 templates as a loop body", set:gen{ xs = { { x = "a" }, { x = "b" } } },
        expected:format("a") .. expected:format("b"))

    -- the last link missing: every template of the chain fails to resolve
    defs = chain(1000, "@t1")
    defs.t1000 = "@nothere"
    set = lust2(defs)
    local lines, err = H.raises("chain with a missing end",
        "could not resolve template t1 (could not resolve template t2 (could not resolve template t3", set.gen, set, {})
    H.check("the innermost failure is kept", tostring(err):find("could not resolve template nothere (missing definition nothere) in context t1000", 1, true) ~= nil)
    H.eq("definitions listed once", #lines, 1002)
end

do
    -- names that do not make Lua identifiers
    local set = lust2{ "@a:t|@b.c|$x", a = "", t = "T" }
    set:define("t-1", "dash")
    set:define("t_1", "under")
    set:define("b.c", "bc")
    set:define("b_c", "b_c")
    H.eq("render", set:gen{}, "T|bc|")
    H.eq("dashed name", set:gen({}, "t-1"), "dash")
    H.eq("names that map to the same identifier", set:gen({}, "t_1"), "under")
    H.eq("dots and underscores", set:gen({}, "b_c"), "b_c")
end

H.finish()
