local H = require "tests.lua.dsl.helpers"
local DSL = require "DSL"
local AST = require "DSL.walker.AST"
local Code = require "DSL.walker.Code"
local Walker = require "DSL.walker.Proxy"
local template = require "DSL.template"
local Template = require "DSL.walker.Template"
local Format = require "DSL.walker.Format"

local function tok(text, name) return {text, token = name} end

H.test("tree cursor: steps forward and back in document order", function()
	local tree = {rule = "r", tok("a", "A"), {rule = "s", tok("b", "B")}, tok("c", "C")}
	local events = {}
	local cursor = AST{ast = tree}
	cursor:register{event = function(_, e) events[#events + 1] = e end}
	local trail = {cursor:locstring()}
	for _ = 1, 10 do
		cursor:next()
		trail[#trail + 1] = cursor:locstring()
	end
	H.same_as(trail, {"Rule: r:0", "Token: A:a:0", "Rule: r:1", "Rule: s:0", "Token: B:b:0", "Rule: s:1",
		"Rule: r:2", "Token: C:c:0", "Rule: r:3", "<null>", "<null>"}, "forward")
	H.same_as({events[1], events[2], events[3], events[4]}, {"push", "next", "pop", "next"}, "events")
	trail = {}
	for _ = 1, 10 do
		cursor:prev()
		trail[#trail + 1] = cursor:locstring()
	end
	H.same_as(trail, {"Rule: r:3", "Token: C:c:0", "Rule: r:2", "Rule: s:1", "Token: B:b:0", "Rule: s:0",
		"Rule: r:1", "Token: A:a:0", "Rule: r:0", "<null>"}, "back")
end)

H.test("tree cursor: predicates and names", function()
	local tree = {rule = "r", tok("a", "A"), {rule = "s"}}
	local cursor = AST{ast = tree}
	local function state()
		return {cursor:next_will_pop(), cursor:next_will_pop(true), cursor:prev_will_push(),
			cursor:finished(), cursor:isrule(), cursor:rulename(), cursor:tokenname(), cursor:depth()}
	end
	H.same_as(state(), {false, false, false, false, true, "r", nil, 1}, "root at 0")
	cursor:next()
	H.same_as(state(), {true, false, false, false, false, nil, "A", 2}, "on a token")
	cursor:next()
	cursor:next()
	H.same_as(state(), {true, true, false, true, true, "s", nil, 2}, "empty rule node")
	cursor:next()
	H.same_as(state(), {true, true, true, true, true, "r", nil, 1}, "root at its end")
	H.eq(cursor:nodestring(), "Rule: r", "node string")
	H.eq(cursor:nodestring(tree[1]), "Token: A:a", "node string of a given node")
	H.same_as(cursor:loc(), {node = tree, idx = 2}, "loc")
	cursor:next()
	H.eq(cursor:current(), nil, "left the tree")
	H.eq(cursor:prev_will_push(), true, "outside")
	H.eq(cursor:nodestring(), "<null>", "no node")
	H.raises(function() AST{} end, "ast")
end)

H.test("format language: parsed ops", function()
	local cases = {
		{"%s = %s\n", {"%s", " ", "=", " ", "%s", "\n"}},
		{"(%s, )^0%s", {{"%s", ",", " ", n = 0}, "%s"}},
		{"%s^0", {"%s"}},
		{"(%s)^0", {"%s"}},
		{"ab", {"a", "b"}},
		{"%(x%)", {"(", "x", ")"}},
		{"  %s\t\t%s ", {"  ", "%s", "\t\t", "%s", " "}},
		{"\r\n", {"\r", "\n"}},
		{"((a b))", {"a", " ", "b"}},
		{"(a b)^-1", {{"a", " ", "b", n = -1}}},
		{"(a\n)^12", {{"a", "\n", n = 12}}},
		{"a^", {"a", "^"}},
		{"%d%", {"%", "d", "%"}},
		{"", {}},
		{"()^0x", {"x"}},
		{"((%s,)^0 x)^0", {{{"%s", ",", n = 0}, " ", "x", n = 0}}},
		{"(", nil}, {"a)", nil}, {"(%s", nil}, {"(a))", nil},
	}
	for _, c in ipairs(cases) do
		H.same_as(template.parse(c[1]), c[2], "format " .. H.show(c[1]))
	end
	-- a repetition that can not fail would never end
	for _, text in ipairs{"( \n)^0", "(( %s)^0 )^0", "(\t\t \n)^-1 %s"} do
		H.raises(function() template.parse(text) end, "repetition", "format " .. H.show(text))
	end
end)

-- Formats one code node with pieces; child code nodes print as their text.
local function fmt(format, pieces)
	local codenode = {node = {rule = "x"}}
	for i, p in ipairs(pieces) do
		codenode[i] = type(p) == "table" and {node = {token = "T"}, p[1]} or p
	end
	local f = Format{ops = assert(template.parse(format)), wtem = Template{codeast = codenode},
		cb = function(child) return child[1] end}
	return f:write(), f
end

H.test("formatter: slots, literals, repetitions and layout", function()
	local cases = {
		{"%s = %s\n", {{"x"}, "=", {"1"}}, "x = 1\n"},
		{"(%s, )^0%s", {{"a"}, ",", {"b"}, ",", {"c"}}, "a, b, c"},
		{"(%s, )^0%s", {{"a"}}, "a"},
		{"%s", {{"a"}, "+", {"b"}}, "a"},
		{"%s%(((%s)(, %s)^0)^0%)", {{"f"}, "(", ")"}, "f()"},
		{"%s%(((%s)(, %s)^0)^0%)", {{"f"}, "(", {"1"}, ",", {"2"}, ")"}, "f(1, 2)"},
		{"{\n\t\t%s\n}", {"{", {"a;\nb;"}, "}"}, "{\n\t\ta;\n\t\tb;\n}"},
		{"%s\n  %s\n%s", {{"a\nb"}, {"c\nd"}, {"e\nf"}}, "a\nb\n  c\n  d\ne\n  f"},
		{"(%s;\n)^0", {{"x"}, ";", {"y"}, ";"}, "x;\ny;\n"},
		{"(%s %s)^0", {{"a"}, {"b"}, {"c"}}, "a b"},
	}
	for _, c in ipairs(cases) do
		H.eq((fmt(c[1], c[2])), c[3], "format " .. H.show(c[1]))
	end
	local _, f = fmt("(%s,)^0%s", {{"a"}, ",", {"b"}, ",", {"c"}})
	H.eq(f.ops[1].count, 2, "repetition counts its runs")
end)

H.test("formatter: failures", function()
	H.raises(function() fmt("%s %s", {{"a"}}) end, "unable to synthesize code")
	H.raises(function() fmt("%s;", {{"a"}, ","}) end, ";", "literal that does not match")
	H.raises(function() fmt("(%s;)^-1", {{"a"}, ";"}) end, "the literal ';' stands in a repetition ^-1, and only ^0 may hold literals")
	H.raises(function() fmt("%s;", {{"a"}, ","}) end, "it expects ';' where the code has ',', item 2 of the node", "the item named")
	H.raises(function() Format{wtem = Template{codeast = {}}, cb = print} end, "ops")
	H.raises(function() Format{ops = {}, cb = print} end, "wtem")
	H.raises(function() Template{} end, "codeast")
end)

H.test("child cursor", function()
	local child = {node = {token = "T"}, "t"}
	local t = Template{codeast = {node = {rule = "x"}, child, ","}}
	H.eq(t:current(), child, "first piece")
	H.eq(t:nodestring(), "Codenode: T", "code node string")
	H.eq(t:next(), ",", "next")
	H.eq(t:nodestring(), ",", "string piece")
	H.eq(t:loc(), 2, "loc")
	H.eq(t:next(), nil, "past the end")
	H.eq(t:nodestring(), "<null>", "no piece")
	t:rewind(1)
	H.eq(t:current(), child, "rewind")
	H.eq(t:prev(), nil, "before the start")
end)

local lang = DSL{
	tokens = [[NUMBER = digit^1
	           NAME = letter^1]],
	rules = [[
		assign = NAME * T"=" * pair
		pair = NUMBER * NUMBER
		wrapped = T"[" * inner * T"]"
		inner = T"<" * NAME * T">"
		decl = NAME * (T":" * NAME)^-1 * T";"
		list = NAME * (T"," * NAME)^0
		block = T"{" * body * T"}"
		body = (assign * T";")^0
		call = NAME * T"(" * NAME * T")" + NAME * T"(" * T")"
		args = expression * (T"," * expression)^0
		bare = NAME * "!"
		loose = NAME * C(P"?")
		counted = NAME^1
		puncts = NAME * T"."^0
		alt = box * NAME + box * NUMBER
		box = T"<" * NAME * T">"
	]],
	ops = {{name = "sum", "+"}},
	annotations = {inner = {collapsable = true}, NUMBER = {value = true}},
}
local parser = lang:parser("assign")

local function roundtrip(root, src, fmts)
	local p = lang:parser{root = root}
	local tree = assert(p:parse(src), "parse of " .. src)
	local text = p:print(tree, fmts)
	H.same_as(H.strip(p:parse(text)), H.strip(tree), "tree of the printed " .. H.show(text))
	return text
end

H.test("printing: sequences, collapsed rules and optional parts", function()
	local tree = parser:parse("x=1 2")
	local walker = Walker{wast = AST{ast = tree}, parser = parser}
	H.ok(walker:match(), "walk")
	local code = walker.wcode.codeast
	H.eq(#code, 3, "three pieces")
	H.eq(code[1].node.token, "NAME", "token code node")
	H.same_as({code[1][1], code[2], code[3].node.rule}, {"x", "=", "pair"}, "pieces")
	H.eq(tostring(walker.wcode), "assign: \n   NAME: \n      x\n   =\n   pair: \n      NUMBER: \n         1\n"
		.. "      NUMBER: \n         2", "code tree string")
	H.eq(parser:print(tree), "x = 1 2", "default layout")
	H.eq(parser:print(tree, {assign = "%s = %s\n", pair = "%s  %s"}), "x = 1  2\n", "formats")
	local cases = {
		{"wrapped", "[<a>]", "[ < a > ]"},
		{"decl", "a;", "a ;"},
		{"decl", "a : b ;", "a : b ;"},
		{"list", "a,b , c", "a , b , c"},
		{"call", "f()", "f ( )"},
		{"call", "f(x)", "f ( x )"},
		{"args", "1, 2+3, 4", "1 , 2 + 3 , 4"},
		{"bare", "a!", "a !"},
		-- a failed alternative is undone, even after it walked a whole node
		{"alt", "<a> b", "< a > b"},
		{"alt", "<a> 1", "< a > 1"},
	}
	for _, c in ipairs(cases) do
		H.eq(roundtrip(c[1], c[2]), c[3], "print of " .. c[2])
	end
	H.eq(roundtrip("list", "a,b,c", {list = "(%s, )^0%s"}), "a, b, c", "list format")
	H.eq(roundtrip("block", "{x=1 2;y=3 4;}", {block = "{\n  %s}", body = "(%s;\n)^0", assign = "%s = %s"}),
		"{\n  x = 1 2;\n  y = 3 4;\n  }", "block format")
end)

H.test("printing: indentation of multi-line children", function()
	local p = lang:parser("block")
	local tree = p:parse("{x=1 2;y=3 4;}")
	local fmts = {block = "{\n\t\t%s\n}", body = "%s;(\n%s;)^0", assign = "%s = %s"}
	H.eq(p:print(tree, fmts), "{\n\t\tx = 1 2;\n\t\ty = 3 4;\n}", "a child's inner line breaks are indented")
	fmts.assign = "%s\n = %s"
	H.eq(p:print(tree, fmts), "{\n\t\tx\n\t\t = 1 2;\n\t\ty\n\t\t = 3 4;\n}", "nested indentation")
	-- an empty body leaves no code node: an optional slot covers both cases
	H.raises(function() p:print(p:parse("{}"), fmts) end, "unable to synthesize code")
	fmts.block = "{(\n\t\t%s)^0\n}"
	H.eq(p:print(p:parse("{}"), fmts), "{\n}", "an empty body")
	H.eq(p:print(tree, fmts), "{\n\t\tx\n\t\t = 1 2;\n\t\ty\n\t\t = 3 4;\n}", "optional body")
end)

H.test("printing: through assertions and keyword checks", function()
	-- an assertion in a repetition or an optional part fails quietly on the
	-- last attempt of a walk: the tree holds only what it let through
	local d = DSL{
		tokens = [[NAME = letter^1
		           NUMBER = digit^1
		           IF = P"if"]],
		rules = [[list = T"[" * (NUMBER * (T"," * Assert(NUMBER, "number after ','"))^0)^-1 * Assert(T"]", "']'")
		          pairs = (NAME * T"=" * Assert(NUMBER, "number"))^0
		          guarded = (keywords * Assert(NAME, "name after keyword"))^-1 * NAME
		          semis = (NAME * Assert(";", "';' after a name"))^0]],
		annotations = {IF = {keyword = true}},
	}
	local cases = {
		{"list", "[1, 2,3]", "[ 1 , 2 , 3 ]", {list = "[(%s(, %s)^0)^0]"}, "[1, 2, 3]"},
		{"list", "[ ]", "[ ]", {list = "[(%s(, %s)^0)^0]"}, "[]"},
		{"pairs", "a=1 b = 2", "a = 1 b = 2", {pairs = "(%s=%s )^0"}, "a=1 b=2 "},
		{"pairs", "", ""},
		{"guarded", "if x y", "if x y"},
		{"guarded", "y", "y"},
		{"semis", "a; b ;", "a ; b ;", {semis = "(%s;)^0"}, "a;b;"},
	}
	for _, c in ipairs(cases) do
		local p = d:parser(c[1])
		local tree = assert(p:parse(c[2]), c[2])
		H.eq(p:print(tree), c[3], "default layout of " .. c[2])
		if c[4] then H.eq(p:print(tree, c[4]), c[5], "format of " .. c[2]) end
		H.same_as(H.strip(p:parse(p:print(tree))), H.strip(tree), "round trip of " .. c[2])
	end
	local pairs_parser = d:parser("pairs")
	pairs_parser:parse("")
	H.eq(tostring(pairs_parser:def("pairs")), '(V"NAME"*Token"="*Assert(V"NUMBER", "number"))^0',
		"an assertion prints as written")
	H.raises(function() d:parser("list"):parse("[1,]") end, "parsing error: 1:4: number after ','")
end)

H.test("printing: walks that can not be done", function()
	local function print_of(root, src)
		local p = lang:parser(root)
		return function() return p:print(assert(p:parse(src))) end
	end
	H.raises(print_of("loose", "a ?"), "C(", "a capture in a definition")
	H.raises(print_of("counted", "a b"), "DSL: rule 'counted': a repetition ^1 cannot be printed back (only ^0 and ^-1 can)", "a repetition count of 1")
	-- a format that cannot print its node says so in one line
	local p = lang:parser("list")
	local err = H.raises(function() return p:print(p:parse("a, b"), {list = "%s;"}) end,
		[[DSL: the format of rule 'list' ("%s;") cannot print its node: it expects ';' where the code has ',', item 2 of the node]])
	H.ok(not err:find("\n") and not err:find("[string", 1, true), "one line: " .. err)
	-- a parsed tree tells how many there were; a hand-made one can not
	H.raises(function() lang:parser("puncts"):print({rule = "puncts", tok("a", "NAME")}) end,
		"without consuming", "a repetition of anonymous tokens in a hand-made tree")
	H.raises(function() parser:print({rule = "assign", tok("x", "NAME")}) end, "does not follow")
	H.raises(function() parser:print({rule = "assign", tok("x", "NAME"), {rule = "pair",
		tok("1", "NUMBER"), tok("2", "NUMBER")}, tok("y", "NAME")}) end, "does not follow")
	H.raises(function() parser:print(tok("x", "NAME")) end, "rule node")
	H.raises(function() parser:print({rule = "nosuchrule"}) end, "rule node")
	H.raises(function() parser:print(parser:parse("x=1 2"), {assign = "(%s"}) end, "not a format")
end)

H.test("printing: the anonymous tokens the source took", function()
	local d = DSL{
		tokens = [[NAME = letter^1
		           NUMBER = digit^1
		           IF = P"if"]],
		rules = [[
			value = NUMBER + T"-" * NUMBER
			stmt = NAME * T";"^-1
			trailing = (NAME * T",")^0 * NAME
			items = NAME * (T"," * NAME)^0
			label = (NAME * T":")^-1 * NAME
			signs = NAME * (T"+" * NAME + T"-" * NAME)^0
			bare = NAME * (T"!" + "?")
			dots = NAME * T"."^0
			pick = T"<" * value * T">" + T"[" * value * T"]"
			wrapped = T"(" * value * T")" + value
			guard = (keywords * NAME + NAME) * Assert(T"=" + T":", "'=' or ':'") * NUMBER
		]],
		annotations = {IF = {keyword = true}},
	}
	local cases = {
		{"value", "-1", "- 1"}, {"value", "1", "1"},
		{"stmt", "a", "a"}, {"stmt", "a;", "a ;"},
		{"trailing", "a, b, c", "a , b , c"}, {"trailing", "a", "a"},
		{"label", "a", "a"}, {"label", "a: b", "a : b"},
		{"signs", "a -b +c -d", "a - b + c - d"},
		{"bare", "a?", "a ?"}, {"bare", "a!", "a !"},
		{"dots", "a", "a"}, {"dots", "a...", "a . . ."},
		{"pick", "[-2]", "[ - 2 ]"}, {"pick", "<3>", "< 3 >"},
		{"wrapped", "(-4)", "( - 4 )"}, {"wrapped", "-4", "- 4"},
		{"guard", "if x : 1", "if x : 1"}, {"guard", "x = 1", "x = 1"},
	}
	local function squeeze(s) return (s:gsub("%s", "")) end
	for _, c in ipairs(cases) do
		local p = d:parser(c[1])
		local tree = assert(p:parse(c[2]), c[2])
		local text = p:print(tree)
		H.eq(text, c[3], "print of " .. c[2])
		H.eq(squeeze(text), squeeze(c[2]), "every token of " .. c[2])
		H.same_as(H.strip(p:parse(text)), H.strip(tree), "tree of the printed " .. c[2])
	end
	-- another parser of the same description prints the tree the same
	local tree = d:parser("value"):parse("-7")
	H.eq(d:parser("value"):print(tree), "- 7", "a parser that did not parse the tree")
	-- an edited tree whose recorded tokens no longer fit prints by its children
	local p = d:parser("items")
	tree = p:parse("a, b, c")
	table.remove(tree)
	H.eq(p:print(tree), "a , b", "a child removed")
	tree = p:parse("a, b")
	tree[#tree + 1] = tok("z", "NAME")
	H.eq(p:print(tree), "a , b , z", "a child added")
	-- a format lays out only the pieces the source had
	p = d:parser("stmt")
	H.eq(p:print(p:parse("a"), {stmt = "%s(;\n)^0"}), "a", "format without the optional token")
	H.eq(p:print(p:parse("a ;"), {stmt = "%s(;\n)^0"}), "a;\n", "format with it")
end)

H.test("printing: anonymous tokens around lists, repeated and optional parts", function()
	-- some of these the children alone tell, others only what the source took
	local d = DSL{
		tokens = [[NAME = letter^1
		           NUMBER = digit^1]],
		rules = [[
			object = T"{" * (pair * (T"," * pair)^0)^-1 * T"}"
			pair = NAME * T":" * NUMBER
			call = NAME * T"(" * (NAME * (T"," * Assert(NAME, "a name"))^0)^-1 * Assert(T")", "')'")
			signed = NAME * (T"-" * NUMBER)^0 * T";"
			closed = T"[" * (NAME * (T"," * NAME)^0)^-1 * T";" * NAME
			groups = (NAME * (T"," * NAME)^0 * T";")^0
			tagged = (T"," * NAME * (T":" * NAME)^-1)^0
			nested = T"<" * (NAME * (T"," * NAME)^0 * (T"|" * NUMBER)^0)^-1 * T">"
			maybe = T"(" * (opt * T",")^0 * T")"
			opt = NAME^-1
		]],
		annotations = {opt = {collapsable = true}},
	}
	local cases = {
		{"object", "{a: 1, b: 2}", "{ a : 1 , b : 2 }"}, {"object", "{}", "{ }"}, {"object", "{a:1}", "{ a : 1 }"},
		{"call", "f(a, b, c)", "f ( a , b , c )"}, {"call", "f()", "f ( )"},
		{"signed", "a - 1 - 2;", "a - 1 - 2 ;"}, {"signed", "a;", "a ;"},
		{"closed", "[a, b; c", "[ a , b ; c"}, {"closed", "[; c", "[ ; c"},
		{"groups", "a, b; c, d;", "a , b ; c , d ;"}, {"groups", "a; b; c;", "a ; b ; c ;"},
		{"tagged", ", a: b, c, d: e", ", a : b , c , d : e"},
		{"nested", "<a, b | 1 | 2>", "< a , b | 1 | 2 >"}, {"nested", "<a>", "< a >"}, {"nested", "<>", "< >"},
		{"maybe", "(a, , b,)", "( a , , b , )"},
	}
	for _, c in ipairs(cases) do
		local p = d:parser(c[1])
		local tree = assert(p:parse(c[2]), c[2])
		local text = p:print(tree)
		H.eq(text, c[3], "print of " .. c[2])
		H.same_as(H.strip(p:parse(text)), H.strip(tree), "tree of the printed " .. c[2])
	end
end)

H.test("printing: anonymous tokens of collapsed rules", function()
	local d = DSL{
		tokens = [[NUMBER = digit^1]],
		rules = [[
			expr = sum
			values = NUMBER + T"(" * expr * T")"
			list = T"[" * (item * (T"," * item)^0)^-1 * T"]"
			item = NUMBER + T"<" * NUMBER * T">"
		]],
		ops = {{name = "product", "*", "/"}, {name = "sum", "+", "-"}},
		annotations = {values = {collapsable = true}, item = {collapsable = true}},
	}
	local fmts = {sum = "%s( %s %s)^0", product = "%s(%s%s)^0", values = "%(%s%)",
		list = "[(%s(, %s)^0)^0]", item = "<%s>"}
	local cases = {
		{"expr", "1 + 2*3", "1 + 2 * 3", "1 + 2*3"},
		{"expr", "(1 + 2)*3", "( 1 + 2 ) * 3", "(1 + 2)*3"},
		{"expr", "2*(3)", "2 * ( 3 )", "2*(3)"},
		{"expr", "((4 - 1))/(5)", "( ( 4 - 1 ) ) / ( 5 )", "((4 - 1))/(5)"},
		{"list", "[1, <2>, 3]", "[ 1 , < 2 > , 3 ]", "[1, <2>, 3]"},
		{"list", "[<1>]", "[ < 1 > ]", "[<1>]"},
	}
	for _, c in ipairs(cases) do
		local p = d:parser(c[1])
		local tree = assert(p:parse(c[2]), c[2])
		H.eq(p:print(tree), c[3], "default layout of " .. c[2])
		H.eq(p:print(tree, fmts), c[4], "formats of " .. c[2])
		H.same_as(H.strip(p:parse(p:print(tree, fmts))), H.strip(tree), "round trip of " .. c[2])
	end
	-- the collapsed rule's tokens and child make one code node of that rule
	local p = d:parser("expr")
	local walker = Walker{wast = AST{ast = p:parse("(1)*2")}, parser = p}
	H.ok(walker:match(), "walk")
	local product = walker.wcode.codeast[1]
	H.eq(#product, 3, "the product sees three pieces")
	H.eq(product[1].node.rule, "values", "the brackets' code node")
	H.same_as({product[1][1], product[1][3]}, {"(", ")"}, "its tokens")
end)

H.test("printing: anonymous tokens passed on through collapsed values and levels", function()
	local matched_tokens = require("DSL.Parser").matched_tokens
	local d = DSL{
		tokens = [[NUMBER = digit^1
		           NAME = letter^1]],
		rules = [[
			stmt = NAME * T"=" * expression * T";"
			values = NUMBER + NAME + T"(" * expression * T")" + T"[" * (expression * T",")^0 * T"]"
		]],
		ops = {{name = "power", assoc = "right", "^"}, {name = "unary", arity = 1, "-"},
			{name = "product", "*", "/"}, {name = "sum", "+", "-"}},
		annotations = {values = {collapsable = true}},
	}
	-- rule{record}(children): the record lists each token and the children before it
	local function show(node)
		if node.token then return node[1] end
		local parts = {}
		for i, child in ipairs(node) do parts[i] = show(child) end
		local record = matched_tokens(node)
		local entries = {}
		for i = 1, record and #record or 0 do entries[i] = tostring(record[i]) end
		return node.rule .. (record and "{" .. table.concat(entries, " ") .. "}" or "")
			.. "(" .. table.concat(parts, " ") .. ")"
	end
	local cases = {
		{"x = ((1));", "stmt{= 1 ( 1 ( 1 ) 2 ) 2 ; 2}(x 1)", "x = ( ( 1 ) ) ;"},
		{"x = (1+2)*3;", "stmt{= 1 ; 2}(x product{( 0 ) 1}(sum{}(1 + 2) * 3))", "x = ( 1 + 2 ) * 3 ;"},
		{"x = -(2)^(3);", "stmt{= 1 ; 2}(x unary{}(- power{( 0 ) 1 ( 2 ) 3}(2 ^ 3)))", "x = - ( 2 ) ^ ( 3 ) ;"},
		{"x = (1)+(2)+(3);", "stmt{= 1 ; 2}(x sum{( 0 ) 1 ( 2 ) 3 ( 4 ) 5}(1 + 2 + 3))", "x = ( 1 ) + ( 2 ) + ( 3 ) ;"},
		{"x = 1;", "stmt{= 1 ; 2}(x 1)", "x = 1 ;"},
		{"x = [1, (2), [3,],];", "stmt{= 1 ; 2}(x values{[ 0 , 1 ( 1 ) 2 , 2 [ 2 , 3 ] 3 , 3 ] 3}(1 2 3))",
			"x = [ 1 , ( 2 ) , [ 3 , ] , ] ;"},
		{"x = a ^ (b) ^ c;", "stmt{= 1 ; 2}(x power{}(a ^ power{( 0 ) 1}(b ^ c)))", "x = a ^ ( b ) ^ c ;"},
		{"x = (a) * b - c;", "stmt{= 1 ; 2}(x sum{}(product{( 0 ) 1}(a * b) - c))", "x = ( a ) * b - c ;"},
	}
	local p = d:parser("stmt")
	for _, c in ipairs(cases) do
		local tree = p:parse(c[1])
		H.eq(show(tree), c[2], "tree of " .. c[1])
		H.eq(p:print(tree), c[3], "print of " .. c[1])
	end
	-- a collapsed root has no node to keep them
	local e = d:parser("expression")
	H.eq(show(e:parse("((4))")), "4", "a root that collapses to a token")
	H.eq(show(e:parse("(1) + 2")), "sum{( 0 ) 1}(1 + 2)", "a root level node")
end)

H.test("code builder: events, rewinding and locations", function()
	local tree = {rule = "r", tok("a", "A"), tok("b", "B")}
	local cursor = AST{ast = tree}
	local code = Code{wast = cursor}
	H.eq(code:current(), code.codeast, "starts on the root code node")
	H.eq(code:locstring(), "Codenode: r:0", "location string")
	cursor:next()
	code:child("a")
	H.eq(code:depth(), 2, "pushed a code node")
	cursor:next()
	code:child("!")
	local loc = code:loc()
	cursor:next()
	cursor:prev()
	H.eq(#code.codeast, 2, "an empty code node is removed when popped")
	code:child("?")
	code:child("?")
	code:rewind(loc)
	H.eq(#code.codeast, 2, "rewind")
	code:remove_child()
	H.eq(#code.codeast, 1, "remove_child")
	H.eq(code:nodestring(), "Codenode: r", "node string")
	H.eq(code:format(), "a", "text")
end)

H.finish()
