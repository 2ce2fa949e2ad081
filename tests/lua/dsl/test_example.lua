local H = require "tests.lua.dsl.helpers"

local path = "examples/dsl_calc.lua"

H.test("example: demonstration output", function()
	local lines = H.printed(function() assert(loadfile(path))() end)
	H.same_as(lines, {
		"-- results",
		"13.5",
		"-1.5",
		"1.5",
		"2",
		"-- printed back",
		"let width = 3;\nlet height = 4.5;\nlet area = width * height;\nprint area;\n"
			.. "print max(width, height) - min(width, height) * 2;\nlet neg = -(width + -height) % 4;\n"
			.. "print neg;\nprint sqrt(abs(-16)) / (1 + 1);",
		"-- round trip: same tree",
		"-- errors",
		"let x = ;            parsing error: 1:9: value after '=' (expected NAME, NUMBER, '(' or '-')",
		"print (1 + 2;        parsing error: 1:13: ')' to close '(' (expected '*', '/', '%', '+', '-' or ')')",
		"print max(1, );      parsing error: 1:14: argument after ',' (expected NAME, NUMBER, '(' or '-')",
		"let y = 2\\nprint y;  parsing error: 2:1: ';' after a statement (expected '*', '/', '%', '+', '-' or ';')",
		"let z = 1;\\n@ z;     parsing error: 2:1: unexpected '@' (expected LET, PRINT or end of input)",
	}, "output")
end)

local calc = assert(loadfile(path))("library")

local function run(src)
	local out = {}
	calc.evaluator(function(v) out[#out + 1] = v end):dispatch(assert(calc.parser():parse(src), src))
	return out
end

H.test("example: evaluation", function()
	local cases = {
		{"print 1 + 2 * 3;", {7}},
		{"print (1 + 2) * 3;", {9}},
		{"print 10 - 4 - 3;", {3}},
		{"print 2 * -3 + 1;", {-5}},
		{"print - - 2;", {2}},
		{"let a = 2; let b = a * a; print b % 3;", {1}},
		{"print max(1, min(5, 3), 2);", {3}},
		{"let letter = 4; print letter / 8;", {0.5}},
		{"#only a comment\n", {}},
	}
	for _, c in ipairs(cases) do
		if c[2] then
			H.same_as(run(c[1]), c[2], c[1])
		else
			H.eq(calc.parser():parse(c[1]), nil, c[1])
		end
	end
	H.raises(function() run("print nothing;") end, "undefined variable nothing")
	H.raises(function() run("print nope(1);") end, "unknown function nope")
end)

H.test("example: keywords and assertions", function()
	local p = calc.parser()
	local cases = {
		{"let let = 1;", "parsing error: 1:5: unexpected 'let' (expected NAME)"},
		{"print let b;", "parsing error: 1:7: value to print"},
		{"let a = 1 +\nlet b = 2;", "parsing error: 2:1: an operand after '+' or '-'"},
		{"let a = print\n;", "parsing error: 1:9: value after '='"},
		{"print 1;\nlet 2 = 3;", "parsing error: 2:5: unexpected '2' (expected NAME)"},
		{"print 1; ?", "parsing error: 1:10: unexpected"},
		{"let x = print;", "parsing error: 1:9: value after '='"},
		{"print print;", "parsing error: 1:7: value to print"},
		{"print 1, ;", "parsing error: 1:8: ';' after a statement"},
		{"let x = 1 print x;", "parsing error: 1:11: ';' after a statement"},
		{"let x = ;", "parsing error: 1:9: value after '='"},
		{"print\n  ;", "parsing error: 2:3: value to print"},
		{"print 1 *\n\n", "parsing error: 1:10: an operand after '*', '/' or '%'"},
		{"print f(1,);", "parsing error: 1:11: argument after ','"},
		{"print f(1;", "parsing error: 1:10: ')' after the arguments"},
		{"print (1;", "parsing error: 1:9: ')' to close '('"},
		{"print ();", "parsing error: 1:8: value after '('"},
	}
	for _, c in ipairs(cases) do
		if c[2] then
			H.raises(function() p:parse(c[1]) end, c[2], c[1])
		else
			H.eq(p:parse(c[1]), nil, c[1])
		end
	end
end)

H.test("example: deeply nested sources", function()
	local n = 1000
	local cases = {
		{"print " .. ("("):rep(n) .. "7" .. (")"):rep(n) .. ";", {7}},
		{"print " .. ("- "):rep(n + 1) .. "3;", {-3}},
		{"print " .. ("max(1, "):rep(n) .. "5" .. (")"):rep(n) .. ";", {5}},
		{"let a = 2;\nprint " .. ("(a * "):rep(20) .. "1" .. (")"):rep(20) .. " + 1;", {2 ^ 20 + 1}},
	}
	for _, c in ipairs(cases) do
		H.same_as(run(c[1]), c[2], c[1]:sub(1, 30))
	end
	-- an error inside the nesting is still located
	local unclosed = "print " .. ("("):rep(n) .. "7" .. (")"):rep(n - 1) .. ";"
	H.raises(function() calc.parser():parse(unclosed) end, ("parsing error: 1:%d: ')' to close '('"):format(2 * n + 7))
end)

H.test("example: printing round trips generated programs", function()
	local p = calc.parser()
	for seed = 1, 6 do
		local src = calc.generate(40, seed)
		local tree = assert(p:parse(src), "generated source parses")
		for _, fmts in ipairs{calc.formats, {}} do
			local text = p:print(tree, fmts)
			H.same_as(H.strip(p:parse(text)), H.strip(tree), "round trip of seed " .. seed)
			H.eq(p:print(p:parse(text), fmts), text, "printing is stable for seed " .. seed)
		end
	end
end)

H.finish()
