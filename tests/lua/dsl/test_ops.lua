local H = require "tests.lua.dsl.helpers"
local DSL = require "DSL"

local tokens = [[
	NUMBER = digit^1
	NAME = idchar * (idchar + digit)^0
]]
local values = {NUMBER = {value = true}, NAME = {value = true}}

local function lines(text)
	local res = {}
	for line in (text .. "\n"):gmatch("(.-)\n") do res[#res + 1] = line end
	return res
end

-- Runs first in this file, so the shared counter starts at 1 here.
H.test("operators: two levels give four tokens and rules over values", function()
	local d = DSL{tokens = tokens, annotations = values, rules = "",
		ops = {{name = "product", "*", "/"}, {name = "sum", "+", "-"}}}
	local p = d:parser("expression")
	H.same_as(lines(d.optokens), {'OP1 = P"*"', 'OP2 = P"/"', 'OP3 = P"+"', 'OP4 = P"-"'}, "optokens")
	H.same_as(lines(d.oprules), {
		[[product = values*((OP1+OP2)*Assert(values, "an operand after '*' or '/'"))^0]],
		[[sum = product*((OP3+OP4)*Assert(product, "an operand after '+' or '-'"))^0]],
		"expression =  sum",
	}, "oprules")
	H.same_as(d.ops[1], {name = "product", "OP1", "OP2"}, "symbols replaced in the caller's table")
	for _, name in ipairs{"product", "sum", "expression"} do
		H.same_as(d.annotations[name], {collapsable = true}, name .. " annotation")
	end
	-- a node only where a level applies an operator
	local tree = H.strip(p:parse("1*x + 3"))
	H.same_as(tree, {rule = "sum",
		{rule = "product",
			{rule = "values", {"1", token = "NUMBER"}},
			{"*", token = "OP1"},
			{rule = "values", {"x", token = "NAME"}}},
		{"+", token = "OP3"},
		{rule = "values", {"3", token = "NUMBER"}},
	}, "tree of 1*x + 3")
	H.same_as(H.strip(p:parse(" 7 ")), {rule = "values", {"7", token = "NUMBER"}}, "a lone value")
	H.same_as(H.strip(p:parse("1-2-3")), {rule = "sum",
		{rule = "values", {"1", token = "NUMBER"}}, {"-", token = "OP4"},
		{rule = "values", {"2", token = "NUMBER"}}, {"-", token = "OP4"},
		{rule = "values", {"3", token = "NUMBER"}},
	}, "one node for a chain of one level")
end)

H.test("operators: a second description continues the numbering", function()
	local a = DSL{tokens = tokens, annotations = values, ops = {{name = "sum", "+"}}}
	a:parser("expression")
	local first = tonumber(a.ops[1][1]:match("^OP(%d+)$"))
	H.ok(first and first > 4, "numbers continue after the first test's")
	local b = DSL{tokens = tokens, annotations = values, ops = {{name = "sum", "+", "-"}}}
	b:parser("expression")
	H.same_as(b.ops[1], {name = "sum", "OP" .. (first + 1), "OP" .. (first + 2)}, "second object's tokens")
	H.eq(b.optokens, ('OP%d = P"+"\nOP%d = P"-"'):format(first + 1, first + 2), "second object's optokens")
end)

H.test("operators: arities, shared symbols, rule texts and sorting", function()
	local d = DSL{tokens = tokens, annotations = values, ops = {
		{name = "neg", arity = 1, "-", "!"},
		{name = "pow", arity = 7, "^"},
		{name = "sum", "+", "-"},
		{name = "cmp", "<", "<=", "==", ">="},
		{name = "cond", arity = 3, {"?", ":"}},
		{name = "alt", arity = 3, "|"},
		{name = "top", rule = "call", "@"},
	}}
	d:parser("expression")
	local neg, bang = d.ops[1][1], d.ops[1][2]
	H.eq(d.ops[3][2], neg, "the minus of sum shares the token of neg")
	local cmp = d.ops[4]
	H.eq(#cmp, 4, "four comparison tokens")
	local ruletext = lines(d.oprules)
	H.eq(ruletext[1], ("neg = values + (%s+%s)*neg"):format(neg, bang), "unary level")
	H.eq(ruletext[2], ([[pow = neg*((%s)*Assert(neg, "an operand after '^'"))^0]]):format(d.ops[2][1]), "unknown arity is binary")
	H.eq(ruletext[4], ([[cmp = sum*((%s)*Assert(sum, "an operand after '<=', '==', '>=' or '<'"))^0]]):format(table.concat(cmp, "+")), "comparison level")
	local q, colon = d.ops[5][1][1], d.ops[5][1][2]
	H.eq(ruletext[5], ("cond = cmp*(%s*cond*%s*cond)^0"):format(q, colon), "ternary level")
	local bar = d.ops[6][1]
	H.eq(ruletext[6], ("alt = cond*(%s*alt*%s*alt)^0"):format(bar, bar), "ternary with one symbol")
	H.eq(ruletext[7], "top = call + alt", "level with its own rule")
	H.eq(ruletext[8], "expression =  top", "expression")
	-- longest symbols first: the two-character comparisons lead
	local syms = {}
	for i, name in ipairs(cmp) do
		for line in d.optokens:gmatch("[^\n]+") do
			local tok, sym = line:match('^(%S+) = P"(.*)"$')
			if tok == name then syms[i] = sym end
		end
	end
	H.same_as(syms, {"<=", "==", ">=", "<"}, "sorted comparison symbols")
end)

H.test("operators: opsym and a ternary level with two entries", function()
	local d = DSL{}
	local optokens = {}
	d:opsym(optokens, {"+", {"-", "+"}})
	d:opsym(optokens, "-")
	H.eq(#optokens, 2, "two registered symbols")
	H.eq(optokens[optokens["+"]], "+", "stored both ways")
	H.eq(optokens[2], optokens["-"], "list part in order of registration")
	local bad = DSL{tokens = tokens, annotations = values,
		ops = {{name = "cond", arity = 3, {"?", ":"}, {"<", ">"}}}}
	H.raises(function() bad:parser("expression") end, "DSL: ternary operator level 'cond' takes one pair of symbols, as { \"?\", \":\" }")
end)

H.test("operators: generated once, and values are required", function()
	local d = DSL{tokens = tokens, annotations = values, ops = {{name = "sum", "+"}}}
	local p1 = d:parser("expression")
	local text = d.oprules
	local p2 = d:parser{root = "expression", mark_position = false}
	H.eq(d.oprules, text, "rules kept")
	H.eq(p2.dsl, d, "parser knows its description")
	H.same_as(p1:parse("1+2"), p1:parse("1+2"), "first parser works")
	H.same_as(p2:parse("1+2"), H.strip(p1:parse("1+2")), "second parser uses the same rules")
	local novalues = DSL{tokens = tokens, ops = {{name = "sum", "+"}}}
	H.raises(function() novalues:parser("expression"):parse("1") end,
		"No value tokens provided, which is required to generate operator rules")
	-- a description may give its own values rule instead of value tokens
	local own = DSL{tokens = tokens, rules = "values = NUMBER", ops = {{name = "sum", "+"}}}
	H.eq(H.strip(own:parser("expression"):parse("1+2"))[2][1], "+", "own values rule")
end)

H.test("operators: symbols that need escaping in Lua strings", function()
	local d = DSL{tokens = tokens, annotations = values, ops = {{name = "odd", "\\", '"'}}}
	local p = d:parser{root = "expression", mark_position = false}
	local tree = p:parse([[1 \ 2 " 3]])
	H.same_as({tree[2][1], tree[4][1]}, {"\\", '"'}, "operator texts")
end)

H.test("operators: unary and ternary trees", function()
	local d = DSL{tokens = tokens, annotations = {NUMBER = {value = true}}, ops = {
		{name = "neg", arity = 1, "-"},
		{name = "sum", "+", "-"},
		{name = "cond", arity = 3, {"?", ":"}},
	}}
	local p = d:parser{root = "expression", mark_position = false}
	local minus, plus = d.ops[1][1], d.ops[2][1]
	local q, colon = d.ops[3][1][1], d.ops[3][1][2]
	local function num(s) return {rule = "values", {s, token = "NUMBER"}} end
	H.same_as(p:parse("--1"), {rule = "neg", {"-", token = minus},
		{rule = "neg", {"-", token = minus}, num"1"}}, "nested prefix operators")
	H.same_as(p:parse("1 - -2"), {rule = "sum", num"1", {"-", token = minus},
		{rule = "neg", {"-", token = minus}, num"2"}}, "shared minus as binary and unary")
	H.same_as(p:parse("1 ? 2 : 3+4"), {rule = "cond", num"1", {"?", token = q}, num"2",
		{":", token = colon}, {rule = "sum", num"3", {"+", token = plus}, num"4"}}, "ternary")
	H.raises(function() p:parse("1 +") end, "parsing error: 1:4: an operand after '+' or '-' (expected NUMBER or '-')")
	H.raises(function() p:parse("1 +\n  ") end, "parsing error: 1:4: an operand after '+'")
	H.raises(function() p:parse("1 +\n 2 +") end, "parsing error: 2:5: an operand after '+'")
	H.raises(function() p:parse("1 ? 2 :") end, "parsing error: 1:8: unexpected end of input (expected NUMBER or '-')",
		"a ternary has no assertion: the furthest point, past its operators, is told")
end)

H.finish()
