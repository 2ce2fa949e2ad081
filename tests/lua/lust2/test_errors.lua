-- Templates that do not parse report the template, the line and column where
-- reading stopped, the text there and what was expected; callbacks must
-- return an environment.
local lust2 = require "lust2"
local H = require "tests.lua.lust2.helpers"

local function at(name, line, col, near, what)
    return string.format("parse failed for template %s at %d:%d near '%s': %s", name, line, col, near, what)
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
    { "unclosed inline body", "@if(a)<{{x>", {}, { error = at("1", 1, 8, "{{x>", "expected a template name") } },
    { "second line", { "x\ny @if(a b)<t>", t = "" }, {}, { error = at("1", 2, 9, "b)<t>", "expected ')' or an operator") } },
    { "in a named template", { "@row", row = "@if(a)<t" }, {}, { error = "parse failed for template row at 1:9" } },
    { "in a nested template", { "@page", page = { "@{{@if(a)}}" } }, {}, { error = "parse failed for template page at 1:10" } },
    { "condition on a line of its own", "@if(a)\n<t>", {},
        { error = at("1", 1, 7, "\\n<t>", "expected '<' right after the condition (an insertion does not go on over a line break)") } },
})

H.cases("malformed loops", {
    { "map split over lines", "x\n@map{xs,\n  k=v}:t", {},
        { error = at("1", 2, 9, "\\n  k=v}:t", "expected '}' or ', entry' (an insertion does not go on over a line break)") } },
    { "map without a body", "@map{xs}", {}, { error = at("1", 1, 9, "", "expected ':' and the body before the end of the template") } },
    { "map with a space before the body", "@map{xs} :t", {}, { error = at("1", 1, 9, " :t", "expected ':' and the body") } },
    { "map with a bad body", "@map{xs}:'t'", {}, { error = at("1", 1, 10, "'t'", "expected a template name or an inline template") } },
    { "iter without a range", "@iter{}:t", {}, { error = at("1", 1, 7, "}:t", "expected a range") } },
    { "iter with an unclosed range", "@iter{\"3\" x}:t", {}, { error = at("1", 1, 11, "x}:t", "expected '}'") } },
    { "two lists", "@map{a, b}:{{x}}", {}, { error = at("1", 1, 9, "b}:{{x}}", "map takes one list") } },
    { "plain entry after the range", "@iter{\"3\", x}:{{$i1}}", {}, { error = at("1", 1, 12, "x}:{{$i1}}", "iter takes named entries after its range") } },
    { "escape out of range", "@{a='\\400'}:{{$a}}", {}, { error = at("1", 1, 5, "'\\400'}:{{$a}}", "escape sequence too large") } },
    { "long text is cut", "@if(a)" .. (" "):rep(40), {}, { error = "near '" .. (" "):rep(24) .. "...'" } },
})

-- what still reads as text or as a template name
H.cases("not malformed", {
    { "template named map", { "@map", map = "M" }, {}, "M" },
    { "if without parenthesis names a template", { "@if", ["if"] = "I" }, {}, "I" },
    { "environment then space is text", "@{a=x} :t", {}, "@{a=x} :t" },
    { "unclosed inline is text", "@{{abc", {}, "@{{abc" },
    { "else without angle is text", { "@if(a)<t>else t", t = "T" }, { a = 1 }, "Telse t" },
})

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
