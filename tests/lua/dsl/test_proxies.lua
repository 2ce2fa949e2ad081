local lpeg = require "lpeg"
local H = require "tests.lua.dsl.helpers"
local proxies = require "DSL.proxies"

local P, S, R, V, C, T = proxies.P, proxies.S, proxies.R, proxies.V, proxies.C, proxies.T

H.test("proxies: constructors keep their operands", function()
	local cases = {
		{P("a", "ignored"), "P", {"a"}},
		{S"xy", "S", {"xy"}},
		{R("az", "AZ"), "R", {"az", "AZ"}},
		{proxies.Cg(P"a", "name", "extra"), "Cg", {P"a", "name", "extra"}},
		{proxies.Cf(P"a", print, "extra"), "Cf", {P"a", print}},
		{proxies.Cmt(P"a", print, "extra"), "Cmt", {P"a", print}},
		{proxies.Cp("ignored"), "Cp", {}},
		{T"=", "Token", {"="}},
		{proxies.Token"=", "Token", {"="}},
		{proxies.Rule({name = "r"}, "ignored"), "Rule", {{name = "r"}}},
	}
	for i, c in ipairs(cases) do
		local p, op, operands = c[1], c[2], c[3]
		H.eq(p.op, op, "op of case " .. i)
		H.eq(#p, #operands, "operand count of case " .. i)
		for k = 1, #operands do
			if type(operands[k]) == "table" then
				H.same_as(p[k], operands[k], "operand " .. k .. " of case " .. i)
			else
				H.eq(p[k], operands[k], "operand " .. k .. " of case " .. i)
			end
		end
		H.eq(p:class(), "Proxy", "class")
	end
end)

H.test("proxies: operators build operation proxies", function()
	local a, b = P"a", P"b"
	local cases = {
		{a + b, "add"}, {a - b, "sub"}, {a * b, "mul"}, {a / print, "div"}, {a^0, "pow"},
		{"x" * a, "mul"}, {2 + a, "add"},
	}
	for _, c in ipairs(cases) do
		H.eq(c[1].op, c[2], "operator " .. c[2])
		H.eq(#c[1], 2, "two operands of " .. c[2])
	end
	local neg = -a
	H.eq(neg.op, "unm", "unary minus")
	H.eq(#neg, 1, "one operand of unm")
	H.eq(neg[1], a, "operand of unm")
end)

H.test("proxies: printing with priorities", function()
	local cases = {
		{P"abc", 'P"abc"'},
		{setmetatable({"x"}, getmetatable(P"a")), '<no-op>"x"'},
		{P"a" + S"xy" * S"z", 'P"a"+S"xy"*S"z"'},
		{(P"a" + P"b") * S"c", '(P"a"+P"b")*S"c"'},
		{(P"a" * P"b")^0, '(P"a"*P"b")^0'},
		{P"a" * P"b"^-1, 'P"a"*P"b"^-1'},
		{(P"a" - P"b") / "x", '(P"a"-P"b")/"x"'},
		{P"a" - (P"b" + P"c"), 'P"a"-P"b"+P"c"'},
		{V"expr" * T"=" , 'V"expr"*Token"="'},
		{R("az", "09"), 'R("az", "09")'},
		{proxies.Cg(P"a", "n"), 'Cg(P"a", "n")'},
		{proxies.Cp(), "Cp()"},
		{-(P"a" + P"b"), 'unm(P"a"+P"b")'},
		{proxies.Token{name = "NUMBER", patt = P"1"}, 'Token"NUMBER"'},
		{proxies.Rule{name = "sum", patt = P"1"}, 'Rule"sum"'},
		{proxies.P(3), "P(3)"},
	}
	for _, c in ipairs(cases) do
		H.eq(tostring(c[1]), c[2], "printing")
	end
end)

-- Evaluated proxies must behave as the LPeg expression they record.
H.test("proxies: evaluation without handlers matches plain LPeg", function()
	local cases = {
		{P"ab" * S"cd"^1, lpeg.P"ab" * lpeg.S"cd"^1, {"abcdc", "ab", "abx"}},
		{R("az")^1 - P"end", lpeg.R"az"^1 - lpeg.P"end", {"end", "abc", "endx"}},
		{C(R"09"^1) / tonumber, lpeg.C(lpeg.R"09"^1) / tonumber, {"12", "x"}},
		{-P"x" * 1, -lpeg.P"x" * 1, {"x", "y"}},
		{proxies.Ignore(P"a") * C(1), #lpeg.P"a" * lpeg.C(1), {"a", "b"}},
		{proxies.Ct(C(1)^0), lpeg.Ct(lpeg.C(1)^0), {"abc"}},
		{proxies.Cs((P"a" / "b" + 1)^0), lpeg.Cs((lpeg.P"a" / "b" + 1)^0), {"xaya"}},
		{proxies.Cg(proxies.Cc(7), "k") * proxies.Cb("k"), lpeg.Cg(lpeg.Cc(7), "k") * lpeg.Cb("k"), {""}},
		{proxies.Cp() * P"a" * proxies.Carg(1), lpeg.Cp() * "a" * lpeg.Carg(1), {"a"}},
		{proxies.Cf(C(1)^1, function(a, b) return a .. b end),
			lpeg.Cf(lpeg.C(1)^1, function(a, b) return a .. b end), {"xyz"}},
		{proxies.Cmt(P"a", function(_, i) return i end), lpeg.Cmt(lpeg.P"a", function(_, i) return i end), {"a", "b"}},
		{"x" * P"y", lpeg.P"x" * "y", {"xy", "x"}},
	}
	for i, c in ipairs(cases) do
		local patt = c[1]:eval()
		H.eq(lpeg.type(patt), "pattern", "case " .. i .. " gives a pattern")
		for _, subject in ipairs(c[3]) do
			H.same_as({patt:match(subject, 1, "arg")}, {c[2]:match(subject, 1, "arg")},
				("case %d on %q"):format(i, subject))
		end
	end
end)

H.test("proxies: handlers replace operations and see evaluated operands", function()
	local seen = {}
	local handlers = {
		mul = function(a, b) seen[#seen + 1] = lpeg.type(a) .. "," .. lpeg.type(b); return a * " " * b end,
		Token = function(s) return lpeg.P(s) end,
	}
	local patt = (P"a" * T"b" * P"c"):eval(handlers)
	H.eq(patt:match("a b c"), 6, "sequence with a space between items")
	H.eq(patt:match("abc"), nil, "sequence without spaces")
	H.same_as(seen, {"pattern,pattern", "pattern,pattern"}, "operands arrive evaluated")
end)

H.test("proxies: Comment, Token and Rule need handlers", function()
	for _, p in ipairs{proxies.Comment(P"x"), T"x", proxies.Rule{name = "r", patt = P"x"}} do
		H.raises(function() p:eval() end, p.op, "evaluating " .. p.op .. " without a handler")
	end
end)

H.finish()
