-- The languages of bench/dsl_parse.lua: each one described once with the DSL
-- toolkit and once as a plain LPeg grammar written by hand that builds the
-- same tree, with a generator of deterministic sources.  The JSON-like and
-- the statement language come twice: as first written, and in a variant
-- whose trees record their anonymous tokens (lists with an optional
-- trailing comma) or pass them on (brackets in a collapsable `values`).
--
-- Each language is a table: `name`, `parser()` (the DSL parser), `plain()`
-- (the LPeg pattern), `generate(count, seed)` (a source of `count` items)
-- and, for the calculator, `formats` for printing back.
local lpeg = require "lpeg"
local DSL = require "DSL"

local P, S, R, V = lpeg.P, lpeg.S, lpeg.R, lpeg.V
local C, Cc, Cg, Cp, Ct = lpeg.C, lpeg.Cc, lpeg.Cg, lpeg.Cp, lpeg.Ct

-- Building blocks of the plain grammars: the nodes the DSL makes.
local digit = R"09"
local idchar = R("az", "AZ") + P"_"
local boundary = -(idchar + digit)

local function token(name, patt)
	return Ct(Cg(Cp(), "startpos") * C(patt) * Cg(Cc(name), "token") * Cg(Cp(), "endpos"))
end

local function node(name, patt)
	return Ct(patt * Cg(Cc(name), "rule"))
end

-- a level or rule that gives its only child instead of a node of its own
local function collapse(name)
	return function(...)
		if select("#", ...) == 1 then return ... end
		local t = {...}
		t.rule = name
		return t
	end
end

-- A pseudo-random sequence, the same on every run.
local function lcg(seed)
	local state = seed or 1
	return function(n)
		state = (state * 1103515245 + 12345) % 2147483648
		return math.floor(state / 65536) % n + 1
	end
end

-- The operator token names a description generated, by symbol.
local function operator_names(description)
	local names = {}
	for name, sym in description.optokens:gmatch('(OP%d+) = P"(.-)"') do names[sym] = name end
	return names
end

---------------------------------------------------------------------------
-- The calculator of examples/dsl_calc.lua

local function calculator()
	local calc = assert(loadfile("examples/dsl_calc.lua"))("library")
	local lang = {name = "calculator", formats = calc.formats, generate = calc.generate}
	local opname
	function lang.parser()
		local parser = calc.parser()
		parser:parse("") -- builds the grammar, and the operator token names
		opname = operator_names(calc.description)
		return parser
	end
	function lang.plain()
		local ws = (S" \t\r\n" + P"#" * (1 - S"\r\n")^0)^0
		local function op(sym) return token(opname[sym], P(sym)) end
		local keyword = (P"let" + P"print") * boundary
		return P{
			"program",
			program = ws * node("program", (V"stmt" * ws)^0) * -1,
			stmt = V"letstmt" + V"printstmt",
			letstmt = node("letstmt", token("LET", P"let" * boundary) * ws * V"NAME" * ws * "=" * ws
				* V"expression" * ws * ";"),
			printstmt = node("printstmt", token("PRINT", P"print" * boundary) * ws * V"expression" * ws * ";"),
			NAME = token("NAME", -keyword * idchar * (idchar + digit)^0),
			NUMBER = token("NUMBER", digit^1 * (P"." * digit^1)^-1),
			values = V"call" + V"NUMBER" + V"NAME" + V"paren",
			call = node("call", V"NAME" * ws * V"arguments"),
			arguments = node("arguments", P"(" * ws * V"expression" * ws * (P"," * ws * V"expression" * ws)^0 * ")"
				+ P"(" * ws * ")"),
			paren = node("paren", P"(" * ws * V"expression" * ws * ")"),
			negation = (V"values" + op"-" * ws * V"negation") / collapse("negation"),
			product = (V"negation" * ws * ((op"*" + op"/" + op"%") * ws * V"negation" * ws)^0) / collapse("product"),
			sum = (V"product" * ws * ((op"+" + op"-") * ws * V"product" * ws)^0) / collapse("sum"),
			expression = V"sum",
		}
	end
	return lang
end

---------------------------------------------------------------------------
-- A JSON-like data language: one value, objects and arrays nested, line
-- comments

-- With `trailing`, a list may end with a comma, which only the record of
-- the list's anonymous tokens tells (and a comma is not sure to be
-- followed by an item).
local function json_description(trailing)
	local function after_comma(item, what)
		if trailing then return item .. ')^0 * T","^-1' end
		return ('Assert(%s, "%s after \',\'"))^0'):format(item, what)
	end
	return DSL{
		tokens = [[
			STRING = P'"' * (P"\\" * 1 + (1 - S'"\\'))^0 * P'"'
			NUMBER = P"-"^-1 * digit^1 * (P"." * digit^1)^-1 * (S"eE" * S"+-"^-1 * digit^1)^-1
			TRUE = P"true" * -(idchar + digit)
			FALSE = P"false" * -(idchar + digit)
			NULL = P"null" * -(idchar + digit)
		]],
		rules = ([[
			document = value
			value = object + array + STRING + NUMBER + TRUE + FALSE + NULL
			object = T"{" * (member * (T"," * MEMBER)^-1
				* Assert(T"}", "'}' to close the object")
			member = STRING * Assert(T":", "':' after a key") * Assert(value, "a value after ':'")
			array = T"[" * (value * (T"," * VALUE)^-1
				* Assert(T"]", "']' to close the array")
		]]):gsub("MEMBER", after_comma("member", "a member")):gsub("VALUE", after_comma("value", "a value")),
		comments = [[
			line = P"//" * (1 - newline)^0
		]],
		annotations = {
			value = {collapsable = true},
		},
	}
end

local function json_plain(trailing)
	local ws = (S" \t\r\n" + P"//" * (1 - S"\r\n")^0)^0
	local comma = trailing and (P"," * ws)^-1 or P(true)
	local function list(open, item, close)
		return P(open) * ws * (item * ws * (P"," * ws * item * ws)^0 * comma)^-1 * close
	end
	return P{
		"document",
		document = ws * node("document", V"value") * ws * -1,
		value = V"object" + V"array" + V"STRING" + V"NUMBER" + V"TRUE" + V"FALSE" + V"NULL",
		object = node("object", list("{", V"member", "}")),
		member = node("member", V"STRING" * ws * ":" * ws * V"value"),
		array = node("array", list("[", V"value", "]")),
		STRING = token("STRING", P'"' * (P"\\" * 1 + (1 - S'"\\'))^0 * P'"'),
		NUMBER = token("NUMBER", P"-"^-1 * digit^1 * (P"." * digit^1)^-1 * (S"eE" * S"+-"^-1 * digit^1)^-1),
		TRUE = token("TRUE", P"true" * boundary),
		FALSE = token("FALSE", P"false" * boundary),
		NULL = token("NULL", P"null" * boundary),
	}
end

-- An array of `count` records, each an object with nested objects and
-- arrays.
local function json_generate(count, seed, trailing)
	local random = lcg(seed)
	local function comma() return trailing and random(3) == 1 and "," or "" end
	local words = {"alpha", "beta", "gamma", "delta", "a \\\"quoted\\\" word", "line\\nbreak", "x"}
	local keys = {"id", "name", "score", "tags", "active", "parent", "items", "note"}
	local value
	local function scalar()
		local pick = random(6)
		if pick == 1 then return tostring(random(100000)) end
		if pick == 2 then return ("-%d.%de%d"):format(random(99), random(999), random(9)) end
		if pick == 3 then return '"' .. words[random(#words)] .. '"' end
		return ({"true", "false", "null"})[random(3)]
	end
	local function object(depth, indent)
		local n = random(5) - 1
		if n == 0 then return "{}" end
		local inner = indent .. "  "
		local parts = {}
		for i = 1, n do parts[i] = inner .. '"' .. keys[random(#keys)] .. '": ' .. value(depth + 1, inner) end
		return "{\n" .. table.concat(parts, ",\n") .. comma() .. "\n" .. indent .. "}"
	end
	local function array(depth, indent)
		local n = random(5) - 1
		local parts = {}
		for i = 1, n do parts[i] = value(depth + 1, indent) end
		if n == 0 then return "[]" end
		return "[" .. table.concat(parts, ", ") .. comma() .. "]"
	end
	function value(depth, indent)
		local pick = depth < 4 and random(4) or 4
		if pick == 1 then return object(depth, indent) end
		if pick == 2 then return array(depth, indent) end
		return scalar()
	end
	local records = {}
	for i = 1, count do
		records[i] = ('  {"id": %d, "record": %s}'):format(i, object(1, "  "))
			.. (i < count and "," or "") .. (random(4) == 1 and " // checked" or "")
	end
	return "// records\n[\n" .. table.concat(records, "\n") .. "\n]\n"
end

local function json(trailing)
	local description = json_description(trailing)
	return {
		name = trailing and "JSON-like, trailing commas" or "JSON-like",
		parser = function() return description:parser("document") end,
		plain = function() return json_plain(trailing) end,
		generate = function(count, seed) return json_generate(count, seed, trailing) end,
	}
end

---------------------------------------------------------------------------
-- A statement language: blocks, keywords, eight operator levels (two of
-- them right-associative, one prefix)

-- With `inline`, brackets stay in the collapsable `values` rule: they leave
-- no node, and their anonymous tokens are passed on to the node that keeps
-- the bracketed value.
local function stmt_description(inline)
	local paren = inline and [[T"(" * Assert(expression, "a value after '('") * Assert(T")", "')'")]] or "paren"
	return DSL{
	tokens = [[
		NUMBER = digit^1 * (P"." * digit^1)^-1
		STRING = P'"' * (1 - S'"\n')^0 * P'"'
		LOCAL = P"local" * -(idchar + digit)
		IF = P"if" * -(idchar + digit)
		THEN = P"then" * -(idchar + digit)
		ELSE = P"else" * -(idchar + digit)
		WHILE = P"while" * -(idchar + digit)
		DO = P"do" * -(idchar + digit)
		END = P"end" * -(idchar + digit)
		RETURN = P"return" * -(idchar + digit)
		NAME = -keywords * idchar * (idchar + digit)^0
	]],
	rules = ([[
		chunk = statement^0
		statement = localstmt + ifstmt + whilestmt + returnstmt + callstmt + assignment
		block = statement^0
		localstmt = LOCAL * NAME * T"=" * Assert(expression, "a value after '='") * Assert(T";", "';'")
		assignment = NAME * T"=" * Assert(expression, "a value after '='") * Assert(T";", "';'")
		callstmt = call * Assert(T";", "';'")
		ifstmt = IF * Assert(expression, "a condition") * Assert(THEN, "'then'") * block
			* (ELSE * block)^-1 * Assert(END, "'end' of 'if'")
		whilestmt = WHILE * Assert(expression, "a condition") * Assert(DO, "'do'") * block
			* Assert(END, "'end' of 'while'")
		returnstmt = RETURN * Assert(expression, "a value to return") * Assert(T";", "';'")
		values = call + NUMBER + STRING + NAME + PAREN
		call = NAME * T"(" * (expression * (T"," * Assert(expression, "an argument"))^0)^-1
			* Assert(T")", "')' after the arguments")
		paren = T"(" * Assert(expression, "a value after '('") * Assert(T")", "')'")
	]]):gsub("PAREN", paren),
	comments = [[
		line = P"#" * (1 - newline)^0
	]],
	ops = {
		{name = "power", assoc = "right", "^"},
		{name = "unary", arity = 1, "-", "!"},
		{name = "product", "*", "/", "%"},
		{name = "sum", "+", "-"},
		{name = "concat", assoc = "right", ".."},
		{name = "comparison", "==", "~=", "<=", ">=", "<", ">"},
		{name = "conjunction", "&&"},
		{name = "disjunction", "||"},
	},
	annotations = {
		LOCAL = {keyword = true}, IF = {keyword = true}, THEN = {keyword = true},
		ELSE = {keyword = true}, WHILE = {keyword = true}, DO = {keyword = true},
		END = {keyword = true}, RETURN = {keyword = true},
		statement = {collapsable = true},
		values = {collapsable = true},
	},
	}
end

local function stmt_plain(opname, inline)
	local ws = (S" \t\r\n" + P"#" * (1 - S"\r\n")^0)^0
	local function op(sym) return token(opname[sym], P(sym)) end
	local function ops(...)
		local patt = op((...))
		for i = 2, select("#", ...) do patt = patt + op((select(i, ...))) end
		return patt
	end
	local function left(name, tighter, operators)
		return (V(tighter) * ws * (operators * ws * V(tighter) * ws)^0) / collapse(name)
	end
	local function right(name, tighter, operators)
		return (V(tighter) * ws * (operators * ws * V(name))^-1) / collapse(name)
	end
	local function kw(name, word) return token(name, P(word) * boundary) end
	local keyword = (P"local" + P"if" + P"then" + P"else" + P"while" + P"do" + P"end" + P"return") * boundary
	return P{
		"chunk",
		chunk = ws * node("chunk", (V"statement" * ws)^0) * -1,
		statement = V"localstmt" + V"ifstmt" + V"whilestmt" + V"returnstmt" + V"callstmt" + V"assignment",
		block = node("block", (V"statement" * ws)^0),
		localstmt = node("localstmt", kw("LOCAL", "local") * ws * V"NAME" * ws * "=" * ws * V"expression" * ws * ";"),
		assignment = node("assignment", V"NAME" * ws * "=" * ws * V"expression" * ws * ";"),
		callstmt = node("callstmt", V"call" * ws * ";"),
		ifstmt = node("ifstmt", kw("IF", "if") * ws * V"expression" * ws * kw("THEN", "then") * ws * V"block" * ws
			* (kw("ELSE", "else") * ws * V"block" * ws)^-1 * kw("END", "end")),
		whilestmt = node("whilestmt", kw("WHILE", "while") * ws * V"expression" * ws * kw("DO", "do") * ws
			* V"block" * ws * kw("END", "end")),
		returnstmt = node("returnstmt", kw("RETURN", "return") * ws * V"expression" * ws * ";"),
		values = V"call" + V"NUMBER" + V"STRING" + V"NAME"
			+ (inline and P"(" * ws * V"expression" * ws * ")" or V"paren"),
		call = node("call", V"NAME" * ws * "(" * ws * (V"expression" * ws * ("," * ws * V"expression" * ws)^0)^-1
			* ")"),
		paren = node("paren", P"(" * ws * V"expression" * ws * ")"),
		NUMBER = token("NUMBER", digit^1 * (P"." * digit^1)^-1),
		STRING = token("STRING", P'"' * (1 - S'"\n')^0 * P'"'),
		NAME = token("NAME", -keyword * idchar * (idchar + digit)^0),
		power = right("power", "values", op"^"),
		unary = (V"power" + ops("-", "!") * ws * V"unary") / collapse("unary"),
		product = left("product", "unary", ops("*", "/", "%")),
		sum = left("sum", "product", ops("+", "-")),
		concat = right("concat", "sum", op".."),
		comparison = left("comparison", "concat", ops("==", "~=", "<=", ">=", "<", ">")),
		conjunction = left("conjunction", "comparison", op"&&"),
		disjunction = left("disjunction", "conjunction", op"||"),
		expression = V"disjunction",
	}
end

-- `count` statements, blocks nested up to three deep.
local function stmt_generate(count, seed)
	local random = lcg(seed)
	local names = {"a", "b", "total", "x1", "rate", "count_2", "items", "done"}
	local binary = {" + ", " - ", " * ", " / ", " % ", " .. ", " == ", " ~= ", " <= ", " >= ", " < ", " > ",
		" && ", " || ", " ^ "}
	local expression
	local function atom(depth)
		local pick = random(depth > 1 and 4 or 6)
		if pick == 1 then return tostring(random(1000)) .. (random(3) == 1 and ".25" or "") end
		if pick == 2 then return '"s' .. random(50) .. '"' end
		if pick <= 4 then return names[random(#names)] end
		if pick == 5 then return "(" .. expression(depth + 1) .. ")" end
		return ({"f", "g", "max"})[random(3)] .. "(" .. expression(depth + 1) .. ", " .. expression(depth + 1) .. ")"
	end
	function expression(depth)
		local parts = {(random(6) == 1 and ({"-", "!"})[random(2)] or "") .. atom(depth)}
		for _ = 1, random(4) - 1 do
			local op = binary[random(#binary)]
			parts[#parts + 1] = op
			-- the right operand of "^" is a power, which has no prefix
			parts[#parts + 1] = (op ~= " ^ " and random(8) == 1 and "-" or "") .. atom(depth)
		end
		return table.concat(parts)
	end
	local statement
	local function block(depth, indent)
		local lines = {}
		for i = 1, random(3) do lines[i] = statement(depth + 1, indent .. "  ") end
		return table.concat(lines, "\n")
	end
	function statement(depth, indent)
		local pick = random(depth < 3 and 8 or 5)
		local name = names[random(#names)]
		if pick == 1 then return indent .. "local " .. name .. " = " .. expression(0) .. ";" end
		if pick == 2 then return indent .. "return " .. expression(0) .. ";" end
		if pick == 3 then return indent .. "f(" .. expression(0) .. ", " .. name .. ");" end
		if pick <= 5 then
			return indent .. name .. " = " .. expression(0) .. ";" .. (random(5) == 1 and " # note" or "")
		end
		if pick <= 7 then
			local text = indent .. "if " .. expression(0) .. " then\n" .. block(depth, indent)
			if random(2) == 1 then text = text .. "\n" .. indent .. "else\n" .. block(depth, indent) end
			return text .. "\n" .. indent .. "end"
		end
		return indent .. "while " .. expression(0) .. " do\n" .. block(depth, indent) .. "\n" .. indent .. "end"
	end
	local lines = {}
	for i = 1, count do lines[i] = statement(0, "") end
	return table.concat(lines, "\n") .. "\n"
end

local function statements(inline)
	local lang = {name = inline and "statements, brackets in values" or "statements", generate = stmt_generate}
	local description = stmt_description(inline)
	function lang.parser()
		local parser = description:parser("chunk")
		parser:parse("")
		return parser
	end
	function lang.plain() return stmt_plain(operator_names(description), inline) end
	return lang
end

return {calculator(), json(), statements(), json(true), statements(true)}
