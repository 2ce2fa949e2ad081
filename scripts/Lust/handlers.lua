-- Parse handlers of the Lust template grammar.  Each grammar rule that makes
-- a value gets a handler here; the tag handlers compile the tree of a tag
-- into a flat op list that the generator runs.

local lower = string.lower
local remove, insert = table.remove, table.insert

-------------------------------------------------------------------------------
-- Ops and op lists

-- An op: field `op` is its lower-case name, its list part its arguments.
local Op = {}
Op.__index = Op

local function new_op(name, ...)
	return setmetatable({ op = lower(name), ... }, Op)
end
setmetatable(Op, { __call = function(_, name, ...) return new_op(name, ...) end })

local function is_op(x)
	return getmetatable(x) == Op
end

-- An op list: a list of ops (or, while it is being compiled, nodes), and the
-- indentation that its tag inherits from the text before it.
local Oplist = {}
Oplist.__index = Oplist

local function new_oplist(items)
	return setmetatable(items or {}, Oplist)
end
setmetatable(Oplist, { __call = function(_, items) return new_oplist(items) end })

-- Appends an op, a node, or every item of another op list.
function Oplist:append(x)
	if getmetatable(x) == Oplist then
		for i = 1, #x do self[#self + 1] = x[i] end
	else
		self[#self + 1] = x
	end
	return self
end

-- Inserts an op, or every item of another op list, so that it starts at `pos`.
function Oplist:insert(pos, x)
	if getmetatable(x) == Oplist then
		for i = #x, 1, -1 do insert(self, pos, x[i]) end
	else
		insert(self, pos, x)
	end
	return self
end

function Oplist:len()
	return #self
end

-------------------------------------------------------------------------------
-- Nodes

-- Eval registers and markers draw their numbers from this one counter.
local counter = 0
local function new_name(prefix)
	counter = counter + 1
	return prefix .. counter
end

local function node(op, ...)
	return { op = op, ... }
end

local function is_token(x)
	return type(x) == "table" and x.token ~= nil and not is_op(x)
end

local function is_node(x, op)
	return type(x) == "table" and not is_op(x) and x.token == nil
		and (op == nil or x.op == op)
end

-- Converts a node list to template names, in place.  Token records belong to
-- the parser's subject, so converted tokens are copies.
local function to_template_names(list)
	for i = 1, #list do
		local x = list[i]
		if is_token(x) then
			if x.token == "IDENTIFIER" then
				list[i] = { x[1], token = "TEMPLATE_IDENTIFIER",
					start_idx = x.start_idx, end_idx = x.end_idx }
			end
		elseif is_node(x, "eval") then
			x.names = "template"
		elseif is_node(x, "index") then
			x.op = "template_index"
			to_template_names(x)
		elseif is_node(x, "oplist") or is_node(x, "root_identifier") then
			to_template_names(x)
		end
	end
	return list
end

-- The implicit invoke: apply the named (or inline) template to the current
-- environment.
local function implicit_invoke(list)
	to_template_names(list)
	insert(list, 1, node("current_env"))
	list[#list + 1] = new_op("invoke")
	return list
end

local function mark_variable(x)
	if is_node(x, "eval") and not x.names then
		x.names = "variable"
	end
end

local function contains_invoke(x)
	if is_node(x, "invoke") then return true end
	if is_node(x, "index") or is_node(x, "oplist") then
		for i = 1, #x do
			if contains_invoke(x[i]) then return true end
		end
	end
	return false
end

-- Postfix nodes of an expression, which belong to the node before them.
local function is_postfix(x)
	return is_node(x, "index") or is_node(x, "invoke")
		or is_node(x, "template_index") or (is_node(x, "oplist") and x.postfix)
end

-------------------------------------------------------------------------------
-- Reduction of node lists into op lists

local reduce

local function append_all(out, list, first, last)
	for i = first or 1, last or #list do out[#out + 1] = list[i] end
	return out
end

-- Each entry rewrites one node into a list of ops and nodes.
local expand = {}

function expand.eval(x, queue)
	local reg = new_name("eval")
	queue[#queue + 1] = { eval = x, register = reg }
	local out = { new_op("recall", reg) }
	if x.names == "variable" then
		out[2] = new_op("create_op", new_op("identifier"))
	elseif x.names == "template" then
		out[2] = new_op("create_op", new_op("template_identifier"))
	end
	return out
end

function expand.invoke(x)
	local out = append_all({}, x)
	out[#out + 1] = new_op("invoke")
	return out
end

function expand.index(x)
	local out = { new_op("push"), x[1], new_op("index") }
	append_all(out, x, 2)
	out[#out + 1] = new_op("pop")
	return out
end

function expand.template_index(x) return append_all({}, x) end
function expand.oplist(x) return append_all({}, x) end

function expand.mapped_list(x)
	local out = {}
	for i = 1, #x do
		local child = x[i]
		if is_node(child, "pair") then
			out[#out + 1] = new_op("proxy")
		end
		out[#out + 1] = child
	end
	return out
end

function expand.list(x)
	local out = { new_op("create_list") }
	local i = 1
	while i <= #x do
		out[#out + 1] = x[i]
		i = i + 1
		while i <= #x and is_postfix(x[i]) do
			out[#out + 1] = x[i]
			i = i + 1
		end
		out[#out + 1] = new_op("append_list")
	end
	return out
end

function expand.dictionary(x)
	local out = { new_op("create_dictionary") }
	return append_all(out, x)
end

function expand.pair(x)
	local out = append_all({}, x[2])
	out[#out + 1] = new_op("setfield", x[1])
	return out
end

function expand.current_env() return { new_op("current_env") } end

-- The code keeps its place in the enclosing template, so that messages
-- about an inline template point into the enclosing text.
function expand.template(x)
	local op = new_op("template", x[1][1])
	op.start_idx = x[1].start_idx
	return { op }
end

function expand.call(x)
	return { x[2], new_op("call", x[1][1]) }
end

function expand.reference(x) return { x[1] } end

-- The condition and each body are reduced on their own, so that the evals
-- of a body run only when that body is chosen.
expand["if"] = function(x)
	local function part(n)
		return reduce(new_oplist { n })
	end
	local a = new_name("marker")
	local out = append_all({}, part(x[1]))
	out[#out + 1] = new_op("branch", a)
	append_all(out, part(x[2]))
	if x[3] then
		local b = new_name("marker")
		out[#out + 1] = new_op("jump", b)
		out[#out + 1] = new_op("marker", a)
		append_all(out, part(x[3]))
		out[#out + 1] = new_op("marker", b)
	else
		out[#out + 1] = new_op("marker", a)
	end
	return out
end

for _, name in ipairs { "and", "or", "eq", "neq", "gt", "gte", "lt", "lte" } do
	expand[name] = function(x) return { x[1], x[2], new_op(name) } end
end

for _, name in ipairs { "not", "template_test" } do
	expand[name] = function(x) return { x[1], new_op(name) } end
end

function expand.root_identifier(x)
	return append_all({ new_op("root_template_identifier") }, x)
end

local function expand_item(x, queue)
	if is_token(x) then
		return { new_op(x.token, x[1]) }
	end
	local f = type(x) == "table" and expand[x.op]
	if not f then
		error("Lust: cannot compile node " .. tostring(type(x) == "table" and x.op or x), 2)
	end
	return f(x, queue)
end

-- Compiles a queued eval into the op list that stores its value.
local function compile_eval(entry)
	local list = new_oplist(append_all({}, entry.eval))
	if #list == 1 and is_node(list[1], "template") then
		implicit_invoke(list)
	end
	reduce(list)
	list:append(new_op("store", entry.register))
	return list
end

-- Rewrites nodes into ops, pass after pass from the end of the list to its
-- start, until only ops are left; then puts the code of the evals met on the
-- way in front, so that they run before the rest of the tag (an if reduces
-- its parts apart, so its bodies keep their own evals).
function reduce(list)
	local queue = {}
	local pending = true
	while pending do
		pending = false
		for i = #list, 1, -1 do
			local x = list[i]
			if not is_op(x) then
				pending = true
				local items = expand_item(x, queue)
				remove(list, i)
				for k = #items, 1, -1 do insert(list, i, items[k]) end
			end
		end
	end
	local front = new_oplist()
	for _, entry in ipairs(queue) do
		front:append(compile_eval(entry))
	end
	list:insert(1, front)
	return list
end

-------------------------------------------------------------------------------
-- The handler table

local handlers = {}

local function values(...)
	return { ... }
end

function handlers.TEXT(tok)
	return tok[1]
end

for _, name in ipairs { "list", "dictionary", "eval", "reference", "root_identifier" } do
	handlers[name] = function(...)
		return node(name, ...)
	end
end

function handlers.pair(key, ...)
	return node("pair", key[1], node("oplist", ...))
end

function handlers.current_env()
	return node("current_env")
end

function handlers.template(code)
	return node("template", code)
end

function handlers.call(name, arg)
	return node("call", name, arg)
end

function handlers.mapped_list(...)
	local x = node("mapped_list", ...)
	mark_variable(x[1])
	return x
end

function handlers.index(...)
	local x = node("index", ...)
	mark_variable(x[1])
	for i = 1, #x do
		if is_node(x[i], "invoke") then
			local inv = remove(x, i)
			local wrapped = node("oplist", x, inv)
			wrapped.postfix = true
			return wrapped
		end
	end
	return x
end

function handlers.invoke(...)
	return to_template_names(node("invoke", ...))
end

function handlers.expression(...) return ... end
function handlers.reference_expression(...) return ... end
function handlers.boolexpr(...) return ... end

function handlers.primary_boolexpr(...)
	return node("oplist", ...)
end

local function comparison(a, optok, b)
	return node(lower(optok.token), a, b)
end
handlers.relational_boolexpr = comparison
handlers.equality_boolexpr = comparison

function handlers.unary_boolexpr(optok, operand)
	if optok.token == "NOT" then
		return node("not", operand)
	end
	return node("template_test", to_template_names(node("oplist", operand)))
end

local function chain(name)
	return function(first, ...)
		local acc = first
		for i = 1, select("#", ...) do
			acc = node(name, acc, (select(i, ...)))
		end
		return acc
	end
end
handlers.and_boolexpr = chain("and")
handlers.or_boolexpr = chain("or")

function handlers.selection_body(...)
	return node("oplist", ...)
end

-- A body that is one inline template is applied to the current environment.
local function body(x)
	if x and #x == 1 and is_node(x[1], "template") then
		return implicit_invoke(x)
	end
	return x
end

handlers["if_expression"] = function(cond, thenb, elseb)
	return node("if", cond, body(thenb), body(elseb))
end

-- A compiled tag keeps where it starts in the template and the registers
-- that its evals store, which a recursive application saves and restores.
local function finish_tag(list, opener)
	list.start_idx = opener.start_idx
	local registers = {}
	for _, op in ipairs(list) do
		if op.op == "store" then registers[#registers + 1] = op[1] end
	end
	if #registers > 0 then list.registers = registers end
	return list
end

function handlers.template_tag(opener, ...)
	local list = new_oplist(values(...))
	local first_invoke
	for i = 1, #list do
		if contains_invoke(list[i]) then
			first_invoke = i
			break
		end
	end
	if first_invoke then
		for i = 1, first_invoke - 1 do mark_variable(list[i]) end
	elseif not is_node(list[1], "if") then
		implicit_invoke(list)
	end
	return finish_tag(reduce(list), opener)
end

function handlers.reference_tag(opener, ...)
	local list = new_oplist(values(...))
	if #list == 1 then mark_variable(list[1]) end
	return finish_tag(reduce(list), opener)
end

function handlers.raw_reference_tag(opener, ...)
	local list = handlers.reference_tag(opener, ...)
	list.raw = true
	return list
end

-- A comment makes an op list of no ops: it renders nothing.
function handlers.COMMENT_TAG(tok)
	local list = new_oplist()
	list.start_idx = tok.start_idx
	list.comment = true
	return list
end

-- Splits the indentation of a tag off the text before it.
local function split_indent(text)
	local last_lf = text:match(".*()\n")
	if last_lf then
		local tail = text:sub(last_lf + 1)
		if tail:match("^[ \t]*$") then
			return text:sub(1, last_lf), tail
		end
		return text, ""
	end
	local head, indent = text:match("^(.-)([ \t]*)$")
	return head, indent
end

function handlers.token_pair(a, b)
	local pair = { op = "token_pair" }
	if type(a) == "string" then
		pair.text, pair.oplist = a, b
	else
		pair.oplist = a
	end
	if pair.oplist then
		pair.oplist.indent = ""
		if pair.text then
			pair.text, pair.oplist.indent = split_indent(pair.text)
		end
	end
	return pair
end

function handlers.translation_unit(...)
	return node("translation_unit", ...)
end

return handlers
