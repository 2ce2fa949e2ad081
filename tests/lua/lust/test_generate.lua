-- Lust generation: template texts and models against the expected output.

local Lust = require "Lust"
local h = require "tests.lua.lust.helpers"
local case, eq = h.case, h.eq

local L = Lust()

-- Defines the case's templates on a clean engine and generates "main".
local function render(templates, model)
	L.templates, L.callbacks, L.start_events, L.end_events = {}, {}, {}, {}
	L:reset()
	if type(templates) == "string" then templates = { main = templates } end
	for name, code in pairs(templates) do L:define(name, code) end
	return L:generate("main", model)
end

local people = {
	{ name = "Ann", age = 31 },
	{ name = "Bob", age = 7 },
	{ name = "Cy", age = 45 },
}

local cases = {
	-- references
	{ "text only", "plain", {}, "plain" },
	{ "variable", "Hello $name!", { name = "World" }, "Hello World!" },
	{ "angle form", "a$<x>b", { x = "X" }, "aXb" },
	{ "number value", "$n", { n = 42 }, "42" },
	{ "true value", "[$b]", { b = true }, "[true]" },
	{ "missing is nothing", "[$x]", {}, "[]" },
	{ "missing drops its indentation", "a\n    $x\nb", {}, "a\n\nb" },
	{ "false is nothing", "[$x]", { x = false }, "[]" },
	{ "false is passed over for an outer value", "@p:{{[$flag]}}",
		{ p = { flag = false, v = 1 }, flag = "outer" }, "[outer]" },
	{ "escapes keep the backslash", [[a \@b \$c]], {}, [[a \@b \$c]] },
	{ "field", "$p.name", { p = { name = "Ann" } }, "Ann" },
	{ "nested field", "$a.b.c", { a = { b = { c = "deep" } } }, "deep" },
	{ "element", "$xs.2", { xs = { "one", "two" } }, "two" },
	{ "missing field found outside", "$p.title", { p = {}, title = "outer" }, "outer" },
	{ "field named by eval", "$p.(k)", { p = { name = "Ann" }, k = "name" }, "Ann" },
	{ "variable named by eval", "$(k)", { k = "v", v = "indirect" }, "indirect" },
	{ "string literal", '$"lit"', {}, "lit" },
	{ "literal dollar and at", 'costs $"$"5 each, mail a$"@"b.org', {}, "costs $5 each, mail a@b.org" },
	{ "close angle after a tag is text", { main = "ok @x> more", x = "X" }, { v = 1 }, "ok X> more" },
	{ "value between angles", "<$x>", { x = 1 }, "<1>" },
	{ "value then close angle", "$x>", { x = 1 }, "1>" },
	{ "angle form then close angle", "$<x>>", { x = 1 }, "1>" },
	{ "template argument", "std::vector<$T> v;", { T = "int" }, "std::vector<int> v;" },
	{ "include", "#include <$name>", { name = "stdio.h" }, "#include <stdio.h>" },
	{ "applied template before close angle", { main = "[@row>]", row = "R$v" }, { v = 1 }, "[R1>]" },
	{ "value of an if before close angle", "<@if(x)<y>>", { x = 1, y = "Y" }, "<Y>" },
	{ "name beginning with not outside conditions", "$notes", { notes = "N" }, "N" },

	-- templates applied to the current environment
	{ "named template", { main = "(@t)", t = "[$v]" }, { v = 1 }, "([1])" },
	{ "angle template", { main = "@<t>!", t = "T$v" }, { v = 2 }, "T2!" },
	{ "inline template", "@{{[$v]}}", { v = 3 }, "[3]" },
	{ "nested inline templates", "@{{a@{{b$v}}c}}", { v = 4 }, "ab4c" },
	{ "empty inline template", "[@{{}}]", { v = 1 }, "[]" },
	{ "template named by eval", { main = "@(which)", t = "T$v" }, { which = "t", v = 5 }, "T5" },
	{ "template object in a variable", { main = "@$tmpl", held = "H$v" },
		function() return { tmpl = L.templates.held, v = 7 } end, "H7" },
	{ "current env explicitly", { main = "@.:t", t = "$v!" }, { v = 6 }, "6!" },
	{ "dotted name", { main = "@a.b", ["a.b"] = "AB" }, { v = 1 }, "AB" },
	{ "dot and space continue the name", { main = "Hi @name. Bye", ["name.Bye"] = "NB" },
		{ v = 1 }, "Hi NB" },

	-- invoke on data
	{ "invoke on a table", { main = "@p:t", t = "$name/$age" }, { p = people[1] }, "Ann/31" },
	{ "invoke on a field", { main = "@x.p:t", t = "$name" }, { x = { p = people[2] } }, "Bob" },
	{ "invoke inline", "@p:{{[$name]}}", { p = people[3] }, "[Cy]" },
	{ "empty table applies nothing", { main = "[@e:t]", t = "T" }, { e = {} }, "[]" },
	{ "separator only applies nothing", { main = "[@e:t]", t = "T" },
		{ e = { _separator = "," } }, "[]" },
	{ "lookup falls back to the outer environment", { main = "@p:t", t = "$name $greeting" },
		{ p = { name = "Ann" }, greeting = "hi" }, "Ann hi" },
	{ "new table", { main = '@{name="Z", n=v}:t', t = "$name$n" }, { v = 9 }, "Z9" },
	{ "copy with fields set", { main = '@{p, age="99"}:t', t = "$name $age" },
		{ p = people[1] }, "Ann 99" },
	{ "copy leaves the model alone", { main = '@{p, age="99"}:t $p.age', t = "$age" },
		{ p = people[1] }, "99 31" },

	-- implicit mapping
	{ "map a list", { main = "@xs:t", t = "$name" }, { xs = people }, "AnnBobCy" },
	{ "map with separator",
		{ main = "@xs:t", t = "$i1:$name" },
		{ xs = { people[1], people[2], people[3], _separator = ", " } },
		"1:Ann, 2:Bob, 3:Cy" },
	{ "zero-based position", "@xs:{{$i0}}", { xs = { {}, {}, {} } }, "012" },
	{ "empty items leave no doubled separator",
		{ main = "@xs:t", t = "@if(keep)<name>" },
		{ xs = { { name = "a", keep = true }, { name = "b" }, { name = "c", keep = true },
			_separator = ", " } },
		"a, c" },
	{ "map a new list", { main = "@[a, b]:t", t = "$v" }, { a = { v = 1 }, b = { v = 2 } }, "12" },
	{ "mapped copies are fresh", "@xs:{{$i1}}|$xs.1.i1|", { xs = { { v = 1 } } }, "1||" },
	{ "table with other keys is applied once", { main = "@xs:t", t = "$tag" },
		{ xs = { { v = 1 }, tag = "once" } }, "once" },

	-- list methods
	{ "iter n", '@iter{"3"}:{{$i1}}', {}, "123" },
	{ "iter a to b", '@iter{["2", "4"]}:{{$i1,$i0 }}', {}, "2,1 3,2 4,3 " },
	{ "iter with separator", '@iter{n, _separator="-"}:{{$i1}}', { n = 3 }, "1-2-3" },
	{ "iter zero", '[@iter{"0"}:{{x}}]', {}, "[]" },
	{ "map list", "@map{xs}:{{$name}}", { xs = people }, "AnnBobCy" },
	{ "map dictionary of lists",
		'@map{a=xs, b=ys, _separator=";"}:{{$i1=$a$b}}',
		{ xs = { 1, 2, 3 }, ys = { "x", "y" } },
		"1=1x;2=2y;3=3" },
	{ "map dictionary keeps plain values", "@map{a=xs, c=k}:{{$a$c}}",
		{ xs = { 1, 2 }, k = "K" }, "1K2K" },
	{ "rest", "@rest{xs}:{{$name$i1}}", { xs = people }, "Bob2Cy3" },
	{ "trunc", '@trunc{xs, _separator="+"}:{{$name}}', { xs = people }, "Ann+Bob" },
	{ "first", "@first{xs}:{{$name}}", { xs = people }, "Ann" },
	{ "last", "@last{xs}:{{$name}}", { xs = people }, "Cy" },
	{ "first of nothing", "[@first{xs}:{{$name}}]", { xs = {} }, "[]" },
	{ "length", "@length{xs}:{{}}", { xs = people }, "3" },
	{ "length of a dictionary", "@length{a=xs, b=ys}:{{}}", { xs = { 1 }, ys = { 1, 2 } }, "2" },
	{ "method on a non-table wraps it", "@length{v}:{{}}", { v = "V" }, "1" },

	-- conditions
	{ "if true", "@if(x)<y>", { x = 1, y = "Y" }, "Y" },
	{ "if false", "[@if(x)<y>]", { y = "Y" }, "[]" },
	{ "else", "@if(x)<y>else<z>", { x = false, y = "Y", z = "Z" }, "Z" },
	{ "body is a variable, not a template", { main = "@if(x)<y>", y = "TEMPLATE" },
		{ x = 1, y = "var" }, "var" },
	{ "body inline template", "@if(x)<{{[$x]}}>", { x = "X" }, "[X]" },
	{ "body invoke", { main = "@if(x)<p:t>", t = "$name" }, { x = 1, p = people[2] }, "Bob" },
	{ "and of four, last false", "@if(a and b and c and d)<y>else<n>",
		{ a = 1, b = 1, c = 1, y = "Y", n = "N" }, "N" },
	{ "and of four, first false", "@if(a and b and c and d)<y>else<n>",
		{ b = 1, c = 1, d = 1, y = "Y", n = "N" }, "N" },
	{ "and of four, all true", "@if(a and b and c and d)<y>else<n>",
		{ a = 1, b = 1, c = 1, d = 1, y = "Y", n = "N" }, "Y" },
	{ "or", "@if(a or b)<y>else<n>", { b = 1, y = "Y", n = "N" }, "Y" },
	{ "and binds tighter than or", "@if(a or b and c)<y>else<n>",
		{ a = 1, y = "Y", n = "N" }, "Y" },
	{ "parentheses", "@if((a or b) and c)<y>else<n>", { a = 1, y = "Y", n = "N" }, "N" },
	{ "not", "@if(not a)<y>else<n>", { y = "Y", n = "N" }, "Y" },
	-- keywords are whole words
	{ "notes is a name", "@if(notes)<y>else<n>",
		{ notes = 1, es = 1, y = "Y", n = "N" }, "Y" },
	{ "notes is a name, es absent", "@if(notes)<y>else<n>",
		{ es = 1, y = "Y", n = "N" }, "N" },
	{ "note absent is false", "@if(note)<y>else<n>", { y = "Y", n = "N" }, "N" },
	{ "order after and", "@if(a and order)<y>else<n>", { a = 1, y = "Y", n = "N" }, "N" },
	{ "android after and", "@if(a and android)<y>else<n>", { a = 1, android = 1, y = "Y", n = "N" }, "Y" },
	{ "iffy and elsey", "@if(iffy or orange)<elsey>else<n>", { orange = 1, elsey = "E", n = "N" }, "E" },
	{ "text after an if that begins with else", "@if(x)<y>elsewhere", { x = 1, y = "Y" }, "Yelsewhere" },
	-- only the chosen body runs its evals
	{ "then-body eval not run when the condition fails", "@if(p)<(p.name)>else<{{none}}>",
		{ v = 1 }, "none" },
	{ "then-body eval run when the condition holds", "@if(p)<(p.name)>else<{{none}}>",
		{ p = { name = "P" } }, "P" },
	{ "else-body eval not run when the condition holds", "@if(p)<{{yes}}>else<(q.r)>",
		{ p = 1 }, "yes" },
	{ "inline template in an eval body stays unapplied", "@if(x)<y>else<({{$q.r}})>",
		{ x = 1, y = "Y" }, "Y" },
	-- a list method in a condition is tested by its result
	{ "first of an empty list is false", "@if(first{xs})<yes>else<no>",
		{ xs = {}, yes = "Y", no = "N" }, "N" },
	{ "first of a list is true", "@if(first{xs})<yes>else<no>",
		{ xs = { { v = 1 } }, yes = "Y", no = "N" }, "Y" },
	{ "last of an empty dictionary is false", "@if(last{a=xs})<yes>else<no>",
		{ xs = {}, yes = "Y", no = "N" }, "N" },
	{ "not first of an empty list", "@if(not first{xs})<yes>else<no>",
		{ xs = {}, yes = "Y", no = "N" }, "Y" },
	{ "length in a condition", '@if(length{xs} > "0")<y>else<n>',
		{ xs = people, y = "Y", n = "N" }, "Y" },
	{ "length of an empty list", '@if(length{xs} > "0")<y>else<n>',
		{ xs = {}, y = "Y", n = "N" }, "N" },
	{ "string 10 gt number 9", '@if(s > n)<y>else<n2>', { s = "10", n = 9, y = "Y", n2 = "N" }, "Y" },
	{ "string b gt string a is false", '@if(b > a)<y>else<n>',
		{ a = "a", b = "b", y = "Y", n = "N" }, "N" },
	{ "numbers compare as numbers", '@if(a < b)<y>else<n>', { a = "9", b = "10", y = "Y", n = "N" }, "Y" },
	{ "gte and lte", '@if(a >= "3" and a <= "3")<y>else<n>', { a = 3, y = "Y", n = "N" }, "Y" },
	{ "eq numeric strings", '@if(a == "1.0")<y>else<n>', { a = 1, y = "Y", n = "N" }, "Y" },
	{ "eq strings", '@if(a == "x")<y>else<n>', { a = "x", y = "Y", n = "N" }, "Y" },
	{ "neq", '@if(a ~= "x")<y>else<n>', { a = "x", y = "Y", n = "N" }, "N" },
	{ "lt of non-numbers is false both ways", '@if(a < b or b < a)<y>else<n>',
		{ a = "a", b = "b", y = "Y", n = "N" }, "N" },
	{ "template test", { main = "@if(?t)<y>else<n> @if(?zz)<y>else<n>", t = "T" },
		{ y = "Y", n = "N" }, "Y N" },
	{ "condition on a field", '@if(p.age > "18")<p.name>', { p = people[1] }, "Ann" },
	{ "condition per item", { main = "@xs:row", row = '@if(age > "18")<name>' },
		{ xs = people }, "AnnCy" },
	{ "eval bodies are values", "@if(x)<(a)>else<(b)>", { x = 1, a = "k", k = "K", b = "j" }, "k" },

	-- indentation of values
	{ "multi-line value after a tab", "a\n\t$v", { v = "1\n2\n3" }, "a\n\t1\n\t2\n\t3" },
	{ "multi-line value after spaces", "x  $v|", { v = "1\n2" }, "x  1\n  2|" },
	{ "indented template output", { main = "{\n    @t\n}", t = "a;\nb;" }, { v = 1 },
		"{\n    a;\n    b;\n}" },
	{ "no indentation after text", "a\nb $v", { v = "1\n2" }, "a\nb 1\n2" },
}

for _, c in ipairs(cases) do
	case(c[1], function()
		local templates, model = c[2], c[3]
		if type(model) == "function" then
			-- the model needs the defined templates
			L.templates = {}
			if type(templates) == "string" then templates = { main = templates } end
			for name, code in pairs(templates) do L:define(name, code) end
			eq(L:generate("main", model()), c[4], c[1])
		else
			eq(render(templates, model), c[4], c[1])
		end
	end)
end

-- Eval values belong to each application: a tag that reads its evals after
-- applying itself further down sees its own values.
local trees = {
	{ "two levels", { node = "@{sub=kids:(tmpl), label=(text)}:pair", pair = "$label[$sub]" },
		{ tmpl = "node", text = "ROOT", kids = { { tmpl = "node", text = "CHILD", kids = {} } } },
		"ROOT[CHILD[]]" },
	{ "three levels with siblings",
		{ node = "@{sub=kids:(tmpl), label=(text)}:pair", pair = "$label[$sub]" },
		{ tmpl = "node", text = "A", kids = {
			{ tmpl = "node", text = "B", kids = { { tmpl = "node", text = "C", kids = {} } } },
			{ tmpl = "node", text = "D", kids = {} } } },
		"A[B[C[]]D[]]" },
	{ "evals of both sides of a recursive pair",
		{ node = "@{a=(x), b=kids:(t), c=(y)}:show", show = "<$a|$b|$c>" },
		{ x = 1, y = 2, t = "node", kids = { { x = 3, y = 4, t = "node", kids = {} } } },
		"<1|<3||4>|2>" },
}

h.cases("recursion", trees, function(c)
	local templates = {}
	for k, v in pairs(c[2]) do templates[k] = v end
	templates.main = "@node"
	eq(render(templates, c[3]), c[4], c[1])
end)

case("relative lookup from a dotted scope", function()
	local all = {
		["page.table"] = "@row",
		["page.table.row"] = "A",
		["page.row"] = "B",
		row = "C",
	}
	local model = { v = 1 }
	local function with(names)
		local t = {}
		for _, n in ipairs(names) do t[n] = all[n] end
		t.main = "@page.table"
		return render(t, model)
	end
	eq(with { "page.table", "page.table.row", "page.row", "row" }, "A", "innermost scope first")
	eq(with { "page.table", "page.row", "row" }, "B", "then the enclosing scope")
	eq(with { "page.table", "row" }, "C", "then the name alone")
end)

case("absolute lookup skips the scopes", function()
	local t = { main = "@page.table", ["page.table"] = "@#row", ["page.table.row"] = "A",
		["page.row"] = "B", row = "C" }
	eq(render(t, { v = 1 }), "C", "absolute")
end)

case("inline templates resolve names in their enclosing template", function()
	local t = { main = "@page", page = "@{{@item}}", ["page.item"] = "PI", item = "I" }
	eq(render(t, { v = 1 }), "PI", "scope of the inline template")
end)

case("the model and registers after generation", function()
	local model = { p = { name = "Ann" }, xs = { { v = 1 } } }
	eq(render("@{p, name=\"Z\"}:{{$name}}@xs:{{$v}}$(k)", model), "Z1", "output")
	eq(model.p.name, "Ann", "copy left the original alone")
	eq(model.xs[1].i1, nil, "mapping did not write into the element")
	eq(#L.results, 0, "value stack back to empty")
	eq(#L.env_stack, 0, "environment stack back to empty")
	eq(#L.template_stack, 0, "template stack back to empty")
end)

h.finish()
