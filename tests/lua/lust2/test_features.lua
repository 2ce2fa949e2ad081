-- The opt-in template features, with the same syntax in Lust and lust2: the
-- raw tag $!x (a value unescaped while escaping is on), comments @* ... *@
-- that render nothing, and trim_lines, under which a tag standing alone on
-- its line that writes nothing leaves no line behind. Each case runs in
-- both engines, and the defaults are unchanged without the options.
local H = require "tests.lua.lust2.helpers"
local Lust = require "Lust"
local lust2 = require "lust2"
-- the harness's own table of cases (the lust2 helpers' one renders sets)
local cases = require("tests.lua.harness").cases

local function with_lust(text, model, escape, trim)
	local l = Lust { escape = escape and Lust.html_escape or nil, trim_lines = trim }
	l:define("t", text)
	return l:generate("t", model)
end

local function with_lust2(text, model, escape, trim)
	local set = lust2(text)
	if escape then set:escape(lust2.html_escape) end
	if trim then set:trim_lines(true) end
	return set:gen(model)
end

-- { label, template, model, options, the text both engines render }
cases("features in both engines", {
	{ "raw tag while escaping", "<p>$x|$!x|$!<x></p>", { x = "<b>" }, { escape = true }, "<p>&lt;b&gt;|<b>|<b></p>" },
	{ "raw tag without escaping", "$x|$!x", { x = "<b>" }, {}, "<b>|<b>" },
	{ "raw tag of a path", "$!p.q", { p = { q = "&" } }, { escape = true }, "&" },
	{ "a comment renders nothing", "a@* note: $x @y *@b", { x = 1 }, {}, "ab" },
	{ "a comment over lines", "a@* one\ntwo *@b", {}, {}, "ab" },
	{ "a comment in an inline template", "@{{x@* c *@y}}", { v = 1 }, {}, "xy" },
	{ "a standalone comment line goes", "A\n@* c *@\nB", {}, { trim = true }, "A\nB" },
	{ "an indented standalone comment goes", "A\n  @* c *@\nB", {}, { trim = true }, "A\nB" },
	{ "a standalone tag that writes nothing goes", "A\n  @if(x)<{{y}}>\nB", {}, { trim = true }, "A\nB" },
	{ "a standalone tag that writes stays", "A\n@if(x)<{{y}}>\nB", { x = 1 }, { trim = true }, "A\ny\nB" },
	{ "at the start of the text", "@* c *@\nB", {}, { trim = true }, "B" },
	{ "two standalone lines in a row", "A\n  @* c *@\n  @* d *@\nB", {}, { trim = true }, "A\nB" },
	{ "a tag not alone on its line stays", "A.@if(x)<{{y}}>\nB", {}, { trim = true }, "A.\nB" },
	{ "text after the tag on its line", "A\n@if(x)<{{y}}> z\nB", {}, { trim = true }, "A\n z\nB" },
	{ "a value that writes nothing", "A\n$x\nB", {}, { trim = true }, "A\nB" },
	{ "a line end kept without the option", "A\n@* c *@\nB", {}, {}, "A\n\nB" },
}, function(c)
	local o = c[4]
	for engine, render in pairs { Lust = with_lust, lust2 = with_lust2 } do
		local ok, text = pcall(render, c[2], c[3], o.escape, o.trim)
		H.eq(ok and text or ("error: " .. tostring(text)), c[5], engine)
	end
end)

cases("an unclosed comment", {
	{ "Lust", function() return with_lust("a @* open", {}) end, 'Lust: template t, line 1, column 3, at "@* open": a comment opened here is not closed by *@' },
	{ "lust2", function() return with_lust2("a\n @* open", {}) end, 'lust2: template 1, line 2, column 2, at "@* open": a comment opened here is not closed by *@' },
}, function(c)
	H.raises(c[2], c[3])
end)

do
	-- lust2 keeps the indentation of a standalone line that writes, and a
	-- line of a mapped list in a trimming set
	local set = lust2{ "<ul>\n  @map{xs, _='\n'}:item\n</ul>", item = "<li>$v</li>" }
	set:trim_lines(true)
	H.eq(set:gen{ xs = { { v = 1 }, { v = 2 } } }, "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>", "lust2: a standalone loop that writes")
	H.eq(set:gen{ xs = {} }, "<ul>\n</ul>", "lust2: a standalone loop that writes nothing")
	set:trim_lines(false)
	H.eq(set:gen{ xs = {} }, "<ul>\n  \n</ul>", "lust2: the line stays when the option is off")
	-- trimming in a nested indentation
	local nested = lust2{ "A\n  @{{x\n    @if(n)<{{N}}>\ny}}\nB" }
	nested:trim_lines(true)
	H.eq(nested:gen{}, "A\n  x\n  y\nB", "lust2: a standalone line inside an indented inline template")
	H.eq(nested:gen{ n = 1 }, "A\n  x\n      N\n  y\nB", "lust2: and one that writes")
	-- the text that takes the place of a trimmed line is indented once, also
	-- when a value after it holds line feeds of its own
	local after = lust2{ "<div>\n  @if(x)<{{first\n$empty\nsecond\nthird $v}}>\n</div>" }
	after:trim_lines(true)
	H.eq(after:gen{ x = 1, empty = "", v = "p\nq" }, "<div>\n  first\n  second\n  third p\n  q\n</div>",
		"lust2: lines after a trimmed one, then a value of two lines")
	H.eq(after:gen{ x = 1, empty = "", v = "pq" }, "<div>\n  first\n  second\n  third pq\n</div>",
		"lust2: lines after a trimmed one, then a value of one line")
	local l = Lust():trim_lines(true)
	H.eq(l:trim_lines(false), l, "Lust: trim_lines returns the instance")
end

H.finish()
