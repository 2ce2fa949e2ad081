-- Located parse errors: the furthest point the parse reached, what stands
-- there and what was expected, the source line and a caret, no position of
-- the toolkit; faulty descriptions named by what is faulty; right
-- associative operator levels.
local H = require "tests.lua.dsl.helpers"
local DSL = require "DSL"

local function show(node)
	if node.token then return node[1] end
	local parts = {}
	for i, child in ipairs(node) do parts[i] = show(child) end
	return node.rule .. "(" .. table.concat(parts, " ") .. ")"
end

local stmts = DSL{
	tokens = [[ NAME = letter^1
	            NUMBER = digit^1 ]],
	rules = [[
		program = stmt^0
		stmt = assign + call
		assign = NAME * T"=" * Assert(value, "a value after '='") * T";"
		call = NAME * T"(" * (value * (T"," * value)^0)^-1 * T")" * T";"
		value = NUMBER + NAME
	]],
}

-- { label, input, the whole message }
H.cases("located errors", {
	{ "an assertion, with what was tried there", "a = ;",
		"parsing error: 1:5: a value after '=' (expected NUMBER or NAME)\n1: a = ;\n       ^" },
	{ "the furthest point, not where the parse fell back", "a = 1;\nf(1, 2;",
		"parsing error: 2:7: unexpected ';' (expected ',' or ')')\n2: f(1, 2;\n         ^" },
	{ "every item tried at the furthest point", "f(1 2);",
		"parsing error: 1:5: unexpected '2' (expected ',' or ')')\n1: f(1 2);\n       ^" },
	{ "a word is shown whole", "a = 1; b c;",
		"parsing error: 1:10: unexpected 'c' (expected '=' or '(')\n1: a = 1; b c;\n            ^" },
	{ "the end of the input", "f(1,",
		"parsing error: 1:5: unexpected end of input (expected NUMBER or NAME)\n1: f(1,\n       ^" },
	{ "text that begins no statement", "a = 1; 7;",
		"parsing error: 1:8: unexpected '7' (expected NAME or end of input)\n1: a = 1; 7;\n          ^" },
	{ "a tab before the column stays a tab in the caret line", "\ta = ;",
		"parsing error: 1:6: a value after '=' (expected NUMBER or NAME)\n1: \ta = ;\n   \t    ^" },
}, function(c)
	local parser = stmts:parser("program")
	local err = H.raises(function() parser:parse(c[2]) end, nil)
	H.eq(err, c[3], "message")
	H.eq(parser.last_error, c[3], "last_error")
end)

H.test("a long line is shown around the column", function()
	local parser = stmts:parser("program")
	local source = ("a = 1; "):rep(20) .. "a = ;" .. (" b = 2;"):rep(20)
	local err = H.raises(function() parser:parse(source) end, "parsing error: 1:145: a value after '='")
	local line = err:match("\n(1: [^\n]*)\n")
	H.ok(#line < 100, "shortened: " .. line)
	H.ok(line:find("^1: %.%.%.") and line:find("%.%.%.$"), "cut at both ends: " .. line)
	local caret = err:match("\n( *)%^$")
	H.eq(#caret, line:find("a = ;", 1, true) + 3, "the caret under the column")
end)

H.test("a root that does not match gives nil and keeps the message", function()
	local d = DSL{ tokens = [[ NAME = letter^1 ]], rules = [[ pair = NAME * T"=" * NAME ]] }
	local p = d:parser("pair")
	H.eq(p:parse("a = 1"), nil, "nil")
	H.eq(p.last_error, "parsing error: 1:5: unexpected '1' (expected NAME)\n1: a = 1\n       ^", "last_error")
	H.ok(p:parse("a = b") ~= nil, "a good parse")
	H.eq(p.last_error, nil, "cleared by a good parse")
	H.raises(function() p:parse(42) end, "DSL.Parser: parse takes the source text, a string, not 42 (a number)")
end)

-- Operator levels are named by their symbols.
local calc = DSL{
	tokens = [[ NUMBER = digit^1 ]],
	ops = {
		{ name = "power", assoc = "right", "^" },
		{ name = "product", "*", "/" },
		{ name = "sum", assoc = "left", "+", "-" },
	},
	annotations = { NUMBER = { value = true }, values = { collapsable = true } },
}

H.cases("operator levels", {
	{ "right associative", "2 ^ 3 ^ 2", "power(2 ^ power(3 ^ 2))" },
	{ "left associative in one node", "1 - 2 - 3", "sum(1 - 2 - 3)" },
	{ "levels mixed", "1 + 2 ^ 3 ^ 4 * 5", "sum(1 + product(power(2 ^ power(3 ^ 4)) * 5))" },
	{ "a lone operand makes no node", "7", "7" },
	{ "a missing right operand", "2 ^", nil,
		"parsing error: 1:4: an operand after '^' (expected NUMBER)\n1: 2 ^\n      ^" },
	{ "a missing right operand of a left level", "1 +\n", nil,
		"parsing error: 1:4: an operand after '+' or '-' (expected NUMBER)\n1: 1 +\n      ^" },
	{ "an operator where an operand is due", "1 * / 2", nil,
		"parsing error: 1:5: an operand after '*' or '/' (expected NUMBER)\n1: 1 * / 2\n       ^" },
	{ "after a value, the operators by their symbols", "1 2", nil,
		"parsing error: 1:3: unexpected '2' (expected '^', '*', '/', '+', '-' or end of input)\n1: 1 2\n     ^" },
}, function(c)
	local parser = calc:parser("expression")
	if c[3] then
		local tree = parser:parse(c[2])
		H.eq(show(tree), c[3], "tree")
		if tree.rule then
			H.eq(parser:print(tree), c[2], "printed back")
			H.same_as(parser:parse(parser:print(tree)), tree, "the printed text parses to the same tree")
		end
	else
		H.eq(H.raises(function() parser:parse(c[2]) end, nil), c[4], "message")
	end
end)

-- A faulty description is refused when the parser is made, with the name
-- of what is faulty.
H.cases("faulty descriptions", {
	{ "a misspelt field of the description", { tokens = "", rule = "x = P'x'" },
		"DSL: the description has a field 'rule' it does not know (the fields are tokens, rules, comments, ops and annotations)" },
	{ "a misspelt field of an annotation", { tokens = [[ A = P"a" ]], rules = "r = A", annotations = { r = { colapsable = true } } },
		"DSL: the annotation of 'r' has a field 'colapsable' it does not know (the fields are value, keyword, collapsable and handler)" },
	{ "an annotation that is no table", { tokens = [[ A = P"a" ]], rules = "r = A", annotations = { r = true } },
		"DSL: the annotation of 'r' is true, not a table" },
	{ "a misspelt field of an operator level", { tokens = [[ N = digit^1 ]], ops = { { name = "sum", asoc = "right", "+" } } },
		"DSL: operator level 'sum' has a field 'asoc' it does not know (the fields are name, arity, rule, assoc and the symbols)" },
	{ "an operator level without a name", { tokens = [[ N = digit^1 ]], ops = { { "+" } } },
		"DSL: operator level 1 has no name (the field name gives its rule)" },
	{ "an associativity that is neither", { tokens = [[ N = digit^1 ]], ops = { { name = "sum", assoc = "up", "+" } } },
		'DSL: operator level \'sum\' has assoc up: it is "left" or "right"' },
	{ "an associativity on a unary level", { tokens = [[ N = digit^1 ]], ops = { { name = "neg", arity = 1, assoc = "right", "-" } } },
		"DSL: operator level 'neg' has assoc, which only a binary level without a rule has" },
}, function(c)
	local d = DSL(c[2])
	local err = H.raises(function() d:parser("x") end, c[3])
	H.ok(not err:find("[string", 1, true), "no position of the toolkit: " .. err)
end)

-- With recover, a parse goes on after each error, past the next
-- synchronising token, and returns the items that parsed and every error.
H.cases("recovering parses", {
	{ "three errors in one pass", "a = ;\nf(1 2);\nb = 1;\n7;\nc = 2;", ";",
		{ "1:5: a value after '='", "2:5: unexpected '2'", "4:1: unexpected '7'" }, "program(stmt(assign(b value(1) ;)) stmt(assign(c value(2) ;)))" },
	{ "no error", "a = 1; f(2);", ";", {}, "program(stmt(assign(a value(1) ;)) stmt(call(f value(2) ;)))" },
	{ "an error at the end", "a = 1; b =", ";", { "1:11: a value after '='" }, "program(stmt(assign(a value(1) ;)))" },
	{ "the token named", "a = 1; b = ; c = 2;", "SEMI", { "1:12: a value after '='" }, "program(stmt(assign(a value(1) ;)) stmt(assign(c value(2) ;)))" },
}, function(c)
	local d = DSL{
		tokens = [[ NAME = letter^1
		            NUMBER = digit^1
		            SEMI = P";" ]],
		rules = [[
			program = stmt^0
			stmt = assign + call
			assign = NAME * T"=" * Assert(value, "a value after '='") * SEMI
			call = NAME * T"(" * (value * (T"," * value)^0)^-1 * T")" * SEMI
			value = NUMBER + NAME
		]],
	}
	local parser = d:parser{ root = "program", recover = c[3], mark_position = false }
	local tree, errors = parser:parse(c[2])
	local found = {}
	for i, e in ipairs(errors) do
		found[i] = e.message:match("^parsing error: (%d+:%d+: [^(\n]-) ?%(") or e.message:match("^parsing error: ([^\n]*)")
		H.eq(("%d:%d"):format(e.line, e.column), found[i]:match("^%d+:%d+"), "line and column of error " .. i)
	end
	H.same_as(found, c[4], "the errors, in order")
	H.eq(tree and show(tree), c[5], "the items that parsed")
end)

H.finish()
