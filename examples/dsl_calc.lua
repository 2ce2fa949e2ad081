-- A small calculator language described once with the DSL toolkit: the
-- description gives a parser that builds a syntax tree, an Interpreter
-- evaluates the tree, and formats print it back as tidy source.
--
-- Run it with `zel examples/dsl_calc.lua`; loading it with the argument
-- "library" returns the language without running the demonstration.
local DSL = require "DSL"
local Interpreter = require "DSL.Interpreter"

local mode = ...

local calc = {}

calc.description = DSL{
	tokens = [[
		NUMBER = digit^1 * (P"." * digit^1)^-1
		LET = P"let" * -(idchar + digit)
		PRINT = P"print" * -(idchar + digit)
		NAME = -keywords * idchar * (idchar + digit)^0
	]],
	rules = [[
		program = stmt^0
		stmt = letstmt + printstmt
		letstmt = LET * NAME * T"=" * Assert(expression, "value after '='") * Assert(T";", "';' after a statement")
		printstmt = PRINT * Assert(expression, "value to print") * Assert(T";", "';' after a statement")
		values = call + NUMBER + NAME + paren
		call = NAME * arguments
		arguments = T"(" * (expression * (T"," * Assert(expression, "argument after ','"))^0)^-1
			* Assert(T")", "')' after the arguments")
		paren = T"(" * Assert(expression, "value after '('") * Assert(T")", "')' to close '('")
	]],
	comments = [[
		line = P"#" * (1 - newline)^0
	]],
	ops = {
		{name = "negation", arity = 1, "-"},
		{name = "product", "*", "/", "%"},
		{name = "sum", "+", "-"},
	},
	annotations = {
		LET = {keyword = true},
		PRINT = {keyword = true},
		stmt = {collapsable = true},
		values = {collapsable = true},
	},
}

calc.formats = {
	program = "(%s\n)^0",
	letstmt = "%s %s = %s;",
	printstmt = "%s %s;",
	sum = "%s( %s %s)^0",
	product = "%s( %s %s)^0",
	negation = "%s%s",
	call = "%s%s",
	arguments = "%(((%s)(, %s)^0)^0%)",
	paren = "%(%s%)",
}

function calc.parser()
	return calc.description:parser("program")
end

local builtins = {
	max = math.max,
	min = math.min,
	abs = math.abs,
	sqrt = math.sqrt,
}

local binary = {
	["+"] = function(a, b) return a + b end,
	["-"] = function(a, b) return a - b end,
	["*"] = function(a, b) return a * b end,
	["/"] = function(a, b) return a / b end,
	["%"] = function(a, b) return a % b end,
}

-- Evaluates a program tree; `out` receives each printed value.
function calc.evaluator(out)
	return Interpreter{
		vars = {},
		program = function(self, node)
			for _, stmt in ipairs(node) do self:dispatch(stmt) end
		end,
		letstmt = function(self, node)
			-- node[1] is the LET keyword token
			self.vars[node[2][1]] = self:dispatch(node[3])
		end,
		printstmt = function(self, node)
			out(self:dispatch(node[2]))
		end,
		-- one method serves every binary level
		operation = function(self, node)
			local value = self:dispatch(node[1])
			for i = 2, #node, 2 do
				value = binary[node[i][1]](value, self:dispatch(node[i + 1]))
			end
			return value
		end,
		sum = Interpreter.Alias("operation"),
		product = Interpreter.Alias("operation"),
		negation = function(self, node)
			return -self:dispatch(node[2])
		end,
		paren = function(self, node)
			return self:dispatch(node[1])
		end,
		call = function(self, node)
			local name = node[1][1]
			local f = builtins[name]
			if not f then error("unknown function " .. name, 0) end
			local args = {}
			for i, arg in ipairs(node[2]) do args[i] = self:dispatch(arg) end
			return f(unpack(args))
		end,
		token = function(self, node)
			if node.token == "NUMBER" then return tonumber(node[1]) end
			local value = self.vars[node[1]]
			if value == nil then error("undefined variable " .. node[1], 0) end
			return value
		end,
	}
end

-- A deterministic program of `count` statements, for tests and benchmarks.
function calc.generate(count, seed)
	local state = seed or 1
	local function random(n)
		state = (state * 1103515245 + 12345) % 2147483648
		return math.floor(state / 65536) % n + 1
	end
	local names = {"a", "b", "total", "x1", "rate", "count_2"}
	local defined = 0
	local expression
	local function operand(depth)
		local pick = random(depth > 1 and 3 or 6)
		if pick == 1 or defined == 0 then return tostring(random(1000)) .. (random(3) == 1 and ".5" or "") end
		if pick <= 3 then return names[random(math.min(defined, #names))] end
		if pick == 4 then return "-" .. operand(depth + 1) end
		if pick == 5 then return "(" .. expression(depth + 1) .. ")" end
		local fs = {"max", "min"}
		return fs[random(2)] .. "(" .. expression(depth + 1) .. ", " .. expression(depth + 1) .. ")"
	end
	function expression(depth)
		local ops = {" + ", " - ", " * ", " / ", " % "}
		local parts = {operand(depth)}
		for _ = 1, random(3) - 1 do
			parts[#parts + 1] = ops[random(#ops)]
			parts[#parts + 1] = operand(depth)
		end
		return table.concat(parts)
	end
	local lines = {}
	for i = 1, count do
		if random(4) == 1 and defined > 0 then
			lines[i] = "print " .. expression(0) .. ";"
		else
			local k = random(#names)
			lines[i] = "let " .. names[k] .. " = " .. expression(0) .. ";" .. (random(5) == 1 and " # note" or "")
			defined = math.max(defined, k)
		end
	end
	return table.concat(lines, "\n") .. "\n"
end

if mode == "library" then return calc end

local source = [[
# the sides of a box
let width = 3;  let height=4.5 ;
let area = width*height;   # area of the front
print area;
print max(width, height) - min(width, height) * 2;
let neg = -(width + -height) % 4;
print neg;
print sqrt(abs(-16)) / (1 + 1);
]]

local parser = calc.parser()
local tree = assert(parser:parse(source), "the demonstration source parses")

print("-- results")
calc.evaluator(function(v) print(v) end):dispatch(tree)

local printed = parser:print(tree, calc.formats)
print("-- printed back")
print((printed:gsub("\n$", "")))

local function same(a, b)
	if type(a) ~= "table" or type(b) ~= "table" then return a == b end
	for k, v in pairs(a) do
		if k ~= "startpos" and k ~= "endpos" and not same(v, b[k]) then return false end
	end
	for k in pairs(b) do
		if a[k] == nil then return false end
	end
	return true
end
print("-- round trip: " .. (same(parser:parse(printed), tree) and "same tree" or "DIFFERENT TREE"))

-- Faulty sources stop with the description's own messages, located by line
-- and column, with what was expected there; the source line and a caret
-- follow on two more lines.
print("-- errors")
local faulty = {
	"let x = ;",
	"print (1 + 2;",
	"print max(1, );",
	"let y = 2\nprint y;",
	"let z = 1;\n@ z;",
}
for _, text in ipairs(faulty) do
	local _, err = pcall(parser.parse, parser, text)
	print(("%-20s %s"):format(text:gsub("\n", "\\n"), tostring(err):match("^[^\n]*")))
end
