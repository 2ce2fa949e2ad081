-- Lust engine: construction, define/generate/register/reset/within, and the
-- errors it raises.

local Lust = require "Lust"
local h = require "tests.lua.lust.helpers"
local case, eq, raises = h.case, h.eq, h.raises

local L = Lust()

local stacks = { "results", "env_stack", "oplist_stack", "counter_stack",
	"template_stack", "template_identifier_stack" }

-- The depths of the machine's stacks, as text.
local function depths(e)
	local d = {}
	for i, f in ipairs(stacks) do d[i] = f .. "=" .. #e[f] end
	return table.concat(d, " ")
end

-- Whether some eval register of e holds v.
local function register_holds(e, v)
	for _, r in pairs(e.registers) do
		if r == v then return true end
	end
	return false
end

local function fresh()
	L.templates, L.callbacks, L.start_events, L.end_events = {}, {}, {}, {}
	L.implicit_map = true
	L:reset()
	return L
end

case("construction turns the init table into the instance", function()
	local init = { implicit_map = false, templates = { stale = true }, extra = "kept" }
	local e = Lust(init)
	assert(e == init, "same table")
	assert(getmetatable(e) == Lust, "metatable is the class")
	eq(e.implicit_map, true, "implicit_map set afresh")
	eq(e.templates.stale, nil, "templates set afresh")
	eq(e.extra, "kept", "other fields stay")
	for _, f in ipairs { "results", "registers", "env_stack", "oplist_stack", "counter_stack",
		"template_stack", "template_identifier_stack", "callbacks", "start_events",
		"end_events" } do
		eq(type(e[f]), "table", f)
		eq(next(e[f]), nil, f .. " empty")
	end
	assert(e.lexer and e.parser, "lexer and parser")
	eq(e.dummy.op, "translation_unit", "dummy is a parsed template")
	eq(getmetatable(Lust()), Lust, "a call without an init table works too")
end)

case("every operation is a method of the instance", function()
	local e = Lust()
	for _, name in ipairs { "stringvalue", "identifier", "numeric", "template_identifier",
		"root_template_identifier", "template", "create_op", "push", "pop", "index",
		"recall", "store", "create_list", "create_dictionary", "append_list", "setfield",
		"proxy", "current_env", "call", "invoke", "template_test", "eq", "neq", "gt",
		"gte", "lt", "lte", "and", "or", "not", "branch", "jump", "marker" } do
		eq(type(e[name]), "function", name)
	end
end)

case("operations run one by one on the stacks", function()
	local e = fresh()
	e.env_stack[1] = { env = { a = "A", xs = { "x1", "x2" } }, inherit = true }
	e.template_identifier_stack[1] = ""
	e:stringvalue { "s" }
	e:identifier { "a" }
	eq(e.results[2], "A", "identifier")
	e:index {}
	eq(#e.results, 1, "index removes the value below the top")
	eq(e.results[1], "A", "top kept")
	e:identifier { "missing" }
	eq(e.results[2], Lust.NIL, "nil is held as NIL")
	eq(tostring(Lust.NIL), "<nil>", "NIL as text")
	e:store { "r" }
	eq(e.registers.r, nil, "store turns NIL back into nil")
	e:identifier { "xs" }
	e:push {}
	e:numeric { "2" }
	eq(e.results[#e.results], "x2", "numeric looks up a number")
	e:pop {}
	eq(#e.env_stack, 1, "pop")
	e:create_list {}
	e:stringvalue { "v" }
	e:append_list {}
	e:stringvalue { "w" }
	e:setfield { "k" }
	local t = e.results[#e.results]
	eq(t[1] .. t.k, "vw", "append_list and setfield")
	e:proxy {}
	assert(e.results[#e.results] ~= t and e.results[#e.results].k == "w", "proxy copies")
	e:stringvalue { "plain" }
	e:proxy {}
	eq(e.results[#e.results][1], "plain", "proxy wraps a non-table")
	e:stringvalue { "3" }
	e:stringvalue { "10" }
	e:lt {}
	eq(e.results[#e.results], true, "lt compares numbers")
	e:template_identifier { "a" }
	e:template_identifier { "b" }
	eq(e.template_identifier_stack[1], "a.b", "names are extended with dots")
	e:root_template_identifier {}
	e:template_identifier { "c" }
	eq(e.template_identifier_stack[1], "#c", "after the root mark")
	e:create_op { { op = "template_identifier" } }
	eq(e.template_identifier_stack[1], "#c.true", "create_op feeds the popped value to the held op")
	e:reset()
end)

case("define stores, replaces and names templates", function()
	local e = fresh()
	e:define("page.header", "one")
	eq(e.templates["page.header"].name, "page.header", "name field")
	eq(e:generate("page.header", {}), "one", "first")
	e:define("page.header", "two")
	eq(e:generate("page.header", {}), "two", "replaced")
end)

case("define with escape turns backslash n into a line feed", function()
	local e = fresh()
	e:define("esc", [[a\nb]], true)
	eq(e:generate("esc", {}), "a\nb", "escaped")
	e:define("raw", [[a\nb]])
	eq(e:generate("raw", {}), [[a\nb]], "not escaped")
	e:define("ind", "x\\n\t$v", true)
	eq(e:generate("ind", { v = "1\n2" }), "x\n\t1\n\t2", "escape before indentation")
end)

case("generate of an unknown template", function()
	raises(function() fresh():generate("nope", {}) end,
		"generate: unable to find template nope")
end)

case("environment callback changes what the template sees, not the model", function()
	local e = fresh()
	e:define("main", "[$name|$extra]@p:inner[$name]")
	e:define("inner", "($name)")
	local seen
	e:register("inner", function(env)
		seen = env
		env.name = env.name:upper()
		return env
	end)
	e:register("main", function(env)
		return { name = "replaced", extra = "x", p = env.p }
	end)
	local model = { name = "orig", p = { name = "ann" } }
	eq(e:generate("main", model), "[replaced|x](ANN)[replaced]", "output")
	eq(model.name, "orig", "model name")
	eq(model.p.name, "ann", "element untouched: the callback got a copy")
	assert(seen ~= model.p, "callback got a copy")
	eq(model.extra, nil, "model gained nothing")
end)

case("callback that returns no table", function()
	local e = fresh()
	e:define("main", "x")
	e:register("main", function() end)
	raises(function() e:generate("main", {}) end, "callback function not returning env")
	e:register("main", function() return false end)
	raises(function() e:generate("main", {}) end, "callback function not returning env")
end)

case("start and end events, and within", function()
	local e = fresh()
	e:define("outer", "@p:inner")
	e:define("inner", "$v")
	local log = {}
	e:register("outer", function(env) log[#log + 1] = "start outer " .. tostring(env.tag) end, "start")
	e:register("inner", function(env)
		log[#log + 1] = "start inner " .. env.v .. " within outer " .. tostring(e:within("outer"))
	end, "start")
	e:register("inner", function(...)
		log[#log + 1] = "end inner " .. select("#", ...)
	end, "end")
	e:register("outer", function() log[#log + 1] = "end outer" end, "end")
	eq(e:generate("outer", { tag = "T", p = { v = "V" } }), "V", "output")
	eq(table.concat(log, "; "),
		"start outer T; start inner V within outer true; end inner 0; end outer", "events")
	eq(e:within("outer"), false, "not within after generate")
end)

case("register with another event", function()
	raises(function() fresh():register("x", print, "middle") end,
		"middle is not a valid callback event")
end)

case("a failed generate leaves the stacks as it found them; registers stay", function()
	local e = fresh()
	e:define("main", "$(k)@p:missing")
	local before = depths(e)
	raises(function() e:generate("main", { k = "v", v = 1, p = { a = 1 } }) end,
		"unable to find template missing")
	eq(depths(e), before, "stacks")
	assert(register_holds(e, "v"), "the eval register kept its value")
end)

case("reset clears leftovers of a failed run outside generate", function()
	local e = fresh()
	e:define("main", "$(k)@p:missing")
	e.env_stack[1] = { env = { k = "v", v = 1, p = { a = 1 } }, inherit = true }
	raises(function() e:execute(e.templates.main) end, "unable to find template missing")
	assert(#e.env_stack > 1 or #e.template_stack > 0, "the failed run left entries")
	e:reset()
	for _, f in ipairs { "env_stack", "oplist_stack", "counter_stack", "template_stack",
		"template_identifier_stack" } do
		eq(#e[f], 0, f)
	end
	assert(register_holds(e, "v"), "the eval register kept its value")
end)

case("implicit_map off applies a list once", function()
	local e = fresh()
	e:define("main", "@xs:t")
	e:define("t", "[$v]@length{.}:{{}}")
	local model = { xs = { { v = "a" }, { v = "b" } } }
	eq(e:generate("main", model), "[a]0[b]0", "mapped")
	e.implicit_map = false
	eq(e:generate("main", model), "[]2", "applied once")
end)

case("template object reached through an eval", function()
	local e = fresh()
	e:define("held", "H$v")
	e:define("main", "@(t) @x:(t) @if(?(t))<yes>")
	eq(e:generate("main", { t = e.templates.held, v = 1, x = { v = 2 }, yes = "Y" }),
		"H1 H2 Y", "output")
end)

case("list method functions as values", function()
	local e = fresh()
	e:define("main", "@if(x)<length{xs}>|@if(x)<first{xs}>|")
	eq(e:generate("main", { x = 1, xs = { { v = 1 }, { v = 2 } } }), "2|dummy template|",
		"resolved with the placeholder template")
end)

-- Errors that name what went wrong.
local errors = {
	{ "missing template", { main = "@nope" }, { v = 1 },
		"invoke op: unable to find template nope in scope main" },
	{ "missing template in a dotted scope", { ["a.b"] = "@c.d" }, { v = 1 },
		"invoke op: unable to find template c.d in scope a.b", "a.b" },
	{ "missing absolute template", { main = "@#zz" }, { v = 1 },
		"invoke op: unable to find template #zz in scope main" },
	{ "invoke on a string", { main = "@s:t", t = "x" }, { s = "abc" },
		"t: environment for invoke is abc of type string" },
	{ "invoke on nothing", { main = "@s:t", t = "x" }, {},
		"t: environment for invoke is nil of type nil" },
	{ "iter without a number", { main = '@iter{"x"}:{{.}}' }, {},
		"argument to iter must be a number" },
	{ "unknown list method", { main = "@sort{xs}:{{x}}" }, { xs = { 1 } }, "sort" },
	{ "mapping over a non-table element", { main = "@xs:{{x}}" }, { xs = { "a" } }, "table" },
	{ "table as a tag value", { main = "[$p]" }, { p = {} }, "table" },
	{ "field of a missing value", { main = "$p.q" }, {}, "nil" },
	{ "not a template", { main = "@x:$v" }, { x = { a = 1 }, v = "str" }, "not a template" },
}

h.cases("error", errors, function(c)
	local e = fresh()
	for name, code in pairs(c[2]) do e:define(name, code) end
	local ok, err = h.capture_print(function() e:generate(c[5] or "main", c[3]) end)
	eq(ok, false, "raised")
	if not tostring(err):find(c[4], 1, true) then
		error("expected " .. h.show(c[4]) .. " in " .. h.show(tostring(err)))
	end
end)

-- Errors while generating print nothing: the message names the templates.
case("invoke errors print nothing and name the template", function()
	local e = fresh()
	e:define("main", "@p:middle")
	e:define("middle", "@s:leaf")
	e:define("leaf", "x")
	local ok, err, lines = h.capture_print(function()
		e:generate("main", { p = { s = 5 } })
	end)
	eq(ok, false, "raised")
	eq(err, "Lust: generating main: template middle, line 1, column 1, tag \"@s:leaf\": "
		.. "leaf: environment for invoke is 5 of type number: a template applies to a "
		.. "table, a list of tables or a list method", "message")
	eq(#lines, 0, "nothing printed")
end)

case("lookup in a nil environment prints nothing", function()
	local e = fresh()
	e:define("main", "@p:inner")
	e:define("inner", "$q.r")
	local ok, err, lines = h.capture_print(function() e:generate("main", { p = { a = 1 } }) end)
	eq(ok, false, "raised")
	assert(tostring(err):find("template inner, line 1, column 1, tag \"$q.r\": cannot read field r", 1, true), err)
	eq(#lines, 0, "nothing printed")
end)

-- After any failing generate, unrelated renders work as on a fresh instance.
local poisons = {
	{ "index of a missing value", "$p.q", {} },
	{ "missing template deep down", "@p:{{@q:{{@nope}}}}", { p = { q = { v = 1 } } } },
	{ "callback error", "@p:cb", { p = { v = 1 } } },
	{ "table as a value inside a map", "@xs:{{[$t]}}", { xs = { { t = {} } } } },
	{ "error in an escape function", "$v", { v = "x" }, function() error("boom") end },
}

h.cases("no poisoning after", poisons, function(c)
	local e = fresh()
	e:escape(c[4])
	e:define("bad", c[2])
	e:define("cb", "$v")
	e:register("cb", function() error("callback failed") end)
	e:define("ok", "[$missing|$v]@items:{{<$name>}}")
	local before = depths(e)
	local ok = h.capture_print(function() e:generate("bad", c[3]) end)
	eq(ok, false, "the bad template fails")
	e:escape(nil)
	eq(depths(e), before, "stacks after the failure")
	eq(e:generate("ok", { v = 1, items = { { name = "a" }, { name = "b" } } }),
		"[|1]<a><b>", "a later render")
	eq(e:within("bad"), false, "not within the failed template")
end)

case("a generate nested in a callback restores its own stacks", function()
	local e = fresh()
	e:define("outer", "<@p:inner>")
	e:define("inner", "$v")
	e:define("broken", "$x.y")
	local inner_err
	e:register("inner", function(env)
		local ok, err = pcall(e.generate, e, "broken", {})
		inner_err = err
		env.v = ok and "?" or "caught"
		return env
	end)
	local ok, _ = h.capture_print(function()
		eq(e:generate("outer", { p = { v = 1 } }), "<caught>", "outer goes on")
	end)
	eq(ok, true, "outer succeeded")
	assert(inner_err:find("^Lust: generating broken: template broken"), inner_err)
end)

-- Messages name the template generated, the template and tag being run,
-- and what is wrong in template terms.
local messages = {
	{ "map without a template", { main = "@map{xs}" }, { xs = { { a = 1 } } },
		"Lust: generating main: template main, line 1, column 1, tag \"@map{xs}\": "
		.. "map needs a template to apply (@map{...}:t)" },
	{ "first without a template", { main = "x\n  @first{xs}" }, { xs = { { a = 1 } } },
		"Lust: generating main: template main, line 2, column 3, tag \"@first{xs}\": "
		.. "first needs a template to apply (@first{...}:t)" },
	{ "inline template applied to a string", { main = "@s:{{$x}}" }, { s = "str" },
		"Lust: generating main: template main, line 1, column 1, tag \"@s:{{$x}}\": "
		.. "inline template {{$x}}: environment for invoke is str of type string" },
	{ "named template applied to a number, two levels down",
		{ main = "@p:row", row = "a\n  @s:leaf", leaf = "x" }, { p = { s = 5 } },
		"Lust: generating main: template row, line 2, column 3, tag \"@s:leaf\": "
		.. "leaf: environment for invoke is 5 of type number" },
	{ "field of a missing value", { main = "Hi $p.name" }, {},
		"Lust: generating main: template main, line 1, column 4, tag \"$p.name\": "
		.. "cannot read field name of a value that is nil" },
	{ "field of a string", { main = "$s.x" }, { s = "str" },
		"cannot read field x of a value that is str, a string" },
	{ "tag inside an inline template", { main = "@{{x $p.q}}" }, { v = 1 },
		"Lust: generating main: inline template {{x $p.q}} in template main, "
		.. "line 1, column 6, tag \"$p.q\": cannot read field q" },
	{ "positions inside an inline template count in the enclosing text",
		{ main = "a\n  @if(x)<{{\n    b $p.q}}>" }, { x = 1 },
		"inline template {{ b $p.q}} in template main, line 3, column 7, tag \"$p.q\": cannot read field q" },
	{ "nested inline templates", { main = "@{{ @{{$p.q}} }}" }, { v = 1 },
		'line 1, column 8, tag "$p.q"' },
	{ "a table as a value", { main = "[$p]" }, { p = {} },
		"Lust: generating main: template main, line 1, column 2, tag \"$p\": the tag yields a table" },
	{ "unknown list method", { main = "@sort{xs}:{{x}}" }, { xs = { 1 } },
		"sort is not a list method (the list methods are first, iter, last, length, map, rest, trunc)" },
	{ "list element not a table", { main = "@xs:{{x}}" }, { xs = { "a" } },
		"element 1 of the list is a, a string, not a table" },
	{ "template name not found", { main = "@p:rows" }, { p = { v = 1 } },
		"Lust: generating main: template main, line 1, column 1, tag \"@p:rows\": "
		.. "invoke op: unable to find template rows in scope main" },
	{ "callback returning nothing", { main = "x" }, { v = 1 },
		"Lust: generating main: template main: callback function not returning env: "
		.. "the callback of template main returned nil", function(e)
			e:register("main", function() end)
		end },
	{ "a callback's own error", { main = "@p:t", t = "x" }, { p = { v = 1 } },
		"Lust: generating main: template t: ", function(e)
			e:register("t", function() error("no way", 0) end)
		end, "no way" },
	{ "unreadable inline template", { main = "@{{$1}}" }, { v = 1 },
		"Lust: generating main: template main, line 1, column 1, tag \"@{{$1}}\": "
		.. "template {{$1}} in main, line 1, column 4, at \"$1\": no tag begins there" },
	{ "not a template in a variable", { main = "@x:$v" }, { x = { a = 1 }, v = "str" },
		'the value to apply is "str", a string, which is not a template' },
	{ "iter without a number", { main = '@iter{"x"}:{{.}}' }, {},
		"argument to iter must be a number, not x" },
	{ "no model", { main = "a $x" }, nil,
		"Lust: generating main: template main, line 1, column 3, tag \"$x\": "
		.. "cannot look up x: the model given to generate is nil, not a table" },
}

h.cases("message", messages, function(c)
	local e = fresh()
	for name, code in pairs(c[2]) do e:define(name, code) end
	if c[5] then c[5](e) end
	local ok, err = h.capture_print(function() e:generate("main", c[3]) end)
	eq(ok, false, "raised")
	for _, needle in ipairs { c[4], c[6] } do
		if not tostring(err):find(needle, 1, true) then
			error("expected " .. h.show(needle) .. " in " .. h.show(tostring(err)))
		end
	end
end)

case("templates with no token list name the template", function()
	local e = fresh()
	raises(function() e:define("blank", "") end, "blank")
	raises(function() e:define("digits", "$1") end, "digits")
	e:define("main", "@{{$1}}")
	raises(function() e:generate("main", { v = 1 }) end, "template {{$1}} in main")
end)

h.finish()
