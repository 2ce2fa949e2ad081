-- Lust template syntax: how template text splits into text and tags, and
-- which op list each tag compiles into.

local Lust = require "Lust"
local h = require "tests.lua.lust.helpers"
local case, eq = h.case, h.eq

local L = Lust()

local function compile(code)
	L:define("syntax", code)
	return L.templates.syntax
end

-- Each token pair as text|indent|ops, pairs separated by " || ".
local function pairs_of(code)
	local out = {}
	for i, pair in ipairs(compile(code)) do
		eq(pair.op, "token_pair", "op of pair " .. i)
		local ops = pair.oplist and h.format_oplist(pair.oplist) or "-"
		local indent = pair.oplist and pair.oplist.indent or "-"
		out[i] = (pair.text or "-") .. "|" .. indent .. "|" .. ops
	end
	return table.concat(out, " || ")
end

case("parsed template shape", function()
	local t = compile("a $x b")
	eq(t.op, "translation_unit", "op")
	eq(t.name, "syntax", "name")
	eq(#t, 2, "token pairs")
	eq(t[1].text, "a", "first text, its trailing space is the indentation")
	eq(t[2].text, " b", "second text")
	eq(t[2].oplist, nil, "trailing text has no op list")
end)

-- Text, tags and escapes.
local splitting = {
	{ "plain text", "just text", "just text|-|-" },
	{ "escaped at", [[a \@b]], [[a \@b|-|-]] },
	{ "escaped dollar", [[x \$y z]], [[x \$y z|-|-]] },
	{ "tag alone", "$x", "-||identifier(x)" },
	{ "angle brackets", "$<x>y", "-||identifier(x) || y|-|-" },
	{ "angles in template tag", "@<t>!", "-||current_env template_identifier(t) invoke || !|-|-" },
	-- without "<" after the opener, a ">" after the tag is text
	{ "close angle without open is text", "ok @x> more",
		"ok| |current_env template_identifier(x) invoke || > more|-|-" },
	{ "value before close angle", "$x>", "-||identifier(x) || >|-|-" },
	{ "value between angles of text", "<$x>", "<||identifier(x) || >|-|-" },
	{ "angles of the tag, then text", "$<x>>", "-||identifier(x) || >|-|-" },
	{ "template argument", "std::vector<$T> v;",
		"std::vector<||identifier(T) || > v;|-|-" },
	{ "tag before close angle in brackets", "[@row>]",
		"[||current_env template_identifier(row) invoke || >]|-|-" },
	{ "if then close angle", "@if(x)<y>>", "-||identifier(x) branch(marker1) identifier(y) marker(marker1) || >|-|-" },
	-- the literal "@" and "$": the string tag
	{ "literal at", 'a$"@"b', 'a||stringvalue(@) || b|-|-' },
	{ "literal dollar", 'cost $"$"5', 'cost|' .. ' ' .. '|stringvalue($) || 5|-|-' },
	{ "dot continues tag", "Hello @name. Bye",
		"Hello|" .. " " .. "|current_env template_identifier(name) template_identifier(Bye) invoke" },
	{ "trailing dot is text", "Total $x.", "Total|" .. " " .. "|identifier(x) || .|-|-" },
	{ "comma ends tag", "Dear $name, hi", "Dear|" .. " " .. "|identifier(name) || , hi|-|-" },
	{ "two tags in a row", "$a$b", "-||identifier(a) || -||identifier(b)" },
}

h.cases("split", splitting, function(c)
	eq(pairs_of(c[2]), c[3], c[2])
end)

-- Indentation split off the text before a tag.
local indentation = {
	{ "two spaces, no line feed", "x  @t", "x", "  " },
	{ "tab after line feed", "a\n\t@t", "a\n", "\t" },
	{ "text after line feed", "a\nb @t", "a\nb ", "" },
	{ "spaces and tabs after line feed", "a\n \t @t", "a\n", " \t " },
	{ "only a line feed", "a\n@t", "a\n", "" },
	{ "last line feed counts", "a\n  b\n    $x", "a\n  b\n", "    " },
	{ "only spaces", "   $x", "", "   " },
}

h.cases("indent", indentation, function(c)
	local pair = compile(c[2])[1]
	eq(pair.text, c[3], "text")
	eq(pair.oplist.indent, c[4], "indent")
end)

case("indent: a tag without text before it", function()
	local t = compile("$a $b")
	eq(t[1].text, nil, "no text")
	eq(t[1].oplist.indent or "", "", "no indentation")
end)

-- The op list of each form.
local forms = {
	-- references
	{ "$x", "identifier(x)" },
	{ "$x.y", "identifier(x) push identifier(y) index pop" },
	{ "$x.1", "identifier(x) push numeric(1) index pop" },
	{ "$x.y.z", "identifier(x) push identifier(y) index push identifier(z) index pop pop" },
	{ "$x.(k)", "identifier(k) store(eval1) identifier(x) push recall(eval1) create_op({identifier}) index pop" },
	{ "$(e)", "identifier(e) store(eval1) recall(eval1) create_op({identifier})" },
	{ '$"text"', "stringvalue(text)" },
	{ '$""', "stringvalue()" },
	{ "$notes", "identifier(notes)" },
	{ "$nothing", "identifier(nothing)" },
	-- template references and invokes
	{ "@t", "current_env template_identifier(t) invoke" },
	{ "@a.b", "current_env template_identifier(a) template_identifier(b) invoke" },
	{ "@#a.b", "current_env root_template_identifier template_identifier(a) template_identifier(b) invoke" },
	{ "@(e)", "identifier(e) store(eval1) current_env recall(eval1) create_op({template_identifier}) invoke" },
	{ "@{{x}}", "current_env template(x) invoke" },
	{ "@{{}}", "current_env template() invoke" },
	{ "@{{a {{b}} c}}", "current_env template(a {{b}} c) invoke" },
	{ "@x:t", "identifier(x) template_identifier(t) invoke" },
	{ "@x:a.b", "identifier(x) template_identifier(a) template_identifier(b) invoke" },
	{ "@x:#t", "identifier(x) root_template_identifier template_identifier(t) invoke" },
	{ "@x:{{y}}", "identifier(x) template(y) invoke" },
	{ "@x.y:t", "identifier(x) push identifier(y) index pop template_identifier(t) invoke" },
	{ "@x : t", "identifier(x) template_identifier(t) invoke" },
	{ "@$v", "current_env identifier(v) invoke" },
	{ "@x:$v", "identifier(x) identifier(v) invoke" },
	{ "@.:t", "current_env template_identifier(t) invoke" },
	{ "@(e):t", "identifier(e) store(eval1) recall(eval1) create_op({identifier}) template_identifier(t) invoke" },
	{ "@x:(e)", "identifier(e) store(eval1) identifier(x) recall(eval1) create_op({template_identifier}) invoke" },
	{ "@({{x}})", "current_env template(x) invoke store(eval1) current_env recall(eval1) create_op({template_identifier}) invoke" },
	-- lists, dictionaries, mapped lists and calls
	{ "@[a, b]:t", "create_list identifier(a) append_list identifier(b) append_list template_identifier(t) invoke" },
	{ "@[ a.b , c ]:t", "create_list identifier(a) push identifier(b) index pop append_list identifier(c) append_list template_identifier(t) invoke" },
	{ '@{k=a, s="x"}:t', "create_dictionary identifier(a) setfield(k) stringvalue(x) setfield(s) template_identifier(t) invoke" },
	{ "@{x, k=v}:t", "identifier(x) proxy identifier(v) setfield(k) template_identifier(t) invoke" },
	{ "@{x, k=v, j=w}:t", "identifier(x) proxy identifier(v) setfield(k) proxy identifier(w) setfield(j) template_identifier(t) invoke" },
	{ "@{(e), k=v}:t", "identifier(e) store(eval1) recall(eval1) create_op({identifier}) proxy identifier(v) setfield(k) template_identifier(t) invoke" },
	{ "@map{xs}:t", "identifier(xs) call(map) template_identifier(t) invoke" },
	{ "@map{a=xs, b=ys}:t", "create_dictionary identifier(xs) setfield(a) identifier(ys) setfield(b) call(map) template_identifier(t) invoke" },
	{ '@iter{"3"}:t', "stringvalue(3) call(iter) template_identifier(t) invoke" },
	{ "@m{a=(b)}:t", "identifier(b) store(eval1) create_dictionary recall(eval1) setfield(a) call(m) template_identifier(t) invoke" },
	-- conditions
	{ "@if(x)<y>", "identifier(x) branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(x)<y>else<z>", "identifier(x) branch(marker1) identifier(y) jump(marker2) marker(marker1) identifier(z) marker(marker2)" },
	{ "@if ( x ) < y > else < z >", "identifier(x) branch(marker1) identifier(y) jump(marker2) marker(marker1) identifier(z) marker(marker2)" },
	{ "@if(x)<{{t}}>", "identifier(x) branch(marker1) current_env template(t) invoke marker(marker1)" },
	{ "@if(x)<a:t>", "identifier(x) branch(marker1) identifier(a) template_identifier(t) invoke marker(marker1)" },
	{ "@if(a and b and c and d)<y>", "identifier(a) identifier(b) and identifier(c) and identifier(d) and branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(a or b and c)<y>", "identifier(a) identifier(b) identifier(c) and or branch(marker1) identifier(y) marker(marker1)" },
	{ "@if((a or b) and c)<y>", "identifier(a) identifier(b) or identifier(c) and branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(not a)<y>", "identifier(a) not branch(marker1) identifier(y) marker(marker1)" },
	-- keywords are whole words
	{ "@if(notes)<y>", "identifier(notes) branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(note)<y>", "identifier(note) branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(not(a))<y>", "identifier(a) store(eval1) recall(eval1) not branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(a and order)<y>", "identifier(a) identifier(order) and branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(orange or andy)<y>", "identifier(orange) identifier(andy) or branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(iffy)<elsewhere>", "identifier(iffy) branch(marker1) identifier(elsewhere) marker(marker1)" },
	{ "@iffy", "current_env template_identifier(iffy) invoke" },
	{ "@if(x)<y>else<elsey>", "identifier(x) branch(marker1) identifier(y) jump(marker2) marker(marker1) identifier(elsey) marker(marker2)" },
	{ "@if(not a == b)<y>", "identifier(a) identifier(b) eq not branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(?t)<y>", "template_identifier(t) template_test branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(?a.b)<y>", "template_identifier(a) template_identifier(b) template_test branch(marker1) identifier(y) marker(marker1)" },
	{ '@if(a ~= "1")<y>', "identifier(a) stringvalue(1) neq branch(marker1) identifier(y) marker(marker1)" },
	{ '@if(length{xs} > "0")<y>', "identifier(xs) call(length) stringvalue(0) gt branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(a >= b)<y>", "identifier(a) identifier(b) gte branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(a <= b)<y>", "identifier(a) identifier(b) lte branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(a < b)<y>", "identifier(a) identifier(b) lt branch(marker1) identifier(y) marker(marker1)" },
	{ "@if(a.b == c)<y>", "identifier(a) push identifier(b) index pop identifier(c) eq branch(marker1) identifier(y) marker(marker1)" },
	-- evals of a tag run first, but those of an if body only with their body
	{ "@if(x)<(a)>else<(b)>", "identifier(x) branch(marker1) identifier(a) store(eval1) recall(eval1) jump(marker2) marker(marker1) identifier(b) store(eval2) recall(eval2) marker(marker2)" },
	{ "@if((c))<p:(t)>", "identifier(c) store(eval1) recall(eval1) branch(marker1) identifier(t) store(eval2) identifier(p) recall(eval2) create_op({template_identifier}) invoke marker(marker1)" },
}

h.cases("compile", forms, function(c)
	local t = compile(c[1])
	eq(#t, 1, "token pairs of " .. c[1])
	eq(h.format_oplist(t[1].oplist), c[2], c[1])
end)

-- A template that cannot be read in full fails to define, and the message
-- gives the line, column and text where reading stopped. An inline template
-- opened in a tag and never closed is not read as text instead.
local unreadable = {
	{ "lone dollar before a digit", "costs $5 each", 1, 7, "$5 each", 'write $"$" for a literal "$"' },
	{ "doubled dollar", "Price: $$p each", 1, 8, "$$p each", 'write $"$" for a literal "$"' },
	{ "at before a space", "mail @ home", 1, 6, "@ home", 'write $"@" for a literal "@"' },
	{ "at at the end", "me@", 1, 3, "@", 'write $"@" for a literal "@"' },
	{ "unclosed open angle", "ok $<x more", 1, 4, "$<x more", "incomplete or malformed" },
	{ "space inside angles", "a $< x>", 1, 3, "$< x>", "incomplete or malformed" },
	{ "missing close angle after else", "@if(x)<a>else<b", 1, 1, "@if(x)<a>else<b", "@if needs" },
	{ "missing close angle of a then-body", "n\n  @if(x)<a rest", 2, 3, "@if(x)<a rest", "@if needs" },
	{ "a keyword prefix is no operator", "@if(a android)<y>", 1, 1, "@if(a android)<y>", "@if needs" },
	{ "unclosed inline template", "a\nb\nc @{{x", 3, 4, "{{x", "not closed by }}" },
	{ "unclosed inline template of an application", "@x:{{ a {{ b }} c", 1, 4, "{{ a {{ b }} c", "not closed by }}" },
	{ "unclosed inline body of an @if", "x @if(a)<{{y>", 1, 10, "{{y>", "not closed by }}" },
	{ "stop after good tags", "$a and $b then $", 1, 16, "$", 'literal "$"' },
}

h.cases("unreadable", unreadable, function(c)
	local err = h.raises(function() L:define("bad.one", c[2]) end, "Lust: template bad.one, ")
	local where = string.format("Lust: template bad.one, line %d, column %d, at %q: ", c[3], c[4], c[5])
	assert(err:find(where, 1, true), "expected " .. where .. " in " .. err)
	assert(err:find(c[6], 1, true), "expected " .. c[6] .. " in " .. err)
	eq(L.templates["bad.one"], nil, "nothing stored")
end)

case("compiled tags know their line, column and source", function()
	local t = compile("a $x b\n\t@if(c)<{{\n}}>else<d>\n$<y> z")
	local seen = {}
	for _, pair in ipairs(t) do
		local o = pair.oplist
		if o then seen[#seen + 1] = o.line .. ":" .. o.column .. " " .. o.source end
	end
	eq(table.concat(seen, " | "), "1:3 $x | 2:2 @if(c)<{{ | 4:1 $<y>", "tag positions")
end)

case("register and marker names share one counter", function()
	local ops = compile("@if(x)<(a)>")[1].oplist
	local marker, register
	for _, op in ipairs(ops) do
		if op.op == "branch" then marker = tonumber(op[1]:match("^marker(%d+)$")) end
		if op.op == "store" then register = tonumber(op[1]:match("^eval(%d+)$")) end
	end
	assert(marker and register, "names have the form marker<n> and eval<n>")
	assert(marker ~= register, "one counter never gives a number twice")
	local again = compile("@if(x)<(a)>")[1].oplist
	for _, op in ipairs(again) do
		if op.op == "branch" then
			assert(tonumber(op[1]:match("%d+")) > marker, "the counter is never reset")
		end
	end
end)

case("every op is lower case and the op list has its methods", function()
	local list = compile("@if(a and ?T)<{{x}}>")[1].oplist
	for _, op in ipairs(list) do
		eq(op.op, op.op:lower(), "op name")
	end
	local n = list:len()
	eq(n, #list, "len")
	list:append(list[1])
	eq(list:len(), n + 1, "append")
end)

case("a template that starts with an unreadable tag fails to define", function()
	h.raises(function() L:define("bad", "$5") end, "bad")
	h.raises(function() L:define("empty", "") end, "empty")
	eq(L.templates.bad, nil, "nothing stored")
end)

-- Definitions refused before any reading, each message naming the template.
h.cases("refused definition", {
	{ "a number", 42, "Lust: template u must be text (a string), not 42, a number" },
	{ "a table", { "x" }, "Lust: template u must be text (a string), not table" },
	{ "nil", nil, "Lust: template u must be text (a string), not nil, a nil" },
	{ "nesting past the reader's limit", ("@{{"):rep(100000),
		"Lust: template u nests its tags and inline templates too deeply to be read (too many pending calls/choices)" },
}, function(c)
	local err = h.raises(function() L:define("u", c[2]) end, c[3])
	assert(not err:find("codepeg2", 1, true), "no chunk of the toolkit named: " .. err)
	eq(L.templates.u, nil, "nothing stored")
end)

case("the specification and handlers drive a lexer and parser of their own", function()
	local spec = require "Lust.specification"
	local handlers = require "Lust.handlers"
	eq(type(spec), "string", "specification text")
	eq(type(handlers.TEXT), "function", "TEXT handler")
	local lexer = require "codepeg2.Lexer" { specification = spec, root = "translation_unit" }
	local parser = require "codepeg2.Parser" { specification = spec, root = "translation_unit",
		handlers = handlers }
	local tokens = lexer:match("a $b.c @if(d)<e>")
	local names = {}
	for i, tok in ipairs(tokens) do names[i] = tok.token end
	eq(table.concat(names, " "),
		"TEXT DOLLAR IDENTIFIER DOT IDENTIFIER TEXT AT IF LEFT_PAREN IDENTIFIER RIGHT_PAREN LEFT_ANGLE IDENTIFIER RIGHT_ANGLE",
		"tokens")
	local tree = parser:match(tokens)
	eq(tree.op, "translation_unit", "tree")
	eq(#tree, 2, "pairs")
	eq(h.format_oplist(tree[2].oplist),
		"identifier(d) branch(marker1) identifier(e) marker(marker1)", "second tag")
	eq(lexer:match(""), nil, "no tokens for empty text")
	eq(lexer:match("$$"), nil, "no tokens for an unreadable start")
end)

h.finish()
