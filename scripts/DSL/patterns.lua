-- Ready-made string patterns and small pattern makers for language descriptions.
local lpeg = require "lpeg"

local P, S, R = lpeg.P, lpeg.S, lpeg.R
local C, Cc, Cg, Cp, Cmt = lpeg.C, lpeg.Cc, lpeg.Cg, lpeg.Cp, lpeg.Cmt

local M = {}

M.newline = S"\r\n"
M.space = S" \t\r\n"
M.whitespace = M.space^0
M.nonzero = R"19"
M.zero = P"0"
M.digit = R"09"
M.hexadecimal_digit = R("09", "af", "AF")
M.letter = R("az", "AZ")
M.idchar = M.letter + P"_"

M.integer = P"-"^-1 * (M.zero + M.nonzero * M.digit^0)
M.hexadecimal_integer = P"0x" * M.hexadecimal_digit^1
M.fractional = M.digit^0

local exponent = S"eE" * S"-+"^-1 * M.fractional
M.float = P"-"^-1 * (
	P"." * M.fractional
	+ M.integer * P"." * M.fractional^-1 * exponent^-1
	+ M.integer * M.fractional^-1 * exponent^-1
)

M.string_escapes = P"\\" * S"\"\\bfnrt" + P"\\u" * M.digit * M.digit * M.digit * M.digit

M.string = P'"' * (M.string_escapes + (1 - P'"'))^0 * P'"'
M.single_quote_string = P"'" * (M.string_escapes + P"\\'" + (1 - P"'"))^0 * P"'"

-- A long bracket needs its closing level to equal its opening level, which a
-- match-time scan expresses directly and leaves no captures behind.
local function long_string(s, i)
	local eq, open_end = s:match("^%[(=*)%[()", i)
	if not eq then return false end
	if s:sub(open_end, open_end) == "\n" then open_end = open_end + 1 end
	local _, close_end = s:find("]" .. eq .. "]", open_end, true)
	if not close_end then return false end
	return close_end + 1
end
M.lua_long_string = Cmt(P(0), long_string)

function M.field(k, v)
	return Cg(Cc(v), k)
end

function M.tag(patt, k, v)
	return patt * M.field(k, v)
end

function M.position(name)
	return Cg(Cp(), name)
end

function M.mark_position(patt, sname, ename)
	return M.position(sname or "startpos") * patt * M.position(ename or "endpos")
end

function M.action(f)
	return P(f)
end

function M.choice(list)
	local patt = P(list[1]) + P(list[2])
	for i = 3, #list do
		patt = patt + P(list[i])
	end
	return patt
end

return M
