-- Lust escaping: the escape function of an instance applies to the values
-- that tags insert, never to template text, string literals or the output
-- of applied templates; Lust.html_escape is the ready HTML escaper.

local Lust = require "Lust"
local h = require "tests.lua.lust.helpers"
local case, eq, raises = h.case, h.eq, h.raises

local function render(e, templates, model)
	if type(templates) == "string" then templates = { main = templates } end
	for name, code in pairs(templates) do e:define(name, code) end
	return e:generate("main", model)
end

case("html_escape escapes & < > \" ' and nothing else", function()
	local cases = {
		{ "plain text 123", "plain text 123" },
		{ "a & b", "a &amp; b" },
		{ "<b>", "&lt;b&gt;" },
		{ [[say "hi"]], "say &quot;hi&quot;" },
		{ "it's", "it&#39;s" },
		{ "&amp;", "&amp;amp;" },
		{ "<a href='x?a=1&b=2'>", "&lt;a href=&#39;x?a=1&amp;b=2&#39;&gt;" },
		{ "", "" },
		{ 42, "42" },
	}
	for _, c in ipairs(cases) do
		local out, extra = Lust.html_escape(c[1])
		eq(out, c[2], tostring(c[1]))
		eq(extra, nil, "one result")
	end
end)

-- A marking escaper shows which values pass through it.
local function mark(s) return "[" .. s .. "]" end

local which = {
	{ "a variable", "$x", { x = "X" }, "[X]" },
	{ "a number", "n=$n", { n = 42 }, "n=[42]" },
	{ "a field", "$p.name", { p = { name = "N" } }, "[N]" },
	{ "a variable named by an eval", "$(k)", { k = "v", v = "V" }, "[V]" },
	{ "a missing value calls nothing", "<$x>", {}, "<>" },
	{ "a string literal is template text", '$"<lit>"', {}, "<lit>" },
	{ "the literal at and dollar", 'a$"@"b $"$"5', {}, "a@b $5" },
	{ "template text", "<p>&</p>", {}, "<p>&</p>" },
	{ "an applied template's output", { main = "<@t>", t = "T$x" }, { x = "X" }, "<T[X]>" },
	{ "an inline template's output", "@{{($x)}}", { x = "X" }, "([X])" },
	{ "a mapped list", '@xs:{{$v}}', { xs = { { v = 1 }, { v = 2 }, _separator = "," } }, "[1],[2]" },
	{ "a list method", '@map{xs, _separator=","}:{{$v}}', { xs = { { v = 1 }, { v = 2 } } }, "[1],[2]" },
	{ "a value chosen by if", "@if(c)<x>else<y>", { c = 1, x = "X", y = "Y" }, "[X]" },
	{ "a value chosen by else", "@if(c)<x>else<y>", { x = "X", y = "Y" }, "[Y]" },
	{ "a literal chosen by if", '@if(c)<"<b>">', { c = 1 }, "<b>" },
	{ "a template chosen by if", "@if(c)<{{<$x>}}>", { c = 1, x = "X" }, "<[X]>" },
	{ "an eval body holding a value", "@if(c)<(x)>", { c = 1, x = "X" }, "[X]" },
	{ "an eval body holding a template's output", { main = "@if(c)<(p:t)>", t = "<$x>" },
		{ c = 1, p = { x = "X" } }, "<[X]>" },
	{ "a length chosen by if", "@if(c)<length{xs}>", { c = 1, xs = { {}, {} } }, "[2]" },
	{ "before the indentation", "a\n\t$v", { v = "1\n2" }, "a\n\t[1\n\t2]" },
}

h.cases("escaped or not", which, function(c)
	eq(render(Lust():escape(mark), c[2], c[3]), c[4], c[1])
end)

-- The report of the HTML case: template text is markup, model values are
-- user data that may hold markup of their own.
local report = {
	main = [[<html><head><title>$title</title></head>
<body>
<h1>$title</h1>
<table>
	@rows:row
</table>
@if(note)<{{<p class="note">$note</p>
}}><p>Contact: team$"@"example.org</p>
</body></html>]],
	row = [[<tr><td>$name</td><td>$(column)</td><td>@if(ok)<{{<b>ok</b>}}>else<status></td></tr>]],
}

local model = {
	title = "Q3 <draft>",
	column = "owner",
	note = [[Tom & Jerry's "notes"]],
	rows = {
		{ name = "<script>alert('x')</script>", owner = "ann", ok = true },
		{ name = "plain", owner = "bob & co", status = [[<i>"late"</i>]] },
		_separator = "\n",
	},
}

local escaped_report = [[<html><head><title>Q3 &lt;draft&gt;</title></head>
<body>
<h1>Q3 &lt;draft&gt;</h1>
<table>
	<tr><td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td><td>ann</td><td><b>ok</b></td></tr>
	<tr><td>plain</td><td>bob &amp; co</td><td>&lt;i&gt;&quot;late&quot;&lt;/i&gt;</td></tr>
</table>
<p class="note">Tom &amp; Jerry&#39;s &quot;notes&quot;</p>
<p>Contact: team@example.org</p>
</body></html>]]

local raw_report = [[<html><head><title>Q3 <draft></title></head>
<body>
<h1>Q3 <draft></h1>
<table>
	<tr><td><script>alert('x')</script></td><td>ann</td><td><b>ok</b></td></tr>
	<tr><td>plain</td><td>bob & co</td><td><i>"late"</i></td></tr>
</table>
<p class="note">Tom & Jerry's "notes"</p>
<p>Contact: team@example.org</p>
</body></html>]]

case("HTML report with the HTML escaper set by the method", function()
	eq(render(Lust():escape(Lust.html_escape), report, model), escaped_report, "report")
end)

case("HTML report with the HTML escaper given at construction", function()
	local e = Lust { escape = Lust.html_escape }
	eq(type(e.escape), "function", "the method stays reachable")
	eq(e.escape, Lust.escape, "the option is not left as a field")
	eq(render(e, report, model), escaped_report, "report")
end)

case("without an escape function the output is unchanged", function()
	eq(render(Lust(), report, model), raw_report, "never set")
	local e = Lust():escape(Lust.html_escape)
	e:escape(nil)
	eq(render(e, report, model), raw_report, "turned off")
end)

case("escaping belongs to the instance", function()
	local a = Lust():escape(mark)
	local b = Lust()
	eq(render(a, "$x", { x = 1 }), "[1]", "set here")
	eq(render(b, "$x", { x = 1 }), "1", "not there")
end)

case("escape checks its argument and the function's results", function()
	raises(function() Lust():escape("html") end,
		"Lust: escape takes a function, or nil to turn escaping off, not html")
	raises(function() Lust { escape = true } end, "escape takes a function")
	local e = Lust():escape(function() return nil end)
	raises(function() render(e, "a $x", { x = "X" }) end,
		'Lust: generating main: template main, line 1, column 3, tag \"$x\": the escape '
		.. 'function returned nil, a nil, for "X": it must return a string')
end)

h.finish()
