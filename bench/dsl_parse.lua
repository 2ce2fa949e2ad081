-- Parsing and printing throughput of a DSL-generated parser against a plain
-- LPeg grammar written by hand for the same language (the calculator of
-- examples/dsl_calc.lua), on a generated source of about 200 KB, and the
-- time of a parse that fails at its last statement against a good parse of
-- the same text, message included.
--
-- Run from the repository root: zel bench/dsl_parse.lua [kilobytes]
local lpeg = require "lpeg"

local calc = assert(loadfile("examples/dsl_calc.lua"))("library")
local target_kb = tonumber((...)) or 200

local P, S, R, V = lpeg.P, lpeg.S, lpeg.R, lpeg.V
local C, Cc, Cg, Cp, Ct = lpeg.C, lpeg.Cc, lpeg.Cg, lpeg.Cp, lpeg.Ct

local dslparser = calc.parser()
dslparser:parse("") -- builds the grammar, and the operator token names

-- The operator token names the description generated, by symbol.
local opname = {}
for name, sym in calc.description.optokens:gmatch('(OP%d+) = P"(.-)"') do opname[sym] = name end

local function plain_grammar()
	local ws = (S" \t\r\n" + P"#" * (1 - S"\r\n")^0)^0
	local digit = R"09"
	local idchar = R("az", "AZ") + P"_"
	local function token(name, patt)
		return Ct(Cg(Cp(), "startpos") * C(patt) * Cg(Cc(name), "token") * Cg(Cp(), "endpos"))
	end
	local function node(name, patt)
		return Ct(patt * Cg(Cc(name), "rule"))
	end
	local function collapse(name)
		return function(...)
			if select("#", ...) == 1 then return ... end
			local t = {...}
			t.rule = name
			return t
		end
	end
	local function op(sym) return token(opname[sym], P(sym)) end
	local boundary = -(idchar + digit)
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
local plain = plain_grammar()

local function same(a, b)
	if type(a) ~= "table" or type(b) ~= "table" then return a == b end
	for k, v in pairs(a) do
		if not same(v, b[k]) then return false end
	end
	for k in pairs(b) do
		if a[k] == nil then return false end
	end
	return true
end

-- Best of several runs, in seconds.
local function best(runs, f)
	local t = math.huge
	for _ = 1, runs do
		collectgarbage()
		local start = os.clock()
		f()
		t = math.min(t, os.clock() - start)
	end
	return t
end

-- scale the statement count from a sample to reach the wanted size
local sample = 200
local statements = math.ceil(sample * target_kb * 1024 / #calc.generate(sample, 1))
local source = calc.generate(statements, 1)
statements = math.ceil(statements * target_kb * 1024 / #source)
source = calc.generate(statements, 1)
local kb = #source / 1024

local tree = assert(dslparser:parse(source), "the DSL parser accepts the source")
assert(same(plain:match(source), tree), "both parsers build the same tree")

local runs = 5
local t_dsl = best(runs, function() dslparser:parse(source) end)
local t_plain = best(runs, function() plain:match(source) end)
local printed
local t_print = best(3, function() printed = dslparser:print(tree, calc.formats) end)
local t_default = best(3, function() dslparser:print(tree) end)
assert(same(dslparser:parse(printed), dslparser:parse(dslparser:print(dslparser:parse(printed), calc.formats))))

-- A failing parse of the same size: the error is in the last statement, so
-- the whole text is read before it is met; the message is made each time
-- (the second parser that explains failures is built by the first one).
local bad = source:gsub(";%s*$", "")
assert(not pcall(dslparser.parse, dslparser, bad), "the faulty source fails")
local t_good = best(runs, function() dslparser:parse(source) end)
local t_bad = best(runs, function() pcall(dslparser.parse, dslparser, bad) end)

print(("source: %.0f KB, %d statements"):format(kb, statements))
print(("DSL parser:        %8.2f ms  %8.0f KB/s"):format(t_dsl * 1000, kb / t_dsl))
print(("plain LPeg:        %8.2f ms  %8.0f KB/s"):format(t_plain * 1000, kb / t_plain))
print(("ratio DSL/plain:   %8.2f (time; goal at most 1.5)"):format(t_dsl / t_plain))
print(("failing parse:     %8.2f ms, ratio failing/good %.2f (goal at most 1.5)"):format(t_bad * 1000, t_bad / t_good))
print(("print with formats:%8.2f ms  %8.0f KB/s of output"):format(t_print * 1000, #printed / 1024 / t_print))
print(("print default:     %8.2f ms"):format(t_default * 1000))
