-- The format language that lays out the pieces of one code node:
-- "%s" is a slot for the next child, other characters are literals matched
-- against anonymous tokens, spaces, tabs and line ends are layout, "(...)"
-- groups, and "^n" after an item or group repeats it.
local lpeg = require "lpeg"

local P, S, R, C, Ct, Cc = lpeg.P, lpeg.S, lpeg.R, lpeg.C, lpeg.Ct, lpeg.Cc

local M = {}

local function splice(list)
	local ops = {}
	for _, piece in ipairs(list) do
		if type(piece) == "table" and piece.group then
			for _, op in ipairs(piece) do ops[#ops + 1] = op end
		else
			ops[#ops + 1] = piece
		end
	end
	return ops
end

local function group(list)
	local ops = splice(list)
	ops.group = true
	return ops
end

local function repetition(item, n)
	local ops = type(item) == "table" and item.group and splice(item) or {item}
	n = tonumber(n)
	if #ops >= 2 then
		ops.n = n
		return ops
	end
	-- a single op (or none) stands alone: splice it into the enclosing list
	ops.group = true
	return ops
end

local whitespace = C(S" \t"^1)
local lineend = C(S"\r\n")
local separator = whitespace + lineend
local slot = C"%s"
local paren = P"%" * C(S"()")
local literal = C(1 - S"() \t\r\n")
local count = C(P"-"^-1 * R"09"^1)

local grammar = P{
	"format",
	format = Ct(lpeg.V"items") * -1,
	items = separator^0 * (lpeg.V"item" * separator^0)^0,
	group = P"(" * Ct(lpeg.V"items") / group * P")",
	single = slot + paren + literal,
	item = ((lpeg.V"group" + lpeg.V"single") * P"^" * count) / repetition
		+ lpeg.V"group" + lpeg.V"single",
}

-- A repetition stops when its body fails, so a body that can not fail (no
-- slot or literal of its own) would repeat forever.
local function check(ops)
	for _, op in ipairs(ops) do
		if type(op) == "table" then
			local consumes = false
			for _, inner in ipairs(op) do
				if type(inner) == "string" and not inner:find("^[ \t\r\n]+$") then
					consumes = true
				end
			end
			if not consumes then
				error("a format repetition needs a slot or a literal of its own, or it never ends", 3)
			end
			check(op)
		end
	end
end

function M.parse(text)
	local ops = grammar:match(text)
	if ops == nil then return nil end
	ops = splice(ops)
	check(ops)
	return ops
end

return M
