local lpeg = require "lpeg"
local H = require "tests.lua.dsl.helpers"
local DSL = require "DSL"
local Parser = require "DSL.Parser"
local Nodes = require "DSL.Nodes"
local Interpreter = require "DSL.Interpreter"
local utilities = require "DSL.utilities"

local strip = H.strip

local function tok(text, name) return {text, token = name} end

H.test("parser: token nodes with and without positions", function()
	local d = DSL{
		tokens = [[NAME = letter^1
		           NUMBER = digit^1]],
		rules = [[pair = NAME * T"=" * NUMBER]],
	}
	local tree = d:parser("pair"):parse("  ab = 12 ")
	H.same_as(tree, {rule = "pair",
		{"ab", token = "NAME", startpos = 3, endpos = 5},
		{"12", token = "NUMBER", startpos = 8, endpos = 10}}, "with positions")
	local plain = d:parser{root = "pair", mark_position = false}:parse("ab=12")
	H.same_as(plain, {rule = "pair", tok("ab", "NAME"), tok("12", "NUMBER")}, "without positions")
	H.eq(d:parser("pair"):parse("ab = x"), nil, "no match gives nil")
	-- input left over after the root rule is reported where it starts
	local p = d:parser("pair")
	local msg = H.raises(function() p:parse("ab = 12 13") end, "parsing error: 1:9: unexpected",
		"the whole input must match")
	H.eq(msg, "parsing error: 1:9: unexpected '13' (expected end of input)\n1: ab = 12 13\n           ^",
		"no position of the toolkit in front; the source line and a caret")
	H.same_as(p.errors:top(), {ctx = "unexpected input", pos = 9}, "error record")
	H.raises(function() p:parse("ab = 12 \n\n  @\n") end, "parsing error: 3:3: unexpected",
		"after blank lines")
	H.same_as(strip(p:parse("ab=1")), {rule = "pair", tok("ab", "NAME"), tok("1", "NUMBER")},
		"parsing goes on after the error")
end)

H.test("parser: captures inside tokens follow the text", function()
	local d = DSL{
		tokens = [[PAIR = C(letter^1) * P":" * C(digit^1)
		           DIGITS = digit^1
		           NUM = DIGITS * P"." * DIGITS]],
		rules = [[r = PAIR * NUM]],
	}
	local tree = d:parser{root = "r", mark_position = false}:parse("ab:12 3.45")
	H.same_as(tree[1], {"ab:12", "ab", "12", token = "PAIR"}, "inner captures")
	-- a token name read in the token code is a reference to that token
	H.same_as(tree[2], {"3.45", tok("3", "DIGITS"), tok("45", "DIGITS"), token = "NUM"}, "token reference")
end)

H.test("parser: whitespace and comments between items, not inside tokens", function()
	local d = DSL{
		tokens = [[NAME = letter^1
		           WORD = P"ab" * P"cd"]],
		rules = [[pair = NAME * T"=" * NAME
		          list = NAME^0
		          word = WORD]],
		comments = [[line = P"--" * (1 - newline)^0
		             block = P"/*" * (1 - P"*/")^0 * P"*/"]],
	}
	local pair = d:parser{root = "pair", mark_position = false}
	local list = d:parser{root = "list", mark_position = false}
	local word = d:parser{root = "word", mark_position = false}
	local cases = {
		{pair, " a -- note\n = /* x */ b -- end", {rule = "pair", tok("a", "NAME"), tok("b", "NAME")}},
		{pair, "a=b", {rule = "pair", tok("a", "NAME"), tok("b", "NAME")}},
		{pair, "a/**/=b", {rule = "pair", tok("a", "NAME"), tok("b", "NAME")}},
		{pair, "a = b c", "parsing error: 1:7: unexpected"},
		{list, "a  b\n\tc /* */ ", {rule = "list", tok("a", "NAME"), tok("b", "NAME"), tok("c", "NAME")}},
		{list, "", {rule = "list"}},
		{word, "abcd", {rule = "word", tok("abcd", "WORD")}},
		{word, "ab cd", nil},
		{word, "ab/**/cd", nil},
		{list, "a-- x\nb", {rule = "list", tok("a", "NAME"), tok("b", "NAME")}},
	}
	for i, c in ipairs(cases) do
		local what = ("case %d, %q"):format(i, c[2])
		if type(c[3]) == "string" then
			H.raises(function() c[1]:parse(c[2]) end, c[3], what)
		else
			H.same_as(c[1]:parse(c[2]), c[3], what)
		end
	end
	-- without comments, comment text is not skipped
	local nocomments = DSL{tokens = d.tokens, rules = d.rules}:parser("pair")
	H.eq(nocomments:parse("a -- x\n = b"), nil, "no comments defined")
end)

H.test("parser: anonymous tokens and collapsable rules", function()
	local d = DSL{
		tokens = [[NAME = letter^1]],
		rules = [[
			call = NAME * T"(" * args * T")"
			args = (NAME * (T"," * NAME)^0)^-1
			tagged = NAME * mark
			mark = C(P"!")
			wrap = inner
			inner = NAME * NAME
			bare = C(P"x") * C(P"y")
		]],
		annotations = {args = {collapsable = true}, mark = {collapsable = true},
			wrap = {collapsable = true}, bare = {collapsable = true}},
	}
	local function parse(root, s) return d:parser{root = root, mark_position = false}:parse(s) end
	H.same_as(parse("call", "f(a, b)"), {rule = "call", tok("f", "NAME"),
		{rule = "args", tok("a", "NAME"), tok("b", "NAME")}}, "args keeps a node for two values")
	H.same_as(parse("call", "f(a)"), {rule = "call", tok("f", "NAME"), tok("a", "NAME")},
		"one table value collapses to itself")
	H.same_as(parse("call", "f()"), {rule = "call", tok("f", "NAME"), {rule = "args"}},
		"no values give an empty node")
	H.same_as(parse("tagged", "a !"), {rule = "tagged", tok("a", "NAME")},
		"one string value collapses to nothing")
	H.same_as(parse("wrap", "a b"), {rule = "inner", tok("a", "NAME"), tok("b", "NAME")},
		"collapsable root yields its child")
	H.same_as(parse("bare", "xy"), {rule = "bare", "x", "y"}, "several plain values")
	H.same_as(DSL{tokens = d.tokens, rules = "r = mark\nmark = C(P'!')",
		annotations = {r = {collapsable = true}, mark = {collapsable = true}}}:parser("r"):parse("!"),
		{rule = "r"}, "a child that yields nothing leaves an empty node")
	H.eq(DSL{tokens = d.tokens, rules = "r = C(P'!')", annotations = {r = {collapsable = true}}}
		:parser("r"):parse("!"), nil, "a root that yields nothing")
end)

H.test("parser: collapsable rules and levels by the values their parts give", function()
	local function show(node)
		if type(node) ~= "table" then return tostring(node) end
		if node.token then return node[1] end
		local parts = {}
		for i, child in ipairs(node) do parts[i] = show(child) end
		return (node.rule or "?") .. "(" .. table.concat(parts, " ") .. ")"
	end
	local cases = {
		-- a level's operand may be a node of that same level
		{{rules = [[values = NUMBER + P"(" * expression * P")"]], ops = {{name = "sum", "+", "-"}},
			annotations = {values = {collapsable = true}}}, "expression", {
			{"(1+2)+3", "sum(sum(1 + 2) + 3)"}, {"((1))", "1"}, {"(1+2)", "sum(1 + 2)"},
			{"1-(2-3)-4", "sum(1 - sum(2 - 3) - 4)"}}},
		{{ops = {{name = "power", assoc = "right", "^"}, {name = "unary", arity = 1, "-", "!"},
			{name = "product", "*"}, {name = "cond", arity = 3, {"?", ":"}}},
			annotations = {NUMBER = {value = true}, values = {collapsable = true}}}, "expression", {
			{"2^3^4", "power(2 ^ power(3 ^ 4))"}, {"-2^3", "unary(- power(2 ^ 3))"},
			{"- -1 * !2 * 3", "product(unary(- unary(- 1)) * unary(! 2) * 3)"},
			{"1 ? 2 : 3 ? 4 : 5", "cond(1 ? 2 : cond(3 ? 4 : 5))"}, {"1 ? 2 * 3 : 4", "cond(1 ? product(2 * 3) : 4)"},
			{"7", "7"}}},
		-- bodies giving two values, none, one or the other
		{{rules = [[r = pair + empty + item
			pair = NUMBER * NUMBER
			empty = P"x"
			item = NAME * NUMBER + NAME]],
			annotations = {r = {collapsable = true}, pair = {collapsable = true}, empty = {collapsable = true},
				item = {collapsable = true}}}, "r", {
			{"1 2", "pair(1 2)"}, {"x", "empty()"}, {"a 3", "item(a 3)"}, {"b", "b"}}},
		-- a level over values a handler makes, or over strings
		{{rules = [[values = num
			num = NUMBER]], ops = {{name = "sum", "+"}},
			annotations = {values = {collapsable = true},
				num = {handler = function(_, i, t) return i, {rule = "n" .. t[1]} end}}}, "expression", {
			{"1 + 2", "sum(n1() + n2())"}, {"3", "n3()"}}},
		{{rules = [[values = C(letter^1) + NUMBER]], ops = {{name = "sum", "+"}},
			annotations = {values = {collapsable = true}}}, "expression", {
			{"a + b + 1", "sum(+ + 1)"}, {"1 + 2", "sum(1 + 2)"}, {"a", "sum()"}}},
		-- a repetition after a first value, outside operator levels
		{{rules = [[list = NUMBER * (NAME)^0
			top = list * (P";" * list)^0]], annotations = {list = {collapsable = true}, top = {collapsable = true}}},
			"top", {{"1", "1"}, {"1 a b", "list(1 a b)"}, {"1;2 c", "top(1 list(2 c))"}, {"1 a;2", "top(list(1 a) 2)"}}},
	}
	for _, c in ipairs(cases) do
		local description = c[1]
		description.tokens = [[NUMBER = digit^1
			NAME = letter^1]]
		local p = DSL(description):parser{root = c[2], mark_position = false}
		for _, io in ipairs(c[3]) do
			H.eq(show(p:parse(io[1])), io[2], io[1])
		end
	end
end)

H.test("parser: many collapsed nodes in one match", function()
	-- far more than a Lua stack holds: collapsed values must not pile up there
	local d = DSL{tokens = [[NAME = letter^1]], rules = [[list = item^0
	                                                     item = NAME]],
		annotations = {item = {collapsable = true}}}
	local tree = d:parser{root = "list", mark_position = false}:parse(("ab "):rep(40000))
	H.eq(#tree, 40000, "all items")
	H.same_as(tree[40000], tok("ab", "NAME"), "last item")
end)

H.test("parser: deeply nested sources", function()
	local d = DSL{
		tokens = [[NAME = letter^1]],
		rules = [[s = list * T"!" + list * T"?"
		          seen = Ignore(list) * list
		          list = item^0
		          item = NAME + T"[" * list * T"]"]],
	}
	-- the tree of a source nested n deep, built directly
	local function nested(n)
		local node = {rule = "list", {rule = "item", tok("x", "NAME")}}
		for _ = 1, n do node = {rule = "list", {rule = "item", node}, {rule = "item", tok("y", "NAME")}} end
		return node
	end
	local function source(n) return ("[ "):rep(n) .. "x" .. (" ] y"):rep(n) end
	for _, n in ipairs{3, 40, 1000} do
		local list = DSL{tokens = d.tokens, rules = d.rules}:parser{root = "list", mark_position = false}
		H.same_as(list:parse(source(n)), nested(n), "nesting of " .. n)
		-- the nested list is matched twice at the same places
		H.same_as(d:parser{root = "seen", mark_position = false}:parse(source(n)),
			{rule = "seen", nested(n)}, "after a lookahead, nesting of " .. n)
		-- the first alternative matches the whole nesting and fails after it
		H.same_as(d:parser{root = "s", mark_position = false}:parse(source(n) .. "?"),
			{rule = "s", nested(n)}, "after a failed alternative, nesting of " .. n)
	end
	-- the compiled pattern can be matched directly
	local list = d:parser{root = "list", mark_position = false}
	list:parse("")
	H.same_as(list.patt:match(source(60)), nested(60), "the pattern matched directly")
	local shallow = d:parser{root = "list", maxstack = 400}
	H.raises(function() shallow:parse(source(1000)) end, "backtrack stack overflow", "a parser's own limit")
end)

H.test("parser: LPeg's backtrack limit outside a parse", function()
	local p = DSL{tokens = [[NAME = letter^1]], rules = [[item = NAME + T"(" * item * T")"
	                                                     stmt = item * Assert(T";", "';'")]]}:parser("stmt")
	local deep = lpeg.P{"(" * lpeg.V(1) * ")" + "x"}
	local function plain(n) return function() return deep:match(("("):rep(n) .. "x" .. (")"):rep(n)) end end
	local source = ("("):rep(1000) .. "x" .. (")"):rep(1000)
	H.raises(plain(500), "current limit is 400", "LPeg's default")
	H.ok(p:parse(source .. ";"), "a deep parse")
	H.raises(plain(500), "current limit is 400", "the default after a parse")
	H.raises(function() p:parse(source) end, "parsing error: 1:2002: ';'")
	H.raises(plain(500), "current limit is 400", "the default after a failed parse")
	lpeg.setmaxstack(20000)
	H.ok(p:parse(source .. ";"), "a parse under a higher limit")
	H.eq(plain(3000)(), 6002, "a higher limit stays")
	lpeg.setmaxstack(400)
end)

H.test("parser: keywords rule", function()
	local kw = DSL{
		tokens = [[IF = P"if"
		           THEN = P"then"
		           REST = P(1)^0]],
		rules = [[s = keywords * REST]],
		annotations = {IF = {keyword = true}, THEN = {keyword = true}},
	}
	local p = kw:parser{root = "s", mark_position = false}
	-- a keyword is a whole word wherever it stands: before whitespace and
	-- more words, and at the very end of the input
	local cases = {
		{"if (x)", true}, {"then;", true}, {"if  +1", true}, {"if\n(", true},
		{"if", true}, {"then", true}, {"if x", true}, {"if \n 2", true},
		{"iff", false}, {"if_", false}, {"if1", false}, {"x", false}, {" thenx", false},
	}
	for _, c in ipairs(cases) do
		H.eq(p:parse(c[1]) ~= nil, c[2], ("keyword in %q"):format(c[1]))
	end
	H.same_as(p:parse("then;")[1], {rule = "keywords", tok("then", "THEN")}, "keywords node")
	local none = DSL{tokens = [[NAME = letter^1]], rules = [[s = NAME * keywords]]}
	local q = none:parser{root = "s", mark_position = false}
	H.same_as(q:parse("a "), {rule = "s", tok("a", "NAME"), {rule = "keywords"}}, "at the end")
	H.eq(q:parse("a b"), nil, "not before more input")
	-- a keyword test inside a token keeps names apart from keywords
	local names = DSL{
		tokens = [[IF = P"if"
		           NAME = -keywords * letter^1]],
		rules = [[s = NAME^0]],
		annotations = {IF = {keyword = true}},
	}
	H.eq(#names:parser("s"):parse("a iff b"), 3, "iff is a name")
	H.raises(function() names:parser("s"):parse("a if;") end, "parsing error: 1:3: unexpected",
		"if is not a name")
	H.raises(function() names:parser("s"):parse("a if b") end, "parsing error: 1:3: unexpected",
		"if before another word is not a name")
	H.raises(function() names:parser("s"):parse("a if") end, "parsing error: 1:3: unexpected",
		"if at the end is not a name")
end)

H.test("parser: values rule and special rules replaced by the description", function()
	local d = DSL{
		tokens = [[NUMBER = digit^1
		           NAME = letter^1]],
		rules = [[r = values^0]],
		annotations = {NUMBER = {value = true}, NAME = {value = true}},
	}
	local p = d:parser{root = "r", mark_position = false}
	H.same_as(p:parse("1 a"), {rule = "r", {rule = "values", tok("1", "NUMBER")},
		{rule = "values", tok("a", "NAME")}}, "values rule")
	H.eq(tostring(p:def("values")), 'V"NAME"+V"NUMBER"', "value tokens in name order")
	local own = DSL{tokens = d.tokens, rules = [[r = values^0
	                                           values = NUMBER]], annotations = d.annotations}
	H.raises(function() own:parser("r"):parse("1 a") end, "parsing error: 1:3: unexpected",
		"description's values rule wins")
	local later = DSL{tokens = d.tokens, rules = [[r = NAME
	                                             r = NUMBER]]}
	H.ok(later:parser("r"):parse("12"), "a later assignment replaces a rule")
end)

H.test("parser: assertions raise with the context, line and column", function()
	local d = DSL{
		tokens = [[NAME = letter^1]],
		rules = [[stmts = stmt^0
		          stmt = NAME * T"=" * Assert(NAME, "value") * T";"]],
	}
	local p = d:parser("stmts")
	local cases = {
		{"a = b; c =\n  ", "parsing error: 1:11: value", 14},
		{"a = b;\nc =  ;", "parsing error: 2:6: value", 13},
		{"a = 1;", "parsing error: 1:5: value", 5},
	}
	for i, c in ipairs(cases) do
		local msg = H.raises(function() p:parse(c[1]) end, c[2], "case " .. i)
		H.ok(msg:find("^parsing error: ") ~= nil, "no position of the toolkit in front: " .. msg)
		H.same_as(p.errors:top(), {ctx = "value", pos = c[3]}, "error record " .. i)
	end
	H.eq(#p.errors, 3, "records stay")
	H.same_as(strip(p:parse("a = b;")), {rule = "stmts", {rule = "stmt", tok("a", "NAME"), tok("b", "NAME")}},
		"parsing goes on after a failed assertion")
	-- in a token, an assertion works on plain patterns
	local t = DSL{tokens = [[STR = P'"' * (1 - P'"')^0 * Assert(P'"', "closing quote")]],
		rules = [[s = STR]]}
	H.raises(function() t:parser("s"):parse('"abc') end, "parsing error: 1:5: closing quote")
end)

H.test("parser: trace events", function()
	local events = {}
	local function record(kind)
		return function(parser, e, a, b)
			events[#events + 1] = table.concat({kind, e, tostring(a), tostring(b), #parser.rulestack}, " ")
		end
	end
	local d = DSL{
		tokens = [[NAME = letter^1
		           NUMBER = digit^1]],
		rules = [[r = item * T";"
		          item = NUMBER + NAME]],
		comments = [[c = P"#" * (1 - newline)^0]],
	}
	local p = d:parser{root = "r", trace = true, token_trace = true, anonymous_token_trace = true,
		commenttrace = true, rule_event = record("rule"), token_event = record("token"),
		comment_event = record("comment")}
	H.ok(p:parse("x#c\n;"), "parses")
	H.same_as(events, {
		"comment try 1 nil 0",
		"rule start r 1 1",
		"rule start item 1 2",
		"token try NUMBER 1 2",
		"token try NAME 1 2",
		"token match NAME 2 2",
		"rule match item 2 2",
		"comment try 2 nil 1",
		"comment match 4 #c 1",
		"comment try 5 nil 1",
		'token try ";" 5 1',
		'token match ";" 6 1',
		"rule match r 6 1",
		"comment try 6 nil 0",
	}, "event order")
	events = {}
	H.eq(p:parse("1 2"), nil, "no match")
	H.eq(#p.rulestack, 0, "rules left are popped")
	local ends = 0
	for _, e in ipairs(events) do
		if e:find("^rule end") then ends = ends + 1 end
	end
	H.eq(ends, 1, "the failing rule reports its end")
	-- the library's printers fit the callbacks
	local lines = H.printed(function()
		d:parser{root = "r", trace = true, rule_event = utilities.rule_event,
			token_event = utilities.token_event}:parse("a;")
	end)
	H.same_as(lines, {"1 1 -> r", "1  2 -> item", "2 TOKEN: NAME", "2  2 <- item", "3 1 <- r"}, "printed events")
end)

H.test("parser: handlers build the result of a rule", function()
	local d = DSL{
		tokens = [[NUMBER = digit^1]],
		rules = [[list = num * (T"," * num)^0
		          num = NUMBER]],
		annotations = {num = {handler = function(_, i, node) return i, tonumber(node[1]) * 10 end}},
	}
	H.same_as(d:parser("list"):parse("1, 2,3"), {rule = "list", 10, 20, 30}, "handler values")
	local refuse = DSL{tokens = d.tokens, rules = d.rules,
		annotations = {num = {handler = function(_, _, node) return node[1] ~= "0" end}}}
	local p = refuse:parser("list")
	H.raises(function() p:parse("1, 0") end, "parsing error: 1:2: unexpected",
		"a handler can refuse a match")
	H.same_as(p:parse("1,2"), {rule = "list"}, "a true answer keeps no values")
end)

H.test("parser: definitions and annotations", function()
	local d = DSL{
		tokens = [[NAME = letter^1
		           STR = string]],
		rules = [[r = NAME * STR]],
		annotations = {NAME = {value = true, keyword = false}, r = {collapsable = false}},
	}
	local p = d:parser("r")
	H.same_as(strip(p:parse('a "b\\"c"')), {rule = "r", tok("a", "NAME"), tok('"b\\"c"', "STR")},
		"a real pattern as a token")
	H.eq(p.tokens.NAME:class(), "Token", "token definition class")
	H.eq(tostring(p.tokens.NAME), "Token: NAME", "token string")
	H.eq(p.tokens.NAME.value, true, "annotation copied onto the token")
	H.eq(p.rules.r:class(), "Rule", "rule definition class")
	H.eq(tostring(p.rules.r), "Rule: r", "rule string")
	H.eq(p.rules.r.collapsable, false, "annotation copied onto the rule")
	H.eq(lpeg.type(p.rules.r.patt), "pattern", "rule pattern")
	H.eq(tostring(p:def("r")), 'V"NAME"*V"STR"', "stored definition")
	H.eq(p:istoken("NAME"), true, "NAME is a token")
	H.eq(p:istoken("r"), false, "r is a rule")
	H.eq(p:property("NAME", "value"), true, "property")
	H.eq(p:property("nothing", "value"), nil, "property of an unannotated name")
	H.raises(function() p:def("NAME") end, "NAME", "def of a token")
	local anon = Nodes.Token{}
	H.eq(anon.name, "<anonymous>", "default name")
	H.eq(anon:named(), false, "anonymous")
	H.eq(p.tokens.NAME:named(), true, "named")
	local inner = lpeg.P"x"
	H.eq(Nodes.Rule{name = "n", patt = {patt = inner}}.patt, inner, "rule from a table with a pattern")
end)

H.test("parser: faulty descriptions fail when the parser is built", function()
	local cases = {
		{{tokens = "A = P'a'", rules = "r = A * missing"}, "DSL: rule 'r' refers to 'missing', which is no token or rule of the description"},
		{{tokens = "A = P'a' * missing", rules = "r = A"}, "DSL: a token refers to 'missing', which is no token or rule of the description"},
		{{tokens = "A = P'a'", rules = "r = r * A + A"}, "DSL: rule 'r' may be left recursive"},
		{{tokens = "A = P'a'", rules = "r = 'a'"}, "rule 'r'"},
		{{tokens = "A = P'a'", rules = "r = lpeg"}, ""},
		{{tokens = "A = 3", rules = "r = A"}, "token 'A'"},
		{{tokens = "A = P'a'", rules = "r = A"}, "DSL: the root 'nowhere' is no token or rule of the description", "nowhere"},
		{{tokens = "A = ", rules = "r = A"}, "tokens"},
		{{tokens = "A = P'a'", rules = "r = (A^0)^0"}, "DSL: rule 'r': loop body may accept empty string"},
	}
	for i, c in ipairs(cases) do
		local p = DSL(c[1]):parser(c[3] or "r")
		local err = H.raises(function() p:parse("a") end, c[2], "case " .. i)
		H.ok(not err:find("[string", 1, true), "no position of the toolkit: " .. err)
	end
	H.raises(function() Parser{root = "r"} end, "dsl")
	H.raises(function() Parser{dsl = DSL{}} end, "root")
end)

H.test("Interpreter: dispatch on rule names, tokens and aliases", function()
	local d = DSL{
		tokens = [[NUMBER = digit^1]],
		rules = [[expr = NUMBER * (T"+" * NUMBER)^0
		          paren = T"(" * expr * T")"
		          top = paren + expr]],
		annotations = {top = {collapsable = true}},
	}
	local p = d:parser("top")
	local calc = Interpreter{
		expr = function(self, node)
			local sum = 0
			for _, child in ipairs(node) do sum = sum + tonumber(self:dispatch(child)) end
			return sum
		end,
		paren = function(self, node) return self:dispatch(node[1]) * 2 end,
		group = Interpreter.Alias("paren"),
		chain = Interpreter.Alias("group"),
	}
	H.eq(calc:dispatch(p:parse("1 + 2 + 3")), 6, "sum")
	H.eq(calc:dispatch(p:parse("(4 + 1)")), 10, "paren")
	H.eq(calc.group, calc.paren, "alias replaced by its target")
	H.eq(calc.chain, calc.paren, "alias of an alias")
	H.eq(calc:dispatch({rule = "group", {rule = "expr", {"7", token = "NUMBER"}}}), 14, "aliased rule")
	H.eq(calc:dispatch({"9", token = "NUMBER"}), "9", "default token method")
	H.raises(function() calc:dispatch({rule = "unknown"}) end, "unknown")
	H.raises(function() Interpreter{x = Interpreter.Alias("absent")} end, "absent")
	local upper = Interpreter{token = function(_, node) return node[1]:upper() end}
	H.eq(upper:dispatch({"ab", token = "T"}), "AB", "own token method")
end)

H.test("parser: a description's own names win over the pattern library in rules", function()
	local function shape(node)
		if node.token then return node.token .. ":" .. node[1] end
		local parts = {}
		for i, child in ipairs(node) do parts[i] = shape(child) end
		return (node.rule or "?") .. "(" .. table.concat(parts, " ") .. ")"
	end
	local cases = {
		-- operator levels named like library entries
		{{tokens = [[NUMBER = digit^1]], annotations = {NUMBER = {value = true}},
			ops = {{name = "choice", "*"}, {name = "string", "+"}}},
			"expression", "1 + 2*3", "string(values(NUMBER:1) OP?:+ choice(values(NUMBER:2) OP?:* values(NUMBER:3)))"},
		-- a rule defined after the rule that refers to it
		{{tokens = [[NAME = letter^1]], rules = [[pair = space * T"=" * space
			space = NAME]]}, "pair", "a = b", "pair(space(NAME:a) space(NAME:b))"},
		-- a token named like a library pattern, referred to from a rule
		{{tokens = [[digit = R"09"
		            letter = R"az"^1]], rules = [[r = letter * digit]]},
			"r", "ab 7", "r(letter:ab digit:7)"},
	}
	for _, c in ipairs(cases) do
		local p = DSL(c[1]):parser{root = c[2], mark_position = false}
		local tree = assert(p:parse(c[3]), c[3])
		H.eq((shape(tree):gsub("OP%d+", "OP?")), c[4], "tree of " .. c[3])
		H.same_as(p:parse(p:print(tree)), tree, "round trip of " .. c[3])
	end
	-- library names a description does not define keep their meaning
	local lib = DSL{tokens = [[NAME = letter^1]], rules = [[r = NAME * digit]]}:parser("r")
	H.eq(#lib:parse("a 1"), 1, "a library pattern in a rule")
	-- the rule language's constructors can not be rule names
	for _, name in ipairs{"T", "P", "Assert"} do
		local d = DSL{tokens = [[NAME = letter^1]], rules = "r = NAME\n" .. name .. " = NAME"}
		H.raises(function() d:parser("r"):parse("a") end,
			"the name '" .. name .. "' is taken by the rule language", "rule " .. name)
	end
end)

H.test("parser: library patterns on either side of an operator in rules", function()
	local d = DSL{
		tokens = [[NAME = letter^1]],
		rules = [[
			left = digit * NAME
			right = NAME * digit
			lexical = digit^1 * NAME
			joined = (digit + letter) * NAME
			called = choice{digit, "#"} * NAME
			guarded = -digit * NAME
			asserted = NAME * Assert(digit, "a digit")
		]],
	}
	local cases = {
		{"left", "1 a", 1}, {"left", "1a", 1}, {"right", "a 1", 1},
		{"lexical", "12 a", 1}, {"lexical", "1 2 a", nil},
		{"joined", "x a", 1}, {"joined", "1 a", 1},
		{"called", "# a", 1}, {"called", "5a", 1}, {"called", "a a", nil},
		{"guarded", "a", 1}, {"guarded", "1", nil},
		{"asserted", "a 3", 1},
	}
	for _, c in ipairs(cases) do
		local tree = d:parser(c[1]):parse(c[2])
		H.eq(tree and #tree, c[3], c[1] .. " on " .. c[2])
		if tree then H.eq(tree[1].token, "NAME", c[1] .. " keeps only the name") end
	end
	H.raises(function() d:parser("asserted"):parse("a b") end, "parsing error: 1:3: a digit")
	local p = d:parser("left")
	local tree = p:parse("1 a")
	H.eq(tostring(p:def("left")), 'digit*V"NAME"', "a library pattern prints by its name")
	H.raises(function() p:print(tree) end, "cannot print through digit in rule 'left'")
end)

-- A backtrack limit LPeg does not take is refused with the option's name
-- and range when the parser is made.
H.cases("maxstack out of range", {
	{ "too large", 1e8, "not 100000000" },
	{ "zero", 0, "not 0" },
	{ "a fraction", 2.5, "not 2.5" },
	{ "a string", "many", "not many" },
}, function(c)
	local d = DSL{tokens = [[NUM = R"09"^1]], rules = [[sum = NUM]]}
	local err = H.raises(function() return d:parser{root = "sum", maxstack = c[2]} end,
		"DSL.Parser: maxstack must be a whole number from 1 to 21474836 (the backtrack limit LPeg takes), " .. c[3])
	H.ok(not err:find("[string", 1, true), "no position in front: " .. err)
end)

H.finish()
