local lpeg = require "lpeg"
local H = require "tests.lua.dsl.helpers"
local patterns = require "DSL.patterns"

-- How many characters of s the named pattern takes (nil: no match).
local function taken(name, s)
	local stop = (patterns[name] * lpeg.Cp()):match(s)
	return stop and stop - 1
end

H.test("patterns: accepted lengths and refusals", function()
	local cases = {
		-- pattern, input, characters taken (false = no match)
		{"newline", "\r\n", 1}, {"newline", "\n", 1}, {"newline", " ", false},
		{"space", "\t", 1}, {"space", "x", false},
		{"whitespace", " \t\r\n x", 5}, {"whitespace", "x", 0},
		{"nonzero", "0", false}, {"nonzero", "9", 1},
		{"zero", "0", 1}, {"zero", "1", false},
		{"digit", "5", 1}, {"digit", "a", false},
		{"hexadecimal_digit", "F", 1}, {"hexadecimal_digit", "g", false},
		{"letter", "Z", 1}, {"letter", "_", false},
		{"idchar", "_", 1}, {"idchar", "1", false},
		-- integer: a leading zero stands alone
		{"integer", "0123", 1}, {"integer", "-42", 3}, {"integer", "120", 3},
		{"integer", "-", false}, {"integer", "+1", false},
		{"hexadecimal_integer", "0x1fA", 5}, {"hexadecimal_integer", "0X1f", false},
		{"hexadecimal_integer", "0x", false},
		{"fractional", "123a", 3}, {"fractional", "a", 0},
		-- float: integers, signs, lone and trailing points, exponents
		{"float", "42", 2}, {"float", "-0.5", 4}, {"float", ".25", 3},
		{"float", "3.", 2}, {"float", "1.5e-3", 6}, {"float", "2E+10", 5},
		{"float", "1e", 2}, {"float", ".", 1}, {"float", "--1", 3},
		{"float", "0123", 4}, {"float", "x", false}, {"float", "---1", false},
		-- string escapes
		{"string_escapes", [[\n]], 2}, {"string_escapes", [[\"]], 2},
		{"string_escapes", [[\u1234]], 6}, {"string_escapes", [[\u12ab]], false},
		{"string_escapes", [[\x]], false},
		{"string", [["a\"b" rest]], 6}, {"string", [["a\qb"]], 6},
		{"string", [["unterminated]], false}, {"string", [['single']], false},
		{"single_quote_string", [['it\'s' x]], 7}, {"single_quote_string", [['a"b']], 5},
		{"single_quote_string", [["double"]], false},
		-- long strings: matching levels only
		{"lua_long_string", "[[abc]]x", 7}, {"lua_long_string", "[==[a]]b]=]c]==]x", 16},
		{"lua_long_string", "[=[\nline]=]", 11}, {"lua_long_string", "[==[a]=]", false},
		{"lua_long_string", "[x[", false},
	}
	for _, c in ipairs(cases) do
		local expected = c[3] or nil
		H.eq(taken(c[1], c[2]), expected, c[1] .. " on " .. H.show(c[2]))
	end
end)

H.test("patterns: long strings leave no captures", function()
	H.eq(select("#", (patterns.lua_long_string * lpeg.Cc("end")):match("[[x]]")), 1, "captures")
end)

H.test("patterns: field, tag, position and mark_position in table captures", function()
	H.same_as(lpeg.Ct(patterns.field("kind", "num")):match(""), {kind = "num"}, "field")
	H.same_as(lpeg.Ct(patterns.tag(lpeg.C(patterns.digit^1), "kind", "num")):match("42"),
		{"42", kind = "num"}, "tag")
	H.same_as(lpeg.Ct(lpeg.P"ab" * patterns.position("at")):match("abc"), {at = 3}, "position")
	H.same_as(lpeg.Ct(patterns.mark_position(lpeg.P"  " * lpeg.C"xy")):match("  xy"),
		{"xy", startpos = 1, endpos = 5}, "mark_position defaults")
	H.same_as(lpeg.Ct(patterns.mark_position(lpeg.C"x", "s", "e")):match("x"),
		{"x", s = 1, e = 2}, "mark_position names")
end)

H.test("patterns: action runs at match time on the empty string", function()
	local seen
	local p = lpeg.P"ab" * patterns.action(function(s, i) seen = i; return true end) * lpeg.P"c"
	H.eq(p:match("abc"), 4, "match end")
	H.eq(seen, 3, "position given to the action")
	H.eq((patterns.action(function() return false end) * "a"):match("a"), nil, "failing action")
end)

H.test("patterns: choice keeps the order of the list", function()
	local p = lpeg.C(patterns.choice{"a", "ab", "abc"})
	H.eq(p:match("abc"), "a", "first entry wins")
	H.eq(lpeg.C(patterns.choice{"abc", "ab", "a"}):match("abd"), "ab", "falls through in order")
	H.raises(function() patterns.choice{"a"} end, nil, "choice of one entry")
end)

H.finish()
