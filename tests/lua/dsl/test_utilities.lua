local H = require "tests.lua.dsl.helpers"
local U = require "DSL.utilities"
local datastructures = require "DSL.datastructures"

H.test("utilities: table_derive fills only nil and false entries", function()
	local dst = {a = false, b = true, c = 1}
	local res = U.table_derive(dst, {a = "new", b = "new", c = 2, d = "added"})
	H.eq(res, dst, "returns dst")
	H.same_as(dst, {a = "new", b = true, c = 1, d = "added"}, "derived table")
	H.raises(function() U.table_derive({}, "x") end, "cannot derive with non-table")
	H.raises(function() U.table_derive(nil, {}) end, "cannot derive with non-table")
end)

H.test("utilities: table_format, keys, optbool", function()
	H.same_as(U.table_format({1, "x", 2.5}, "<%s>"), {"<1>", "<x>", "<2.5>"}, "table_format")
	local ks = U.keys{a = 1, b = 2, [3] = 3}
	table.sort(ks, function(x, y) return tostring(x) < tostring(y) end)
	H.same_as(ks, {3, "a", "b"}, "keys")
	local cases = {{true, false, true}, {false, true, false}, {nil, true, true}, {"yes", false, false}, {0, true, true}}
	for _, c in ipairs(cases) do
		H.eq(U.optbool(c[1], c[2]), c[3], "optbool(" .. tostring(c[1]) .. ")")
	end
end)

H.test("utilities: remap replaces in place, descending into tables", function()
	local inner = {"+", "-"}
	local list = {"*", inner}
	local res = U.remap(list, {["*"] = "OP1", ["+"] = "OP2", ["-"] = "OP3"})
	H.eq(res, list, "returns the list")
	H.eq(list[2], inner, "nested table kept")
	H.same_as(list, {"OP1", {"OP2", "OP3"}}, "remapped")
	H.raises(function() U.remap({"?"}, {}) end, "?", "missing mapping")
end)

H.test("utilities: nl rewrites long strings", function()
	local cases = {
		{"", nil},
		{"no long strings", "no long strings"},
		{'x = [[a\\nb]] .. "\\n"', 'x = [===[a\nb]===] .. "\\n"'},
		{"[=[\\n]=]", "[[\n\n]]"},
		{"a [==[p\\nq]]r]==] b [[s]]", "a [===[p\nq]]r]===] b [===[s]===]"},
		{"[[\nkeep]]", "[===[keep]===]"},
		-- a leading line break must survive the opening bracket
		{"[[\\nx]]", "[===[\n\nx]===]"},
		{"open [[ only", "open [[ only"},
		-- an unclosed opening is text; a long string after it is still found
		{"[=[ x [[y\\nz]]", "[=[ x [===[y\nz]===]"},
		{"[[a [=[b]=]", "[[a [===[b]===]"},
	}
	for _, c in ipairs(cases) do
		H.eq(U.nl(c[1]), c[2], "nl of " .. H.show(c[1]))
	end
	-- the rewritten text means the same strings, with real line breaks
	for _, src in ipairs{"return [[a\\nb]]", "return [=[\\n]=]", "return [[\\nx]]"} do
		local expected = loadstring(src)():gsub("\\n", "\n")
		H.eq(loadstring(U.nl(src))(), expected, "value of " .. src)
	end
end)

H.test("utilities: trimwhitespace and linecol", function()
	H.eq(U.trimwhitespace("ab \t\n "), "ab", "trailing whitespace")
	H.eq(U.trimwhitespace("  ab"), "  ab", "leading whitespace kept")
	H.eq(U.trimwhitespace("   "), "", "only whitespace")
	local cases = {
		-- text, position, trim, line, column
		{"ab\ncd", 5, nil, 2, 2},
		{"ab\ncd", 1, nil, 1, 1},
		{"ab\ncd", 4, nil, 2, 1},
		{"foo bar", 4, nil, 1, 3},
		{"foo bar", 4, false, 1, 4},
		{"ab\n  \n", 6, nil, 1, 2},
		{"ab\n  \n", 6, false, 3, 0},
		{"x\ny\nzz", 6, nil, 3, 2},
		{"x\ny\nzz", 7, nil, 3, 3},
		{"ab", 3, nil, 1, 3},
	}
	for _, c in ipairs(cases) do
		local line, col = U.linecol(c[1], c[2], c[3])
		H.same_as({line, col}, {c[4], c[5]},
			("linecol(%q, %d, %s)"):format(c[1], c[2], tostring(c[3])))
	end
end)

H.test("utilities: event printers", function()
	local parser = {rulestack = datastructures.Stack()}
	local lines = H.printed(function()
		U.token_event(parser, "try", "NAME", 3)
		U.token_event(parser, "match", "NAME", 5)
		parser.rulestack:push("stmt")
		parser.rulestack:push("expr")
		U.rule_event(parser, "start", "expr", 7)
		U.rule_event(parser, "match", "expr", 9)
		parser.rulestack:pop()
		U.rule_event(parser, "end", "stmt", 9)
	end)
	H.same_as(lines, {
		"3 try token: NAME",
		"5 TOKEN: NAME",
		"7  2 -> expr",
		"9  2 <- expr",
		"9 1 <- stmt",
	}, "event lines")
end)

H.test("utilities: printt of plain nested tables", function()
	local lines = H.printed(function()
		U.printt({10, "x", name = "n", flag = true, sub = {1.5}, empty = {}})
	end)
	H.same_as(lines, {
		"RESULT = {",
		"    empty = {},",
		"    flag = true,",
		'    name = "n",',
		"    sub = {",
		"        [1] = 1.5,",
		"    },",
		"    [1] = 10,",
		'    [2] = "x",',
		"},",
	}, "dump")
end)

H.test("utilities: printt names shared sub-tables once", function()
	local shared = {v = 1}
	local lines = H.printed(function()
		U.printt({a = shared, b = shared, c = {d = shared}}, "T")
	end)
	H.same_as(lines, {
		"-- a,b,d:",
		"REF2 = {",
		"    v = 1,",
		"},",
		"T = {",
		"    a = REF2,",
		"    b = REF2,",
		"    c = {",
		"        d = REF2,",
		"    },",
		"},",
	}, "dump with a shared table")
end)

H.test("utilities: printt of cycles, table keys, skipped keys and types", function()
	local t = {}
	t.self = t
	local lines = H.printed(function() U.printt(t) end)
	H.same_as(lines, {"-- self:", "REF1 = {", "    self = REF1,", "},", "RESULT = REF1"}, "cycle")

	local key = {}
	lines = H.printed(function() U.printt({[key] = "v"}) end)
	H.same_as(lines, {"REF2 = {},", "RESULT = {", '    REF2 = "v",', "},"}, "table key")

	local hidden = {deep = {1}}
	lines = H.printed(function()
		U.printt({keep = 1, parent = hidden, f = print, [2] = "two", "one"},
			"X", {parent = true, [2] = true}, {["function"] = true})
	end)
	H.same_as(lines, {
		"X = {",
		"    [2] = <skipped>,",
		"    keep = 1,",
		"    parent = <skipped>,",
		'    [1] = "one",',
		"},",
	}, "skipped keys and value types")
end)

H.test("utilities: printt orders keys of mixed types, booleans too", function()
	local lines = H.printed(function()
		U.printt({[true] = 1, [false] = 2, [2.5] = 3, s = 4})
	end)
	H.same_as(lines, {
		"RESULT = {",
		"    [false] = 2,",
		"    [true] = 1,",
		"    [2.5] = 3,",
		"    s = 4,",
		"},",
	}, "dump")
end)

H.finish()
