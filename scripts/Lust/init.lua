-- Lust: a text template engine.  Templates are compiled into op lists, one
-- per tag, which a small stack machine runs against a data model.
--
--   local lust = require "Lust" ()
--   lust:define("page", "<ul>\n\t@items:item\n</ul>")
--   lust:define("page.item", "<li>$name</li>")
--   lust:generate("page", { items = { { name = "a" }, { name = "b" }, _separator = "\n" } })
--   --> "<ul>\n\t<li>a</li>\n\t<li>b</li>\n</ul>"
--
-- `$x` inserts a value, `@t` applies template t to the current environment,
-- `@x:t` applies it to x (once per element when x is a list, joined with its
-- `_separator`), `@if(c)<a>else<b>` chooses a value, and `iter`, `map`,
-- `rest`, `trunc`, `first`, `last` and `length` work on lists.
--
-- Keywords (if, else, not, and, or) are whole words: `@if(note)` tests the
-- name note.  A literal "@" or "$" in text is written as the string tag
-- $"@" or $"$" (a backslash before them stays in the output, as it always
-- did).  A ">" right after a tag is text unless the tag opened with "<", as
-- in $<x>; `<$x>` gives "<1>" for x = 1.
--
-- Escaping is opt-in per instance: `lust:escape(f)` (or `Lust{escape = f}`)
-- passes every value that a tag inserts from the model ($x, $(e), a value
-- chosen by @if) through f before it is written; template text, string
-- literals and the output of applied templates are written as they are.
-- `lust:escape(nil)` turns it off.  `Lust.html_escape` escapes & < > " '
-- for HTML:
--
--   local page = require "Lust" { escape = require "Lust".html_escape }
--
-- Errors name the template: a template that cannot be read in full fails
-- to define, with the line, column and text where reading stopped; an error
-- while generating names the template generated, the template and tag
-- being run, and what is wrong.  `generate` leaves the instance's stacks as
-- it found them, whether it succeeds or fails.

local zel_errors = require "zel.errors"
local Lexer = require "codepeg2.Lexer"
local Parser = require "codepeg2.Parser"
local specification = require "Lust.specification"
local handlers = require "Lust.handlers"

local concat, remove = table.concat, table.remove
local format = string.format

local Lust = {}
Lust.__index = Lust

-- Stands for nil on the value stack.
local NIL = setmetatable({}, { __tostring = function() return "<nil>" end })
Lust.NIL = NIL

-------------------------------------------------------------------------------
-- Helpers

local function copy(t)
	local c = {}
	for k, v in pairs(t) do c[k] = v end
	return c
end

local function is_template(x)
	return type(x) == "table" and x.op == "translation_unit"
end

local function has_list_part(t)
	return t[1] ~= nil
end

-- Keeps the non-empty texts and joins them with the data's separator.
local function join(texts, data)
	local kept = {}
	for _, s in ipairs(texts) do
		if s ~= "" then kept[#kept + 1] = s end
	end
	return concat(kept, data._separator or "")
end

local function check_element(t, i)
	if type(t) ~= "table" then
		error(format("element %d of the list is %s, a %s, not a table: a template "
			.. "is applied to each element, so the elements must be tables",
			i, tostring(t), type(t)), 0)
	end
	return t
end

-- The positions of the line feeds of code, in order.
local function line_feeds(code)
	local lfs = {}
	for lf in code:gmatch("()\n") do lfs[#lfs + 1] = lf end
	return lfs
end

-- Line and column of position i of code, whose line feeds are lfs.
local function position(code, i, lfs)
	lfs = lfs or line_feeds(code)
	local lo, hi = 1, #lfs
	-- the number of line feeds before i
	while lo <= hi do
		local mid = math.floor((lo + hi) / 2)
		if lfs[mid] < i then lo = mid + 1 else hi = mid - 1 end
	end
	local before = lo - 1
	return before + 1, i - (lfs[before] or 0)
end

-- The text at position i, up to the end of its line, shortened.
local function excerpt(code, i, limit)
	local s = code:sub(i):match("^[^\n]*")
	limit = limit or 40
	if #s > limit then s = s:sub(1, limit) .. "..." end
	return s
end

-- How a template is named in messages.
local function label(template)
	if template.name ~= nil then return "template " .. tostring(template.name) end
	if template.code then
		-- its code on one line
		local code = template.code:gsub("%s+", " ")
		return "inline template {{" .. excerpt(code, 1) .. "}}"
	end
	return "a template"
end

-------------------------------------------------------------------------------
-- Construction

-- Where code starts in the text it belongs to: an inline template's code
-- starts inside its enclosing template.
local function origin(line, column)
	return { line = line or 1, column = column or 1 }
end

-- Line and column in the enclosing text of position i of code.
local function place(code, i, lfs, from)
	local line, column = position(code, i, lfs)
	if line == 1 then column = column + from.column - 1 end
	return line + from.line - 1, column
end

-- Gives each compiled tag of a parsed template its source text, line and
-- column, and each inline template in it the place where its code starts.
-- Texts and tags follow each other without gaps, so a tag ends where the
-- next pair begins.
local function locate_tags(tree, code, stop, from)
	local limit, lfs = stop, line_feeds(code)
	for k = #tree, 1, -1 do
		local pair, start = tree[k], nil
		local text = pair.text or ""
		local oplist = pair.oplist
		if oplist and oplist.start_idx then
			local s = oplist.start_idx
			oplist.source = excerpt(code:sub(s, limit - 1), 1)
			oplist.line, oplist.column = place(code, s, lfs, from)
			for _, op in ipairs(oplist) do
				if op.op == "template" and op.start_idx then
					op.line, op.column = place(code, op.start_idx, lfs, from)
				end
			end
			start = s - #(oplist.indent or "") - #text
		else
			start = limit - #text
		end
		limit = start
	end
end

-- Marks the tags that stand alone on their line: only spaces and tabs (the
-- indentation) before them since the line began, and the line end, or the
-- end of the text, right after them.
local function mark_standalone(tree)
	for k, pair in ipairs(tree) do
		local oplist = pair.oplist
		if oplist then
			local text = pair.text
			local before = (text == nil and k == 1) or (text == "" and k == 1)
				or (text ~= nil and text:sub(-1) == "\n")
			local next_pair = tree[k + 1]
			local after = next_pair == nil or (next_pair.text ~= nil and next_pair.text:find("^\r?\n") ~= nil)
			oplist.standalone = before and after or nil
		end
	end
end

-- Why reading stopped at position i, which holds an "@" or "$" (text
-- takes everything else).
local function unreadable(code, i)
	local c, rest = code:sub(i, i), code:sub(i + 1)
	if rest:match("^if%f[^%w_]") then
		return "an @if needs (condition)<value>, and an else after it <value>, "
			.. "each value closed by \">\""
	end
	if rest:match("^[%a_({%[<#.\"]") then
		return "the tag that begins there is incomplete or malformed"
	end
	return format("no tag begins there (write $%q for a literal %q)", c, c)
end

-- The message of a template that cannot be read: the template, the line and
-- column in its enclosing text, the text there, and why.
local function unreadable_at(name, code, i, from, why)
	local line, column = place(code, i, line_feeds(code), from)
	return format("Lust: template %s, line %d, column %d, at %q: %s", tostring(name),
		line, column, excerpt(code, i), why)
end

-- Runs the lexer over code. An inline template that is opened and never
-- closed stops it where the "{{" stands; a limit of the pattern machine
-- (a template nested too deeply) is put in template terms.
local function lex(self, code, name, from)
	local lexer = self.lexer
	lexer.erridx, lexer.errstart, lexer.errmsg = nil, nil, nil
	local ok, tokens = pcall(lexer.match, lexer, code)
	if ok then return tokens end
	if lexer.errmsg ~= nil and tokens == lexer.errmsg then
		error(unreadable_at(name, code, lexer.errstart or lexer.erridx, from, lexer.errmsg), 0)
	end
	zel_errors.pass_memory_error(tokens)
	local why = tostring(tokens):gsub('^%[string "[^"]*"%]:%d+: ', "")
	if why:find("too many pending calls/choices", 1, true) then
		error(format("Lust: template %s nests its tags and inline templates too deeply to "
			.. "be read (%s)", tostring(name), why), 0)
	end
	zel_errors.rethrow(tokens)
end

-- Parses code; `line` and `column` say where it starts in its enclosing
-- template, for an inline template.
local function parse(self, code, name, line, column)
	local from = origin(line, column)
	if type(code) ~= "string" then
		error(format("Lust: template %s must be text (a string), not %s, a %s",
			tostring(name), tostring(code), type(code)), 0)
	end
	if code == "" then
		error(format("Lust: template %s is empty", tostring(name)), 0)
	end
	local tokens = lex(self, code, name, from)
	local stop = tokens and tokens.stop or 1
	if stop <= #code then
		error(unreadable_at(name, code, stop, from, unreadable(code, stop)), 0)
	end
	local ok, tree = pcall(self.parser.match, self.parser, tokens)
	if not ok then
		zel_errors.pass_memory_error(tree)
	end
	if not ok or not tree then
		error(format("Lust: template %s cannot be read: %s", tostring(name),
			tostring(tree)), 0)
	end
	locate_tags(tree, code, stop, from)
	mark_standalone(tree)
	return tree
end

-- `tag_stack` holds, for each template being applied, the tag it runs;
-- `raw_values` marks the values on the value stack that are template text
-- (string literals and applied templates' output), which escaping leaves.
local function clear_stacks(self)
	self.env_stack = {}
	self.oplist_stack = {}
	self.counter_stack = {}
	self.template_stack = {}
	self.template_identifier_stack = {}
	self.tag_stack = {}
end

setmetatable(Lust, {
	__call = function(cls, init)
		local self = setmetatable(init or {}, cls)
		local escape = rawget(self, "escape")
		self.escape = nil
		self:escape(escape)
		local trim = rawget(self, "trim_lines")
		self.trim_lines = nil
		self:trim_lines(trim)
		self.raw_values = {}
		self.raw_registers = {}
		self.implicit_map = true
		self.templates = {}
		self.results = {}
		self.registers = {}
		self.callbacks = {}
		self.start_events = {}
		self.end_events = {}
		clear_stacks(self)
		self.lexer = Lexer { specification = specification, root = "translation_unit" }
		self.parser = Parser { specification = specification, root = "translation_unit",
			handlers = handlers }
		self.dummy = parse(self, "dummy template", "dummy")
		return self
	end,
})

-------------------------------------------------------------------------------
-- Value and environment stacks

-- `raw` is true for template text: such a value is never escaped.
local function push_value(self, v, raw)
	local r = self.results
	if v == nil then v = NIL end
	local n = #r + 1
	r[n] = v
	self.raw_values[n] = raw or nil
end

local function pop_value(self)
	local r = self.results
	local n = #r
	local v = r[n]
	r[n] = nil
	self.raw_values[n] = nil
	if v == NIL then return nil end
	return v
end

local function top_value(self)
	local r = self.results
	local v = r[#r]
	if v == NIL then return nil end
	return v
end

local function push_env(self, env)
	local s = self.env_stack
	s[#s + 1] = { env = env, inherit = true }
end

local function pop_env(self)
	local s = self.env_stack
	s[#s] = nil
end

local function current_env(self)
	local s = self.env_stack
	local entry = s[#s]
	return entry and entry.env
end

local function lookup(self, name)
	local s = self.env_stack
	for i = #s, 1, -1 do
		local env = s[i].env
		if type(env) ~= "table" then
			if s[i].model then
				error(format("cannot look up %s: the model given to generate is %s, "
					.. "not a table", tostring(name), tostring(env)), 0)
			end
			error(format("cannot read field %s of a value that is %s: the value "
				.. "before the dot is missing or not a table", tostring(name),
				env == nil and "nil" or tostring(env) .. ", a " .. type(env)), 0)
		end
		local v = env[name]
		if v ~= nil and v ~= false then return v end
	end
	return nil
end

-- The name of the innermost template being applied that has one.
local function context(self)
	local s = self.template_stack
	for i = #s, 1, -1 do
		if s[i].name ~= nil then return s[i].name end
	end
	return nil
end

-- Resolves a template name: absolute after "#", else from the innermost
-- named scope outward, and last as it stands.
local function find_template(self, id)
	local templates = self.templates
	if id:sub(1, 1) == "#" then
		return templates[id:sub(2)]
	end
	local scope = context(self)
	while scope and scope ~= "" do
		local t = templates[scope .. "." .. id]
		if t then return t end
		scope = scope:match("^(.*)%.[^.]*$")
	end
	return templates[id]
end

local function current_name(self)
	local s = self.template_identifier_stack
	return s[#s]
end

local function set_name(self, name)
	local s = self.template_identifier_stack
	s[#s] = name
end

-------------------------------------------------------------------------------
-- Running op lists and applying templates

-- Whether the op list is already running further out: a template that
-- applies itself, directly or through others.
local function is_running(ops, oplist, depth)
	for i = depth - 1, 1, -1 do
		if ops[i] == oplist then return true end
	end
	return false
end

-- The registers of an op list that runs again inside itself are saved and
-- put back, so that each application reads its own eval values.
local function save_registers(self, names)
	local values, raws = self.registers, self.raw_registers
	local saved = {}
	for i, r in ipairs(names) do
		saved[i] = { values[r], raws[r] }
	end
	return saved
end

local function restore_registers(self, names, saved)
	local values, raws = self.registers, self.raw_registers
	for i, r in ipairs(names) do
		values[r], raws[r] = saved[i][1], saved[i][2]
	end
end

function Lust:run(oplist)
	local ops, counters, names = self.oplist_stack, self.counter_stack,
		self.template_identifier_stack
	local depth = #ops + 1
	local registers = oplist.registers
	local saved = registers and is_running(ops, oplist, depth)
		and save_registers(self, registers)
	ops[depth], counters[depth], names[depth] = oplist, 1, ""
	local pc, n = 1, #oplist
	while pc <= n do
		local op = oplist[pc]
		self[op.op](self, op)
		-- branch and jump move the counter
		pc = counters[depth] + 1
		counters[depth] = pc
	end
	ops[depth], counters[depth], names[depth] = nil, nil, nil
	if saved then restore_registers(self, registers, saved) end
end

-- A function value (a list method) is called with the placeholder template;
-- the value that it pushes replaces it.
local function resolve(self, v)
	if type(v) == "function" then
		v(self, self.dummy)
		return pop_value(self)
	end
	return v
end

local function escaped(escape, s)
	local e = escape(s)
	if type(e) ~= "string" then
		error(format("the escape function returned %s, a %s, for %q: it must "
			.. "return a string", tostring(e), type(e), s), 0)
	end
	return e
end

-- The text that a tag's value adds to the output; `escape` is the escape
-- function when the value is to be escaped.
local function output(self, v, indent, escape)
	if v == nil or v == false then return nil end
	local kind = type(v)
	if (kind == "string" or kind == "number") and indent == "" and not escape then
		return v
	end
	v = resolve(self, v)
	if v == nil or v == false then return nil end
	if type(v) == "table" then
		error("the tag yields a table, which is not text: apply a template to it "
			.. "(@x:t) or insert one of its fields ($x.name)", 0)
	end
	local s = tostring(v)
	if escape then s = escaped(escape, s) end
	if indent and indent ~= "" then
		return indent .. s:gsub("\n", "\n" .. indent)
	end
	return s
end

function Lust:execute(template)
	local tstack, tags = self.template_stack, self.tag_stack
	local depth = #tstack + 1
	tstack[depth] = template
	local name = template.name
	local start = name ~= nil and self.start_events[name]
	if start then start(current_env(self)) end
	local callback = name ~= nil and self.callbacks[name]
	local entry, saved
	if callback then
		entry = self.env_stack[#self.env_stack]
		saved = entry.env
		local env = callback(copy(saved))
		if type(env) ~= "table" then
			error(format("callback function not returning env: the callback of "
				.. "template %s returned %s instead of a table", tostring(name),
				tostring(env)), 0)
		end
		entry.env = env
	end

	local out, n = {}, 0
	local results, raw = self.results, self.raw_values
	local escape = self.escape_function
	local trimming, eat = self.trimming, false
	for i = 1, #template do
		local pair = template[i]
		local text, oplist = pair.text, pair.oplist
		if text then
			-- the line end of a standalone tag that wrote nothing
			if eat then text = text:gsub("^\r?\n", "", 1) end
			n = n + 1
			out[n] = text
		end
		eat = false
		if oplist then
			tags[depth] = oplist
			local before = #results
			self:run(oplist)
			local s
			if #results > before then
				local esc = escape and not raw[#results] and not oplist.raw and escape
				s = output(self, pop_value(self), oplist.indent or "", esc)
				if s then
					n = n + 1
					out[n] = s
				end
			end
			eat = trimming and oplist.standalone and (s == nil or s == "")
		end
	end

	if entry then entry.env = saved end
	tstack[depth], tags[depth] = nil, nil
	local finish = name ~= nil and self.end_events[name]
	if finish then finish() end
	return concat(out)
end

-- Applies a template to each element of a list.
local function map_template(self, template, data)
	local texts = {}
	for i = 1, #data do
		local env = copy(check_element(data[i], i))
		env.i0, env.i1 = i - 1, i
		push_env(self, env)
		texts[i] = self:execute(template)
		pop_env(self)
	end
	return join(texts, data)
end

local function is_mappable(self, data)
	if not (self.implicit_map and has_list_part(data)) then return false end
	for k in pairs(data) do
		if type(k) ~= "number" and k ~= "_separator" then return false end
	end
	return true
end

local function apply_once(self, template, data)
	local k = next(data)
	if k == "_separator" then k = next(data, k) end
	if k == nil then return "" end
	push_env(self, data)
	local text = self:execute(template)
	pop_env(self)
	return text
end

-------------------------------------------------------------------------------
-- List methods

-- The items of a list are its elements; the items of a dictionary are the
-- positions up to the length of its longest table-valued field.
local function items_of(data)
	if has_list_part(data) then
		local items = {}
		for i = 1, #data do items[i] = i end
		return items, function(i)
			local env = copy(check_element(data[i], i))
			env.i0, env.i1 = i - 1, i
			return env
		end
	end
	local size = 0
	for _, v in pairs(data) do
		if type(v) == "table" and not is_template(v) and #v > size then
			size = #v
		end
	end
	local items = {}
	for i = 1, size do items[i] = i end
	return items, function(i)
		local env = {}
		for k, v in pairs(data) do
			if type(v) == "table" and not is_template(v) then
				env[k] = v[i]
			else
				env[k] = v
			end
		end
		env.i0, env.i1 = i - 1, i
		return env
	end
end

local function apply_items(self, template, items, make_env, first, last)
	local texts = {}
	for k = first, last do
		push_env(self, make_env(items[k]))
		texts[#texts + 1] = self:execute(template)
		pop_env(self)
	end
	return texts
end

local methods = {}

function methods.iter(data)
	local a = tonumber(data[1])
	if not a then
		error(format("argument to iter must be a number, not %s (iter{\"3\"} counts "
			.. "1 to 3, iter{[\"2\", \"4\"]} 2 to 4)", tostring(data[1])), 0)
	end
	local b = tonumber(data[2])
	if not b then a, b = 1, a end
	return function(self, template)
		local texts = {}
		for i = a, b do
			push_env(self, { i0 = i - 1, i1 = i })
			texts[#texts + 1] = self:execute(template)
			pop_env(self)
		end
		push_value(self, join(texts, data), true)
	end
end

local function joined(first_offset, last_offset)
	return function(data)
		return function(self, template)
			local items, make_env = items_of(data)
			local texts = apply_items(self, template, items, make_env,
				1 + first_offset, #items - last_offset)
			push_value(self, join(texts, data), true)
		end
	end
end

methods.map = joined(0, 0)
methods.rest = joined(1, 0)
methods.trunc = joined(0, 1)

local function single(pick)
	return function(data)
		return function(self, template)
			local items, make_env = items_of(data)
			if #items == 0 then
				push_value(self, nil)
			else
				local k = pick(#items)
				push_value(self, apply_items(self, template, items, make_env, k, k)[1], true)
			end
		end
	end
end

methods.first = single(function() return 1 end)
methods.last = single(function(n) return n end)

function methods.length(data)
	return function(self)
		local items = items_of(data)
		push_value(self, #items)
	end
end

Lust.methods = methods

-------------------------------------------------------------------------------
-- Operations

function Lust:stringvalue(op)
	push_value(self, op[1], true)
end

function Lust:identifier(op)
	local r = self.results
	local v = lookup(self, op[1])
	if v == nil then v = NIL end
	local n = #r + 1
	r[n] = v
	self.raw_values[n] = nil
end

function Lust:numeric(op)
	push_value(self, lookup(self, tonumber(op[1])))
end

function Lust:template_identifier(op)
	local part = op[1]
	if not is_template(part) then part = tostring(part) end
	local name = current_name(self)
	if name == "" then
		set_name(self, part)
	elseif is_template(name) or is_template(part) then
		error("a template object cannot be part of a template name", 0)
	elseif name == "#" then
		set_name(self, "#" .. part)
	else
		set_name(self, name .. "." .. part)
	end
end

function Lust:root_template_identifier()
	set_name(self, "#")
end

function Lust:template(op)
	local parsed = op.parsed
	if not parsed then
		local code = op[1]
		local what = "{{" .. code .. "}} in " .. tostring(context(self))
		if code == "" then
			parsed = parse(self, " ", what)
			parsed[1].text = ""
		else
			parsed = parse(self, code, what, op.line, op.column)
		end
		parsed.code = code
		op.parsed = parsed
	end
	push_value(self, parsed)
end

function Lust:create_op(op)
	local held = op[1]
	held[1] = pop_value(self)
	self[held.op](self, held)
	held[1] = nil
end

function Lust:push()
	push_env(self, top_value(self))
end

function Lust:pop()
	pop_env(self)
end

function Lust:index()
	local r, raw = self.results, self.raw_values
	local n = #r
	remove(r, n - 1)
	raw[n - 1], raw[n] = raw[n], nil
end

function Lust:recall(op)
	push_value(self, self.registers[op[1]], self.raw_registers[op[1]])
end

function Lust:store(op)
	local r = op[1]
	self.raw_registers[r] = self.raw_values[#self.results]
	self.registers[r] = pop_value(self)
end

function Lust:create_list()
	push_value(self, {})
end
Lust.create_dictionary = Lust.create_list

local function top_table(self, opname)
	local t = top_value(self)
	if type(t) ~= "table" then
		error(format("%s needs a table below the value, found %s",
			opname, type(t)), 0)
	end
	return t
end

function Lust:append_list()
	local v = pop_value(self)
	local t = top_table(self, "append_list")
	t[#t + 1] = v
end

function Lust:setfield(op)
	local v = pop_value(self)
	top_table(self, "setfield")[op[1]] = v
end

function Lust:proxy()
	local v = pop_value(self)
	local c
	if type(v) == "table" then
		c = setmetatable(copy(v), getmetatable(v))
	else
		c = { v }
	end
	push_value(self, c)
end

function Lust:current_env()
	push_value(self, current_env(self))
end

-- The list method that made each method value, for messages.
local method_names = setmetatable({}, { __mode = "k" })

local function method_list()
	local names = {}
	for name in pairs(methods) do names[#names + 1] = name end
	table.sort(names)
	return concat(names, ", ")
end

function Lust:call(op)
	local data = pop_value(self)
	if type(data) ~= "table" then data = { data } end
	local name = op[1]
	local method = methods[name]
	if not method then
		error(format("%s is not a list method (the list methods are %s)",
			tostring(name), method_list()), 0)
	end
	local f = method(data)
	method_names[f] = name
	push_value(self, f)
end

local function describe_value(v)
	if type(v) == "string" then return format("%q, a string", v) end
	return format("%s, a %s", tostring(v), type(v))
end

function Lust:invoke()
	local name = current_name(self)
	if is_template(name) then
		push_value(self, name)
		name = ""
		set_name(self, "")
	end
	local template, data
	if name == "" then
		template = pop_value(self)
		data = pop_value(self)
		if not is_template(template) then
			local method = method_names[template]
			if method then
				error(format("%s needs a template to apply (@%s{...}:t)", method, method), 0)
			end
			error(format("the value to apply is %s, which is not a template: @x:$v "
				.. "and @$v need a template object in v", describe_value(template)), 0)
		end
	else
		data = pop_value(self)
		template = find_template(self, name)
		if not template then
			error(format("invoke op: unable to find template %s in scope %s",
				name, tostring(context(self))), 0)
		end
		set_name(self, "")
	end

	local kind = type(data)
	if kind == "table" then
		if is_mappable(self, data) then
			push_value(self, map_template(self, template, data), true)
		else
			push_value(self, apply_once(self, template, data), true)
		end
	elseif kind == "function" then
		data(self, template)
	else
		local what = template.name ~= nil and tostring(template.name) or label(template)
		error(format("%s: environment for invoke is %s of type %s: a template "
			.. "applies to a table, a list of tables or a list method",
			what, tostring(data), kind), 0)
	end
end

function Lust:template_test()
	local name = current_name(self)
	local found
	if is_template(name) then
		found = true
	else
		found = name ~= "" and find_template(self, name) ~= nil
	end
	set_name(self, "")
	push_value(self, found)
end

local function operands(self)
	local b = resolve(self, pop_value(self))
	local a = resolve(self, pop_value(self))
	return a, b
end

local function numeric_pair(a, b)
	local x, y = tonumber(a), tonumber(b)
	if x and y then return x, y end
	return nil
end

function Lust:eq()
	local a, b = operands(self)
	local x, y = numeric_pair(a, b)
	if x then push_value(self, x == y) else push_value(self, a == b) end
end

function Lust:neq()
	local a, b = operands(self)
	local x, y = numeric_pair(a, b)
	if x then push_value(self, x ~= y) else push_value(self, a ~= b) end
end

local function ordering(test)
	return function(self)
		local x, y = numeric_pair(operands(self))
		push_value(self, x ~= nil and test(x, y))
	end
end

Lust.gt = ordering(function(x, y) return x > y end)
Lust.gte = ordering(function(x, y) return x >= y end)
Lust.lt = ordering(function(x, y) return x < y end)
Lust.lte = ordering(function(x, y) return x <= y end)

Lust["and"] = function(self)
	local a, b = operands(self)
	push_value(self, (a and b) and true or false)
end

Lust["or"] = function(self)
	local a, b = operands(self)
	push_value(self, (a or b) and true or false)
end

Lust["not"] = function(self)
	push_value(self, not resolve(self, pop_value(self)))
end

-- Moves the counter to the marker, so that the op after it runs next.
local function goto_marker(self, marker)
	local depth = #self.oplist_stack
	local oplist = self.oplist_stack[depth]
	for i = self.counter_stack[depth] + 1, #oplist do
		local op = oplist[i]
		if op.op == "marker" and op[1] == marker then
			self.counter_stack[depth] = i
			return
		end
	end
	error(format("marker %s not found", tostring(marker)), 0)
end

-- A list method in a condition is tested by its result.
function Lust:branch(op)
	local v = resolve(self, pop_value(self))
	if v == nil or v == false then goto_marker(self, op[1]) end
end

function Lust:jump(op)
	goto_marker(self, op[1])
end

function Lust:marker() end

-------------------------------------------------------------------------------
-- Public interface

function Lust:define(name, code, escape)
	if escape and type(code) == "string" then code = code:gsub("\\n", "\n") end
	local template = parse(self, code, name)
	template.name = name
	self.templates[name] = template
	return template
end

-- The depths of the stacks, by field, to return to after a failed run.
local stack_fields = { "results", "env_stack", "oplist_stack", "counter_stack",
	"template_stack", "template_identifier_stack", "tag_stack" }

local function stack_depths(self)
	local depths = {}
	for _, f in ipairs(stack_fields) do depths[f] = #self[f] end
	return depths
end

local function restore_stacks(self, depths)
	for _, f in ipairs(stack_fields) do
		local s = self[f]
		for k = #s, depths[f] + 1, -1 do s[k] = nil end
	end
	local raw = self.raw_values
	for k in pairs(raw) do
		if k > depths.results then raw[k] = nil end
	end
end

-- Puts a failure in template terms: the template generated, then the
-- innermost template and tag being run when it happened.
local function failure(self, name, depths, err)
	local parts = { "Lust: generating " .. tostring(name) }
	local depth = #self.template_stack
	if depth > depths.template_stack then
		local template = self.template_stack[depth]
		local where = label(template)
		if template.name == nil and context(self) ~= nil then
			where = where .. " in template " .. tostring(context(self))
		end
		local tag = self.tag_stack[depth]
		if tag and tag.line then
			where = format("%s, line %d, column %d, tag %q", where, tag.line,
				tag.column, tag.source)
		end
		parts[2] = where
	end
	parts[#parts + 1] = (tostring(err):gsub("^Lust: ", ""))
	return concat(parts, ": ")
end

function Lust:generate(name, model)
	local template = self.templates[name]
	if not template then
		error(format("generate: unable to find template %s", tostring(name)), 2)
	end
	local depths = stack_depths(self)
	push_env(self, model)
	self.env_stack[#self.env_stack].model = true
	local ok, text = pcall(self.execute, self, template)
	if not ok then
		local err = text
		-- a generate nested in a callback has put its failure in words
		-- already; running out of memory is put in none
		if type(err) == "string" and err ~= self.failure and not zel_errors.is_memory_error(err) then
			err = failure(self, name, depths, err)
			self.failure = err
		end
		restore_stacks(self, depths)
		zel_errors.rethrow(err)
	end
	restore_stacks(self, depths)
	return text
end

local events = { start = "start_events", ["end"] = "end_events" }

function Lust:register(name, f, event)
	if event == nil then
		self.callbacks[name] = f
		return
	end
	local field = events[event]
	if not field then
		error(format("%s is not a valid callback event (template %s: the events are "
			.. "\"start\" and \"end\", and none for the environment callback)",
			tostring(event), tostring(name)), 2)
	end
	self[field][name] = f
end

function Lust:reset()
	clear_stacks(self)
end

-- With true, a tag that stands alone on its line (only its indentation
-- before it, the line end right after it) and writes nothing leaves no line
-- behind: its line end is dropped too. Off by default.
function Lust:trim_lines(on)
	self.trimming = on and true or false
	return self
end

-- Sets the function that escapes inserted values, or with nil turns
-- escaping off.
function Lust:escape(f)
	if f ~= nil and type(f) ~= "function" then
		error(format("Lust: escape takes a function, or nil to turn escaping off, "
			.. "not %s", tostring(f)), 2)
	end
	self.escape_function = f
	return self
end

local html_entities = {
	["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;",
}

-- Escapes text for HTML: & < > " and '.
function Lust.html_escape(s)
	return (tostring(s):gsub("[&<>\"']", html_entities))
end

function Lust:within(name)
	for _, t in ipairs(self.template_stack) do
		if t.name == name then return true end
	end
	return false
end

return Lust
