-- Templates that do not parse report the template, the line and column where
-- reading stopped, the text there and what was expected; callbacks must
-- return an environment.
local lust2 = require "lust2"
local H = require "tests.lua.lust2.helpers"

local function at(name, line, col, near, what)
    return string.format("lust2: template %s, line %d, column %d, at %q: %s", name, line, col, near, what)
end

H.cases("malformed conditions", {
    { "space before the body", "@if(a) <t>", {}, { error = at("1", 1, 7, " <t>", "expected '<' right after the condition") } },
    { "grouping parentheses", "@if((a or b) and c)<t>", {},
        { error = at("1", 1, 7, " or b) and c)<t>", "expected ')': '(path)' names a template, conditions have no grouping") } },
    { "question mark without parenthesis", "@if(?t)<t>", {}, { error = at("1", 1, 6, "t)<t>", "expected '(' after '?'") } },
    { "missing closing angle", { "@if(a)<t", t = "T" }, {}, { error = at("1", 1, 9, "", "expected '>' before the end of the template") } },
    { "missing closing angle of else", { "@if(a)<t>else<t", t = "T" }, {}, { error = "expected '>' before the end" } },
    { "empty condition", "@if()<t>", {}, { error = at("1", 1, 5, ")<t>", "expected a condition") } },
    { "operator without operand", "@if(a or)<t>", {}, { error = at("1", 1, 9, ")<t>", "expected an operand after 'or'") } },
    { "comparison without operand", "@if(a == )<t>", {}, { error = "expected an operand after the comparison" } },
    { "not without operand", "@if(not)<t>", {}, { error = "expected an operand" } },
    { "unclosed length", "@if(length{xs)<t>", {}, { error = at("1", 1, 14, ")<t>", "expected '}'") } },
    { "body that is no template", "@if(a)<'t'>", {}, { error = "expected a template name or an inline template" } },
    { "unclosed inline body", "@if(a)<{{x>", {}, { error = at("1", 1, 8, "{{x>", "an inline template opened here is not closed by }}") } },
    { "second line", { "x\ny @if(a b)<t>", t = "" }, {}, { error = at("1", 2, 9, "b)<t>", "expected ')' or an operator") } },
    { "in a named template", { "@row", row = "@if(a)<t" }, {}, { error = 'lust2: template row, line 1, column 9, at "": expected \'>\' before the end of the template' } },
    { "in a nested template", { "@page", page = { "@{{@if(a)}}" } }, {}, { error = "lust2: template page, line 1, column 10, at \"}}\": expected '<' right after the condition" } },
    { "condition on a line of its own", "@if(a)\n<t>", {},
        { error = at("1", 1, 7, "", "expected '<' right after the condition (an insertion does not go on over a line break)") } },
})

H.cases("malformed loops", {
    { "map split over lines", "x\n@map{xs,\n  k=v}:t", {},
        { error = at("1", 2, 9, "", "expected '}' or ', entry' (an insertion does not go on over a line break)") } },
    { "map without a body", "@map{xs}", {}, { error = at("1", 1, 9, "", "expected ':' and the body before the end of the template") } },
    { "map with a space before the body", "@map{xs} :t", {}, { error = at("1", 1, 9, " :t", "expected ':' and the body") } },
    { "map with a bad body", "@map{xs}:'t'", {}, { error = at("1", 1, 10, "'t'", "expected a template name or an inline template") } },
    { "iter without a range", "@iter{}:t", {}, { error = at("1", 1, 7, "}:t", "expected a range") } },
    { "iter with an unclosed range", "@iter{\"3\" x}:t", {}, { error = at("1", 1, 11, "x}:t", "expected '}'") } },
    { "two lists", "@map{a, b}:{{x}}", {}, { error = at("1", 1, 9, "b}:{{x}}", "map takes one list") } },
    { "plain entry after the range", "@iter{\"3\", x}:{{$i1}}", {}, { error = at("1", 1, 12, "x}:{{$i1}}", "iter takes named entries after its range") } },
    { "escape out of range", "@{a='\\400'}:{{$a}}", {}, { error = at("1", 1, 5, "'\\400'}:{{$a}}", "escape sequence too large") } },
    { "long text is cut", "@if(a)" .. (" "):rep(50), {}, { error = 'at "' .. (" "):rep(40) .. '..."' } },
})

-- what still reads as text or as a template name
H.cases("not malformed", {
    { "template named map", { "@map", map = "M" }, {}, "M" },
    { "if without parenthesis names a template", { "@if", ["if"] = "I" }, {}, "I" },
    { "else without angle is text", { "@if(a)<t>else t", t = "T" }, { a = 1 }, "Telse t" },
    { "an environment whose first entry is one", { "@{{a='1'}, b}:t", t = "$<1.a>$<2>" }, { b = "B" }, "1B" },
    { "escaped marks", [[mail \@ home, 5 \$ each, cost\$]], {}, "mail @ home, 5 $ each, cost$" },
    { "element between angle brackets", "[$<1>|$<#2>]", { "a", { 1, 2 } }, "[a|2]" },
    { "a dot after a path is text", "Hello $name. Bye", { name = "x" }, "Hello x. Bye" },
})

-- An "@" or "$" that begins no insertion, and an insertion left unfinished,
-- stop the build at their place: nothing is taken for text silently.
H.cases("nothing silently dropped", {
    { "a price", "costs $5 each", {}, { error = at("1", 1, 7, "$5 each",
        'no tag begins there: a path does not start with a number (write \\$ for a literal "$", or $<1> for element 1 of the environment)') } },
    { "a length of a number", "n $#1", {}, { error = at("1", 1, 3, "$#1", "no tag begins there: a path does not start with a number") } },
    { "an unclosed angle", "a $<name b", {}, { error = at("1", 1, 9, " b", "expected '>' to close '$<'") } },
    { "a space inside the angles", "a $< x>", {}, { error = at("1", 1, 5, " x>", "expected a path after '$<'") } },
    { "an expression in parentheses", "a $(n + 1) b", {}, { error = at("1", 1, 6, " + 1) b",
        "expected ')': '(path)' indexes by the value at a path, and a tag holds no other expressions") } },
    { "an at before a space", "mail @ home", {}, { error = at("1", 1, 6, "@ home", 'no tag begins there (write \\@ for a literal "@")') } },
    { "a dollar before a space", "5 $ each", {}, { error = at("1", 1, 3, "$ each", 'no tag begins there (write \\$ for a literal "$")') } },
    { "a mark at the end", "cost$", {}, { error = at("1", 1, 5, "$", 'no tag begins there') } },
    { "a doubled mark", "a @@b", { }, { error = at("1", 1, 3, "@@b", "no tag begins there") } },
    { "an unclosed inline template", "@{{abc", {}, { error = at("1", 1, 2, "{{abc", "an inline template opened here is not closed by }}") } },
    { "an unclosed inline body", "@x:{{abc", {}, { error = at("1", 1, 4, "{{abc", "an inline template opened here is not closed by }}") } },
    { "an environment then a space", "@{a=x} :t", {}, { error = at("1", 1, 7, " :t",
        "expected ':' and the template to apply right after the environment") } },
    { "an unclosed template name", "@<row x", {}, { error = at("1", 1, 6, " x", "expected '>' to close '@<'") } },
    { "a stray mark in an inline template", "@{{a @ b}}", {}, { error = at("1", 1, 6, "@ b}}", "no tag begins there") } },
    { "a stray mark on a later line", "x\n  y $", {}, { error = at("1", 2, 5, "$", "no tag begins there") } },
    { "an address without its template", "a@b.org", {}, { error = at("1", 1, 3, "b.org",
        "could not resolve template b.org (missing definition b.org) in context 1; defined: 1") } },
})

-- An error while rendering names the template asked for, the template and
-- the insertion running, with its line and column, and what is wrong.
local function placed(gen, name, line, col, tag, why)
    return string.format("lust2: generating %s: template %s, line %d, column %d, tag %q: %s", gen, name, line, col, tag, why)
end

local raising = setmetatable({}, { __index = function(_, k) error("no field " .. k, 0) end })
local unprintable = setmetatable({}, { __tostring = function() error("no text", 0) end })
local printable = setmetatable({}, { __tostring = function() return "P" end })
local NOT_TEXT = "the value is a table, which is not text: apply a template to it (@x:name) or insert one of its fields ($x.name)"

H.cases("errors while rendering", {
    { "a metamethod raising on a path step", "a $p.name", { p = raising },
        { error = placed("1", "1", 1, 3, "$p.name", "no field name") } },
    { "a metamethod raising on the first step", "a\n$name", raising,
        { error = placed("1", "1", 2, 1, "$name", "no field name") } },
    { "a table as text", "a $x b", { x = {} }, { error = placed("1", "1", 1, 3, "$x", NOT_TEXT) } },
    { "a table as text on a later line", "a\n b $x.y c", { x = { y = {} } }, { error = placed("1", "1", 2, 4, "$x.y", NOT_TEXT) } },
    { "a table with a tostring is text", "a $x b", { x = printable }, "a P b" },
    { "a tostring raising", "a $x b", { x = unprintable }, { error = placed("1", "1", 1, 3, "$x", "no text") } },
    { "a function as text", "[$f]", { f = print }, { error = placed("1", "1", 1, 2, "$f", "the value is a function, which is not text") } },
    { "in a template applied by another", { "x @p:row", row = "r\n\t$v" }, { p = { v = {} } },
        { error = placed("1", "row", 2, 2, "$v", NOT_TEXT) } },
    { "in an inline template", "ab @{{c $v}}", { v = {} }, { error = placed("1", "1", 1, 9, "$v", NOT_TEXT) } },
    { "in a loop body read in place", { "@map{xs}:row", row = "<$v.w>" }, { xs = { { v = { w = {} } } } },
        { error = placed("1", "row", 1, 2, "$v.w", NOT_TEXT) } },
    { "an indented value", "x\n  $v", { v = {} }, { error = placed("1", "1", 2, 3, "$v", NOT_TEXT) } },
    { "a separator that is no text", '@map{xs, _=sep}:{{.}}', { xs = { {}, {} }, sep = {} },
        { error = placed("1", "1", 1, 1, "@map{xs, _=sep}:{{.}}", NOT_TEXT) } },
    { "an indented separator that is no text", 'x\n  @map{xs, _=sep}:{{.}}', { xs = { {}, {} }, sep = {} },
        { error = placed("1", "1", 2, 3, "@map{xs, _=sep}:{{.}}", NOT_TEXT) } },
    { "a comparison Lua refuses", '@if(a < "1")<{{y}}>', { a = "s" },
        { error = placed("1", "1", 1, 1, '@if(a < "1")<{{y}}>', "attempt to compare string with number") } },
    { "arithmetic on nil", '@if(n + "1")<{{y}}>', {}, { error = placed("1", "1", 1, 1, '@if(n + "1")<{{y}}>', "attempt to perform arithmetic on") } },
    { "a list method on a string", "a @map{s}:{{x}} b", { s = "str" },
        { error = placed("1", "1", 1, 3, "@map{s}:{{x}}", 'map needs a list (a table) to walk, not "str", a string') } },
    { "a template asked for by name", { "@row", row = "$v" }, { v = {} }, { error = placed("row", "row", 1, 1, "$v", NOT_TEXT) }, "row" },
})

do
    -- a callback's own error names the template whose callback it is
    local set = lust2{ "@p:row", row = "$x" }
    set:register("row", function() error("no env", 0) end)
    H.raises(function() return set:gen{ p = { x = 1 } } end, "lust2: generating 1: template row, callback: no env", "callback raising")
    -- the escape function sees the value where it is inserted
    set = lust2{ "a\n  $x" }
    set:escape(function(s) error("cannot escape " .. s, 0) end)
    H.raises(function() return set:gen{ x = "v" } end, placed("1", "1", 2, 3, "$x", "cannot escape v"), "escape function raising")
    set:escape(lust2.html_escape)
    H.raises(function() return set:gen{ x = {} } end, placed("1", "1", 2, 3, "$x", NOT_TEXT), "a table escaped")
    -- a set rendered by another's callback keeps its own message
    local inner = lust2{ "in $y" }
    local outer = lust2{ "@p:row", row = "[$x]" }
    outer:register("row", function(env) return { x = inner:gen(env) } end)
    H.raises(function() return outer:gen{ p = { y = {} } } end, placed("1", "1", 1, 4, "$y", NOT_TEXT), "a nested set's message passes unchanged")
    -- after an error the set renders as before
    set = lust2{ "[$x]" }
    H.raises(function() return set:gen{ x = {} } end, NOT_TEXT, "first render fails")
    H.eq(set:gen{ x = 1 }, "[1]", "the set renders after an error")
    H.raises(function() return set:gen{ x = {} } end, placed("1", "1", 1, 2, "$x", NOT_TEXT), "and places a second error")
end

-- items of a mapped list that are not tables fail at render time, whether
-- or not the body reads them and whether or not the read runs
H.cases("items that are not tables", {
    { "body that reads nothing", "@map{xs}:{{x}}", { xs = { 1 } }, { error = "table expected" } },
    { "body that reads a field", "@map{xs}:{{$v}}", { xs = { 1 } }, { error = "attempt to index" } },
    { "boolean item", "@map{xs}:{{$v}}", { xs = { { v = 1 }, true } }, { error = "attempt to index" } },
    { "string item", "@map{xs}:{{$v}}", { xs = { "s" } }, { error = "table expected" } },
    { "read that never runs", '@map{xs}:{{@iter{"0"}:{{$v}}}}', { xs = { 1 } }, { error = "attempt to index" } },
    { "tables render", '@map{xs}:{{$v}}', { xs = { { v = 1 }, { v = 2 } } }, "12" },
})

do
    -- a callback that returns nothing, or nil
    for _, cb in ipairs{ function() end, function() return nil end } do
        local set = lust2{ "[@row]", row = "$x" }
        set:register("row", cb)
        H.raises(function() return set.gen(set, { x = 1 }) end, "callback function not returning env", "callback returning nothing")
    end
    local set = lust2{ "@map{xs}:row", row = "$v" }
    set:register("row", function() end)
    H.raises(function() return set.gen(set, { xs = { { v = 1 } } }) end, "callback function not returning env (template row)", "callback of a mapped body returning nothing")
    set = lust2{ "[$.]" }
    set:register(1, function() return "text" end)
    H.eq(set:gen{}, "[text]", "callback returning a value that is no table")
end

H.finish()
