-- Escaping of inserted values: opt-in per set, applied to what "$" inserts,
-- never to template text or to the output of applied templates.
local lust2 = require "lust2"
local H = require "tests.lua.lust2.helpers"

local esc = lust2.html_escape

H.eq(esc([[a & b < c > d "e" 'f']]), "a &amp; b &lt; c &gt; d &quot;e&quot; &#39;f&#39;", "html_escape")
H.eq(esc(1.5), "1.5", "html_escape of a number")
H.eq(esc("plain"), "plain", "html_escape of plain text")
H.eq(esc("&amp;"), "&amp;amp;", "html_escape of an entity escapes the ampersand")

-- the HTML report: a table of rows whose cells come from the model
local report = {
    [[<h1 class="t">$title</h1>
<table>
  @map{rows, _=nl}:row
</table>
<p>@if(note)<{{$note}}>else<{{none}}></p>]],
    row = [[<tr><td>$name</td><td>$#tags</td><td>@tags</td><td>$a.b</td></tr>]],
    tags = [[@map{tags, _=", "}:{{<i>$i1 $text</i>}}]],
}
local model = {
    title = "Q&A <draft>",
    nl = "\n",
    rows = {
        { name = "<script>alert('x')</script>", tags = { { text = "a&b" }, { text = '"q"' } }, a = { b = "x>y" } },
        { name = "plain", tags = {} },
    },
    note = "5 < 6",
}

local escaped_page = [[<h1 class="t">Q&amp;A &lt;draft&gt;</h1>
<table>
  <tr><td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td><td>2</td><td><i>1 a&amp;b</i>, <i>2 &quot;q&quot;</i></td><td>x&gt;y</td></tr>
  <tr><td>plain</td><td>0</td><td></td><td></td></tr>
</table>
<p>5 &lt; 6</p>]]
local raw_page = [[<h1 class="t">Q&A <draft></h1>
<table>
  <tr><td><script>alert('x')</script></td><td>2</td><td><i>1 a&b</i>, <i>2 "q"</i></td><td>x>y</td></tr>
  <tr><td>plain</td><td>0</td><td></td><td></td></tr>
</table>
<p>5 < 6</p>]]

do
    local set = lust2(report)
    H.eq(set:gen(model), raw_page, "report without escaping")
    local code = set.code
    set:escape(esc)
    H.eq(set:gen(model), escaped_page, "report escaped")
    H.ok(set.code ~= code and set.code:find("gen._escape", 1, true) ~= nil, "escaping compiles the escape in")
    set:escape(nil)
    H.eq(set:gen(model), raw_page, "escaping turned off")
    H.eq(set.code, code, "turned off, the code is as before")

    -- another set is not affected
    local other = lust2(report)
    set:escape(esc)
    H.eq(other:gen(model), raw_page, "escaping is per set")
    H.eq(set:gen(model), escaped_page, "escaped set")
end

-- what the escape function sees and what it does not
local seen
local function mark(s)
    seen[#seen + 1] = s
    return "[" .. s .. "]"
end

local cases = {
    { "name", "a $x b", { x = "X" }, "a [X] b", { "X" } },
    { "angle form and length", "$<x>-$#xs", { x = 1, xs = { 1, 2 } }, "[1]-[2]", { "1", "2" } },
    { "absent values are not passed", "($x)($a.b)", {}, "()()", {} },
    { "false reads as absent", "($x)", { x = false }, "()", {} },
    { "multi-step path", "$a.b", { a = { b = true } }, "[true]", { "true" } },
    { "current environment", "@v:{{$.}}", { v = "s" }, "[s]", { "s" } },
    { "template text is not passed", "<b>&</b>", {}, "<b>&</b>", {} },
    { "applied template output is not passed again", { "<@t>", t = "($x)" }, { x = "1" }, "<([1])>", { "1" } },
    { "inline and loop bodies", '@iter{"2", _=","}:{{$i1}}', {}, "[1],[2]", { "1", "2" } },
    { "mapped items read in place", "@map{xs}:{{$v}}", { xs = { { v = "a" }, { v = "b" } } }, "[a][b]", { "a", "b" } },
    { "literal separators are text", "@map{xs, _='<&>'}:{{$v}}", { xs = { { v = 1 }, { v = 2 } } }, "[1]<&>[2]", { "1", "2" } },
    { "conditions test the raw value", "@if(x == 'a<')<{{yes}}>", { x = "a<" }, "yes", {} },
    { "indented values", "x\n  $v", { v = "a\nb" }, "x\n  [a\n  b]", { "a\nb" } },
    { "a value built by a template is a value", { "@{a=x:u}:t", t = "$a", u = "<$v>" }, { x = { v = 1 } },
        "[<[1]>]", { "1", "<[1]>" } },
}

for _, c in ipairs(cases) do
    seen = {}
    local set = lust2(c[2])
    set:escape(mark)
    local lines, ok, res = H.capture(set.gen, set, c[3])
    H.eq(ok and res or tostring(res), c[4], "escape: " .. c[1])
    H.eq(table.concat(seen, "|"), table.concat(c[5], "|"), "escape: " .. c[1] .. ": values passed")
end

H.raises(function() return lust2("x").escape(lust2("x"), "f") end, "escape function must be a function or nil", "escape must be a function")

H.finish()
