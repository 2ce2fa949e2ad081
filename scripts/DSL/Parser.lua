-- Parser generator: evaluates a language description with pattern proxies,
-- rewrites rules to skip whitespace and comments between items, and compiles
-- one LPeg grammar that builds a syntax tree.
local lpeg = require "lpeg"
local zel_errors = require "zel.errors"
local patterns = require "DSL.patterns"
local proxies = require "DSL.proxies"
local utilities = require "DSL.utilities"
local Nodes = require "DSL.Nodes"
local Stack = require("DSL.datastructures").Stack

local isproxy, Proxy = proxies.isproxy, proxies.Proxy

local Parser = {}
Parser.__index = Parser

-- the grammar names of the tokens that note failed tries (`diagnoser`)
local TRIED = "\1"

-- the greatest backtrack limit lpeg.setmaxstack takes
local MAX_LIMIT = math.floor(2147483647 / 100)

setmetatable(Parser, {__call = function(cls, t)
	assert(type(t) == "table" and t.dsl, "a parser needs a language description (dsl)")
	assert(t.root, "a parser needs a root rule name (root)")
	t.mark_position = utilities.optbool(t.mark_position, true)
	t.trace = utilities.optbool(t.trace, false)
	-- backtrack entries a parse may hold: each level of nesting takes a few
	-- (7 for a bracket in the calculator example, 11 for a call)
	t.maxstack = t.maxstack or 100000
	local limit = t.maxstack
	if type(limit) ~= "number" or limit ~= math.floor(limit) or limit < 1 or limit > MAX_LIMIT then
		error(("DSL.Parser: maxstack must be a whole number from 1 to %d (the backtrack limit "
			.. "LPeg takes), not %s"):format(MAX_LIMIT, tostring(limit)), 0)
	end
	t.errors = t.errors or Stack()
	t.rulestack = t.rulestack or Stack()
	t.tokens = t.tokens or {}
	t.rules = t.rules or {}
	t.comments = t.comments or {}
	t.rule_definitions = t.rule_definitions or {}
	return setmetatable(t, cls)
end})

local function run(code, env, what)
	local f, msg = loadstring(code, "=(" .. what .. ")")
	if not f then
		zel_errors.pass_memory_error(msg)
		error(msg, 0)
	end
	setfenv(f, env)
	f()
end

-- A step that runs f(position) while matching and consumes nothing.
local function step(f)
	return lpeg.P(function(_, i)
		f(i)
		return true
	end)
end

local function with_patterns(env)
	for k, v in pairs(patterns) do
		if env[k] == nil then env[k] = v end
	end
	return env
end

---------------------------------------------------------------------------
-- Evaluating the description

function Parser:eval_tokens(code)
	local tokens = {}
	-- Token code is evaluated without handlers, so LPeg's own constructors
	-- give the same patterns and mix with the library's patterns and with
	-- token references on either side of an operator.
	local base = with_patterns{
		P = lpeg.P, S = lpeg.S, R = lpeg.R, C = lpeg.C,
		Assert = function(patt, ctx) return self:err(patt, ctx) end,
	}
	-- Assigned names are kept apart from the environment, so that reading a
	-- token name, defined earlier or later, is always a rule reference.
	local env = setmetatable({}, {
		__index = function(_, k)
			local v = base[k]
			if v ~= nil then return v end
			return lpeg.V(k)
		end,
		__newindex = function(_, k, v)
			tokens[k] = proxies.Token{name = k, patt = v}
		end,
	})
	run(code, env, "tokens")
	self.tokens = tokens
	return tokens
end

-- The rule language's own constructors, which no description name hides.
local constructors = {P = true, S = true, R = true, C = true, T = true, Token = true, Ignore = true, Assert = true}

-- Something that survives any expression: the names a piece of code assigns
-- are found by running it once with every name read standing for this.
local anything = setmetatable({}, {})
do
	local mt = getmetatable(anything)
	local function same() return anything end
	for _, event in ipairs{"__index", "__call", "__add", "__sub", "__mul", "__div", "__mod",
			"__pow", "__unm", "__concat"} do
		mt[event] = same
	end
end

local function assigned_names(code, names)
	if not code then return names end
	local env = setmetatable({}, {
		__index = function() return anything end,
		__newindex = function(_, k) names[k] = true end,
	})
	-- faults show on the real evaluation, with their own messages; running
	-- out of memory is no fault of the code
	local ok, err = pcall(run, code, env, "rules")
	if not ok then
		zel_errors.pass_memory_error(err)
	end
	return names
end

-- Names the description defines: they mean its tokens and rules in rule
-- code, before any pattern of the library of the same name.
function Parser:defined_names()
	local dsl = self.dsl
	local rules = {}
	for name in pairs(self.rules) do rules[name] = true end
	assigned_names(dsl.rules, rules)
	assigned_names(dsl.oprules, rules)
	for _, level in ipairs(dsl.ops or {}) do
		if level.name then rules[level.name] = true end
	end
	local names = {}
	for name in pairs(rules) do
		if constructors[name] then
			error(("the name '%s' is taken by the rule language; a rule can not use it")
				:format(tostring(name)), 0)
		end
		names[name] = true
	end
	-- a token named like a constructor stays out of reach, as before
	for name in pairs(self.tokens) do
		if not constructors[name] then names[name] = true end
	end
	return names
end

function Parser:eval_rules(code)
	local rules = self.rules
	local defined = self.names or {}
	local base = {
		P = proxies.P, S = proxies.S, R = proxies.R, C = proxies.C,
		T = proxies.Token, Token = proxies.Token, Ignore = proxies.Ignore,
		-- a bare string is an anonymous token, as in a sequence
		Assert = function(patt, ctx)
			if type(patt) == "string" then patt = proxies.Token(patt) end
			return self:err(patt, ctx)
		end,
	}
	-- library patterns take part in proxy expressions on either side
	for k, v in pairs(patterns) do
		if base[k] == nil then base[k] = proxies.library_value(v, k) end
	end
	local env = setmetatable({}, {
		__index = function(_, k)
			if defined[k] then return proxies.V(k) end
			local v = base[k]
			if v ~= nil then return v end
			return proxies.V(k)
		end,
		__newindex = function(_, k, v)
			rules[k] = proxies.Rule{name = k, patt = v}
		end,
	})
	run(code, env, "rules")
	return rules
end

function Parser:eval_comments(code)
	-- like token code, comment code means plain LPeg patterns
	local env = setmetatable({}, {__index = with_patterns{
		P = lpeg.P, S = lpeg.S, R = lpeg.R, C = lpeg.C,
	}})
	run(code, env, "comments")
	local comments = {}
	for k, v in pairs(env) do comments[k] = v end
	self.comments = comments
	return comments
end

local function topattern(v, what)
	if isproxy(v) then return v:eval() end
	if lpeg.type(v) == "pattern" then return v end
	error(("DSL: %s is not a pattern (%s)"):format(what, type(v)), 0)
end

function Parser:create_tokens(code)
	local annotations = self.dsl.annotations
	local defs = {}
	for name, proxy in pairs(self:eval_tokens(code)) do
		local patt = topattern(proxy[1].patt, ("token '%s'"):format(name))
		local def = Nodes.Token{name = name, patt = patt}
		utilities.table_derive(def, annotations[name] or {})
		local node = lpeg.C(patt) * patterns.field("token", name)
		if self.mark_position then
			node = patterns.mark_position(node)
		end
		node = lpeg.Ct(node)
		if self.trace then
			node = node * step(function(i) self:matchtoken(name, i) end)
		end
		if self.token_trace then
			node = step(function(i) self:trytoken(name, i) end) * node
		end
		def.patt = node
		defs[name] = def
	end
	self.tokens = defs
	return defs
end

function Parser:create_rules(code)
	return self:eval_rules(code)
end

function Parser:create_comments(code)
	local comments = {}
	for name, patt in pairs(self:eval_comments(code)) do
		comments[name] = topattern(patt, ("comment '%s'"):format(name))
	end
	self.comments = comments
	return comments
end

local function sorted_names(t, pred)
	local names = {}
	for name, v in pairs(t) do
		if not pred or pred(v) then names[#names + 1] = name end
	end
	table.sort(names)
	return names
end

local function choice_of_refs(names)
	local patt = proxies.V(names[1])
	for i = 2, #names do patt = patt + proxies.V(names[i]) end
	return patt
end

-- Value and keyword tokens are taken in name order, so that the generated
-- rules do not depend on table iteration.
function Parser:special_rules()
	local values = sorted_names(self.tokens, function(d) return d.value end)
	local keywords = sorted_names(self.tokens, function(d) return d.keyword end)
	if #values > 0 then
		self.rules.values = proxies.Rule{name = "values", patt = choice_of_refs(values)}
	end
	local body
	if #keywords > 0 then
		-- a keyword is a whole word: the character right after it must not
		-- continue an identifier, whitespace or not in between
		body = setmetatable({op = "Word", choice_of_refs(keywords)}, Proxy)
	else
		body = -proxies.P(1)
	end
	self.rules.keywords = proxies.Rule{name = "keywords", patt = body}
end

function Parser:ignore_pattern()
	local names = sorted_names(self.comments)
	if #names == 0 then return patterns.whitespace end
	local alts = patterns.space
	for _, name in ipairs(names) do
		local comment = lpeg.Cmt(lpeg.C(self.comments[name]), function(_, i, text)
			self:matchcomment(i, text)
			return i
		end)
		if self.commenttrace then
			comment = step(function(i) self:trycomment(i) end) * comment
		end
		alts = alts + comment
	end
	return alts^0
end

-- A collapsable rule gives its only child instead of a node of its own.  It
-- is a function capture rather than a match-time one: the result is the same,
-- but match-time values stay on the Lua stack until the whole match ends,
-- which large inputs would overflow.
-- The body's values come after a marker, since a function capture of a
-- body without values would receive the matched text instead.
local marker = {}

-- The anonymous tokens a rule node matched, for printing it back: where a
-- rule's alternatives or optional parts differ in anonymous tokens only,
-- the children alone do not tell which the source took.  The record is the
-- node's metatable (it has no metamethods), so that trees look and compare
-- as they always did; a copied or hand-made tree has none, and prints by
-- its children alone.
local NONE = {anonymous = true}

-- node -> the texts of its anonymous tokens, each followed by the number of
-- children before it ({text1, after1, text2, after2, ...}), or nil
function Parser.matched_tokens(node)
	local record = getmetatable(node)
	if type(record) == "table" and rawget(record, "anonymous") == true then return record end
	return nil
end

-- While a rule that needs it is matched, each anonymous token leaves one
-- of these among the rule's values; the node is built without them.
local Anonymous = {}
local anonymous_values = {}
-- each of them -> its text, a quicker test than its metatable
local anonymous_texts = {}

local function anonymous_value(text)
	local v = anonymous_values[text]
	if not v then
		v = setmetatable({text}, Anonymous)
		anonymous_texts[v] = text
		anonymous_values[text] = v
	end
	return v
end

-- A collapsable rule that passes anonymous values on gives its one node
-- with them as one value: a wrapper holding them and the node in their
-- order, so that what refers to the rule gets one value, as from any other
-- rule.  The rule node that takes a wrapper takes its node and records its
-- anonymous tokens; no wrapper is left in a tree.
local wrappers = setmetatable({}, {__mode = "k"})

-- The values after the marker, anonymous values and wrappers around one
-- node, as one value.
local function wrapped(_, ...)
	local values = {...}
	-- the values are tables: the length operator counts them
	local n = #values
	if n == 1 then return values[1] end
	local w, k = {}, 0
	for i = 1, n do
		local v = values[i]
		if wrappers[v] then
			for j = 1, #v do w[k + j] = v[j] end
			k = k + #v
		else
			k = k + 1
			w[k] = v
		end
	end
	wrappers[w] = true
	return w
end

-- Takes the anonymous tokens out of the list part of `t`, and the nodes out
-- of its wrappers, closing the gaps; returns their record.  A wrapper
-- holds one node, so what is kept never passes what is read.
local function take_anonymous(t)
	local record, n = nil, 0
	local function take(v)
		local text = anonymous_texts[v]
		if text then
			record = record or {anonymous = true}
			record[#record + 1] = text
			record[#record + 1] = n
		elseif wrappers[v] then
			for j = 1, #v do take(v[j]) end
		else
			n = n + 1
			t[n] = v
		end
	end
	local len = #t
	for i = 1, len do take(t[i]) end
	for i = len, n + 1, -1 do t[i] = nil end
	return record or NONE
end

local function recorder(node)
	return setmetatable(node, take_anonymous(node))
end

-- Adds value v to a node under construction and to its record; returns the
-- record (nil while it has no entry).
local function add_recorded(node, record, v)
	local text = anonymous_texts[v]
	if text then
		if not record then record = {anonymous = true} end
		local r = #record
		record[r + 1], record[r + 2] = text, #node
	elseif wrappers[v] then
		for j = 1, #v do record = add_recorded(node, record, v[j]) end
	else
		node[#node + 1] = v
	end
	return record
end

-- A rule node and its record made in one call from the body's values (after
-- a marker), for a body whose values are all nodes, anonymous values or
-- wrappers: it has no captures of its own that a table capture would keep.
local function record_builder(name)
	return function(_, ...)
		-- the node is made in the table of the values: a wrapper holds one
		-- node, so what is kept never passes what is read
		local node = {...}
		-- the values are tables: the length operator counts them
		local n = #node
		local record, kept, r = nil, 0, 0
		for i = 1, n do
			local v = node[i]
			local text = anonymous_texts[v]
			if text then
				if not record then record = {anonymous = true} end
				record[r + 1], record[r + 2] = text, kept
				r = r + 2
			elseif wrappers[v] then
				-- made flat by `wrapped`
				for j = 1, #v do
					local w = v[j]
					local inner = anonymous_texts[w]
					if inner then
						if not record then record = {anonymous = true} end
						record[r + 1], record[r + 2] = inner, kept
						r = r + 2
					else
						kept = kept + 1
						node[kept] = w
					end
				end
			else
				kept = kept + 1
				node[kept] = v
			end
		end
		for i = n, kept + 1, -1 do node[i] = nil end
		node.rule = name
		return setmetatable(node, record or NONE)
	end
end

local function collapser(name)
	return function(_, ...)
		local n = select("#", ...)
		if n == 1 then
			local v = ...
			if type(v) == "table" then return v end
			return
		end
		local node = {...}
		node.rule = name
		return node
	end
end

local function isanonymous(v)
	return anonymous_texts[v] ~= nil
end

-- A collapsable rule whose anonymous tokens the printer needs passes them
-- on, with its only child, to the node that keeps it; a node it makes
-- itself keeps them as any rule node does.
local function passing_collapser(name)
	return function(_, ...)
		-- a lone node, nothing to pass on
		if select("#", ...) == 1 then
			local v = ...
			if type(v) == "table" and not anonymous_texts[v] then return v end
		end
		-- the values are read from a table: select(i, ...) in a loop would
		-- copy them all for each one
		local values, n = {...}, select("#", ...)
		local count, last = 0, nil
		for i = 1, n do
			local v = values[i]
			if not isanonymous(v) then
				count = count + 1
				last = v
			end
		end
		if count == 1 then
			if type(last) == "table" then return wrapped(nil, ...) end
			local kept = {}
			for i = 1, n do
				local v = values[i]
				if isanonymous(v) then kept[#kept + 1] = v end
			end
			return unpack(kept)
		end
		values.rule = name
		return recorder(values)
	end
end

-- The values of a body without the anonymous tokens passed on to it.
local function without_anonymous(_, ...)
	local values, kept = {...}, 0
	for i = 1, select("#", ...) do
		local v = values[i]
		if wrappers[v] then
			-- its node
			for j = 1, #v do
				if not isanonymous(v[j]) then v = v[j] break end
			end
		end
		if not isanonymous(v) then
			kept = kept + 1
			values[kept] = v
		end
	end
	return unpack(values, 1, kept)
end

-- Whether the printer needs the anonymous tokens of a rule: an anonymous
-- token inside a choice or a repetition.
local passthrough = {mul = true, Assert = true, Word = true}

local function has_anonymous(p)
	if type(p) == "string" then return true end
	if not isproxy(p) then return false end
	if p.op == "Token" then return true end
	if p.op == "Assert" or p.op == "Word" or p.op == "pow" then return has_anonymous(p[1]) end
	if p.op == "mul" or p.op == "add" then return has_anonymous(p[1]) or has_anonymous(p[2]) end
	return false
end

local function needs_record(p)
	if not isproxy(p) then return false end
	if p.op == "add" or p.op == "pow" then return has_anonymous(p) end
	if passthrough[p.op] then
		return needs_record(p[1]) or (p.op == "mul" and needs_record(p[2]))
	end
	return false
end


-- Deep nesting.  LPeg turns the captures of a match into values
-- recursively, and only to a nesting depth of 200, which the node captures of
-- a few dozen nested brackets reach.  The captures of a match can be taken
-- out of the nesting: a match-time capture turns them into values as soon as
-- it has matched, keeps those values aside (by rule and start position), and
-- a capture in its place gives them back when the captures are evaluated.
-- That costs a call and a table each time, so the grammar does it only once
-- every few turns of a cycle: the rules on cycles are compiled several
-- times, each copy's references that close a cycle lead to the next copy,
-- and only the last copy's lead back to the first through such a capture.
-- The nesting of captures is then bounded by the grammar, not the source,
-- and sources nested less deeply than the number of copies pay nothing.
-- The values are kept aside rather than returned because values returned
-- while matching stay on the Lua stack until the whole match ends.
-- A rule's values at one position are always the same, so a second match of
-- the same rule at the same place (a lookahead, an abandoned alternative)
-- keeps what the first one kept.

-- Capture levels a nesting may use between two such captures, out of LPeg's
-- 200 (tokens at the leaves take the rest), the capture levels counted for
-- one rule, and the rules a grammar may have, of LPeg's 250.
local CAPTURE_LEVELS = 180
local LEVELS_PER_RULE = 2
local MAX_RULES = 240

-- Names of the rules that a rule body refers to, in order.
local function references(proxy, rules, out)
	if not isproxy(proxy) then return out end
	if proxy.op == "V" then
		if rules[proxy[1]] then out[#out + 1] = proxy[1] end
		return out
	end
	for i = 1, #proxy do references(proxy[i], rules, out) end
	return out
end

-- rule name -> the names of the rules its body refers to
local function rule_references(rule_proxies)
	local refs = {}
	for name, proxy in pairs(rule_proxies) do refs[name] = references(proxy[1].patt, rule_proxies, {}) end
	return refs
end

-- How the rules nest: `closers`, rule name to the set of the rules it refers
-- to along a back edge of a depth-first walk from the root (every cycle holds
-- one); `copied`, the rules on or below a cycle; `copies`, how many times
-- those are compiled.  Rules that tokens refer to are not followed: tokens
-- are leaves of the tree.
function Parser:nesting_plan(rule_proxies, refs, ntokens)
	local state, closers = {}, {}
	local function visit(name)
		state[name] = "open"
		for _, ref in ipairs(refs[name]) do
			if state[ref] == "open" then
				closers[name] = closers[name] or {}
				closers[name][ref] = true
			elseif state[ref] == nil then
				visit(ref)
			end
		end
		state[name] = "done"
	end
	if rule_proxies[self.root] then visit(self.root) end
	local names = sorted_names(rule_proxies)
	for _, name in ipairs(names) do
		if state[name] == nil then visit(name) end
	end
	-- the longest chain of rules without a back edge
	local longest = {}
	local function chain(name)
		if longest[name] then return longest[name] end
		local n = 0
		for _, ref in ipairs(refs[name]) do
			if not (closers[name] and closers[name][ref]) then n = math.max(n, chain(ref)) end
		end
		longest[name] = n + 1
		return n + 1
	end
	local depth = 0
	for _, name in ipairs(names) do depth = math.max(depth, chain(name)) end
	local copied, ncopied = {}, 0
	local function mark(name)
		if copied[name] then return end
		copied[name] = true
		ncopied = ncopied + 1
		for _, ref in ipairs(refs[name]) do mark(ref) end
	end
	for _, targets in pairs(closers) do
		for ref in pairs(targets) do mark(ref) end
	end
	local copies = 1
	if ncopied > 0 then
		copies = math.max(1, math.floor(CAPTURE_LEVELS / (LEVELS_PER_RULE * depth)) - 1)
		while copies > 1 and #names + ntokens + (copies - 1) * ncopied > MAX_RULES do
			copies = copies - 1
		end
	end
	return {closers = closers, copied = copied, copies = copies}
end

local function copy_name(name, copy)
	if copy == 1 then return name end
	return name .. "#" .. copy
end

-- A reference to rule `name` through which values are kept aside.
function Parser:set_aside(name)
	local function keep(_, _, start, ...)
		-- `patt` may also be matched directly, outside `parse`
		local all = self.kept
		if not all then
			all = {}
			self.kept = all
		end
		local kept = all[name]
		if not kept then
			kept = {}
			all[name] = kept
		end
		if kept[start] == nil then kept[start] = {n = select("#", ...), ...} end
		return true
	end
	local function give(start)
		local v = self.kept[name][start]
		return unpack(v, 1, v.n)
	end
	return (lpeg.Cp() / give) * lpeg.Cmt(lpeg.Cp() * lpeg.V(name), keep)
end

-- How each rule treats anonymous tokens: "record" (its nodes keep them),
-- "pass" (a collapsable rule that hands them on), "drop" (a handler rule,
-- whose handler gets the body's values as they are), or nil (none needed).
-- A rule that refers to a passing rule gets its tokens, and so keeps or
-- passes them on itself.
function Parser:anonymous_plan(rule_proxies, refs)
	local annotations = self.dsl.annotations
	local plan = {}
	local function refers_to_passing(name)
		for _, ref in ipairs(refs[name]) do
			if plan[ref] == "pass" then return true end
		end
		return false
	end
	local changed = true
	while changed do
		changed = false
		for name, proxy in pairs(rule_proxies) do
			if plan[name] == nil then
				local annotation = annotations[name] or {}
				local body = proxy[1].patt
				local mode
				if annotation.handler then
					if refers_to_passing(name) then mode = "drop" end
				elseif annotation.collapsable then
					if has_anonymous(body) or refers_to_passing(name) then mode = "pass" end
				elseif needs_record(body) or refers_to_passing(name) then
					mode = "record"
				end
				if mode then
					plan[name] = mode
					changed = true
				end
			end
		end
	end
	return plan
end

-- What is known of the values an expression of a rule body gives, in a
-- rule of the given mode: `count`, the number of nodes among them when it
-- is always the same; `least`, the fewest nodes; `tables`, whether every
-- value is a table (a token or rule node, or an anonymous value); `pure`,
-- whether there are no anonymous values among them.  `one` is the set of
-- rules known to give exactly one node, `passing` that of collapsable
-- rules that give one node or one wrapper of it with the anonymous values
-- they pass on.
local UNKNOWN = {least = 0, tables = false}
local NONE_GIVEN = {count = 0, least = 0, tables = true, pure = true}
local ANONYMOUS_GIVEN = {count = 0, least = 0, tables = true}
local ONE_TABLE = {count = 1, least = 1, tables = true, pure = true}

local function literal(v)
	local t = type(v)
	return t == "string" or t == "number" or t == "boolean"
end

local function value_shape(p, known, mode)
	if type(p) == "string" or isproxy(p) and p.op == "Token" then
		-- an anonymous token gives a value where its rule keeps or passes them
		if mode == "record" or mode == "pass" then return ANONYMOUS_GIVEN end
		return NONE_GIVEN
	end
	if not isproxy(p) then return UNKNOWN end
	local op = p.op
	if op == "V" then
		local name = p[1]
		if known.rules[name] then
			-- a rule that passes anonymous values on gives them in one value
			if known.one[name] or known.passing[name] then return ONE_TABLE end
			return UNKNOWN
		end
		return known.tokens[name] and ONE_TABLE or UNKNOWN
	elseif op == "unm" then
		return NONE_GIVEN
	elseif op == "P" or op == "S" or op == "R" then
		for i = 1, #p do
			if not literal(p[i]) then return UNKNOWN end
		end
		return NONE_GIVEN
	elseif op == "Assert" or op == "Word" then
		return value_shape(p[1], known, mode)
	elseif op == "mul" or op == "add" then
		local a, b = value_shape(p[1], known, mode), value_shape(p[2], known, mode)
		local tables, pure = a.tables and b.tables, a.pure and b.pure
		if op == "mul" then
			return {count = a.count and b.count and a.count + b.count, least = a.least + b.least,
				tables = tables, pure = pure}
		end
		return {count = a.count == b.count and a.count or nil, least = math.min(a.least, b.least),
			tables = tables, pure = pure}
	elseif op == "pow" then
		local a, n = value_shape(p[1], known, mode), p[2]
		if a.count == 0 then return {count = 0, least = 0, tables = a.tables, pure = a.pure} end
		return {least = type(n) == "number" and n > 0 and n * a.least or 0, tables = a.tables, pure = a.pure}
	end
	return UNKNOWN
end

-- The rules that give exactly one node: a rule node, or a collapsable rule
-- whose body gives tables only (its only child, or a node of its own),
-- with the anonymous values it passes on if it does.  Rules on a cycle are
-- first taken to give one and dropped until nothing changes, since a match
-- is finite.  Returns what value_shape needs to know.
function Parser:value_plan(rule_proxies, anonymous)
	local annotations = self.dsl.annotations
	local one, passing = {}, {}
	for name in pairs(rule_proxies) do
		local annotation = annotations[name] or {}
		if not annotation.handler then
			if not annotation.collapsable or anonymous[name] == nil then
				one[name] = true
			elseif anonymous[name] == "pass" then
				passing[name] = true
			end
		end
	end
	local known = {rules = rule_proxies, tokens = self.tokens, one = one, passing = passing}
	local function drop(set, mode)
		local changed = false
		for name in pairs(set) do
			local annotation = annotations[name] or {}
			if annotation.collapsable and not value_shape(rule_proxies[name][1].patt, known, mode).tables then
				set[name] = nil
				changed = true
			end
		end
		return changed
	end
	repeat
		local changed = drop(one, nil)
		changed = drop(passing, "pass") or changed
	until not changed
	return known
end

-- A rule needs no record of its anonymous tokens where the printer, walking
-- the definition over the node's children alone, cannot take another way
-- than the source did: a sequence of anonymous tokens and references that
-- give one node each, with at most one repetition or optional part, after
-- every reference and holding references of its own; an optional part
-- may end with one more such part, a repetition with none.  Each such part
-- is then taken as often as the children left make it match, and is the
-- last to take any.
local function sequence(p, out)
	if isproxy(p) and p.op == "mul" then
		sequence(p[1], out)
		sequence(p[2], out)
	else
		out[#out + 1] = p
	end
	return out
end

local function unasserted(p)
	while isproxy(p) and p.op == "Assert" do p = p[1] end
	return p
end

local function item_kind(p, known)
	p = unasserted(p)
	if type(p) == "string" then return "anonymous" end
	if not isproxy(p) then return nil end
	if p.op == "Token" then return "anonymous" end
	if p.op == "V" then
		local name = p[1]
		if known.rules[name] then return known.one[name] and "reference" or nil end
		return known.tokens[name] and "reference" or nil
	end
	if p.op == "pow" and (p[2] == 0 or p[2] == -1) then return "part" end
	return nil
end

-- Whether the walk of `p` is fixed by the children; the second result
-- tells whether it always takes one.
local function walk_fixed(p, known, in_repetition)
	local takes, ended = false, false
	for _, item in ipairs(sequence(p, {})) do
		local kind = item_kind(item, known)
		if kind == "reference" then
			if ended then return false end
			takes = true
		elseif kind == "part" then
			if ended or in_repetition then return false end
			local part = unasserted(item)
			local fixed, part_takes = walk_fixed(part[1], known, part[2] == 0)
			if not (fixed and part_takes) then return false end
			ended = true
		elseif kind ~= "anonymous" then
			return false
		end
	end
	return true, takes
end

-- Drops the records the printer does not need; a rule that gets the
-- anonymous tokens of a passing rule keeps its record.
function Parser:drop_fixed_records(rule_proxies, refs, anonymous, known)
	for name, mode in pairs(anonymous) do
		if mode == "record" then
			local passed = false
			for _, ref in ipairs(refs[name]) do
				if anonymous[ref] == "pass" then passed = true end
			end
			if not passed and walk_fixed(rule_proxies[name][1].patt, known, false) then anonymous[name] = nil end
		end
	end
end

-- A collapsable level `tighter * (op * tighter)^0` folds each pair into
-- the node made by the first one, so that a lone operand passes through
-- without a call; the first pair comes after this marker.
local FIRST = {}

-- The same in a rule that passes anonymous values on: its nodes keep them
-- in their record.  Most pairs hold none; they take the short way.
local function recording_folder(name)
	local function slow(node, record, ...)
		if record == NONE then record = nil end
		for i = 1, select("#", ...) do record = add_recorded(node, record, (select(i, ...))) end
		return setmetatable(node, record or NONE)
	end
	return function(acc, first, ...)
		if first == FIRST then
			local values = {acc, ...}
			for i = 1, #values do
				local v = values[i]
				if anonymous_texts[v] or wrappers[v] then return slow({rule = name}, nil, acc, ...) end
			end
			values.rule = name
			return setmetatable(values, NONE)
		end
		local n = select("#", ...)
		if n == 1 then
			local v = ...
			if not (anonymous_texts[first] or wrappers[first] or anonymous_texts[v] or wrappers[v]) then
				local k = #acc
				acc[k + 1], acc[k + 2] = first, v
				return acc
			end
		end
		return slow(acc, getmetatable(acc), first, ...)
	end
end

local function folder(name)
	return function(acc, first, ...)
		if first == FIRST then
			local node = {acc, ...}
			node.rule = name
			return node
		end
		local n = #acc + 1
		acc[n] = first
		for i = 1, select("#", ...) do acc[n + i] = (select(i, ...)) end
		return acc
	end
end

function Parser:rule_handlers(ignore, plan, anonymous, known)
	local one = known.one
	local annotations = self.dsl.annotations
	local handlers = {}
	-- the rule whose body is being evaluated, and which copy of it
	local current, copy = nil, 1

	function handlers.Token(text)
		if type(text) ~= "string" then
			error(("DSL: rule '%s': an anonymous token needs a string, got %s"):format(tostring(current),
				type(text)), 0)
		end
		local patt = lpeg.P(text)
		-- a rule that keeps or passes on its anonymous tokens sees them
		local mode = anonymous[current]
		if mode == "record" or mode == "pass" then patt = patt * lpeg.Cc(anonymous_value(text)) end
		if self.anonymous_token_trace then
			local name = '"' .. text .. '"'
			patt = step(function(i) self:trytoken(name, i) end) * patt
				* step(function(i) self:matchtoken(name, i) end)
		end
		if self.diagnosis and current ~= "keywords" then patt = patt + self:tried(("'%s'"):format(text)) end
		return patt
	end

	local closers, copied, copies = plan.closers, plan.copied, plan.copies
	function handlers.V(name)
		-- a token a rule refers to notes a failed try (when diagnosing);
		-- the keywords, read inside tokens, do not
		if self.diagnosis and current ~= "keywords" and self.tokens[name] and not self.rule_names[name] then
			return lpeg.V(TRIED .. name)
		end
		if not copied[name] then return lpeg.V(name) end
		if closers[current] and closers[current][name] then
			if copy < copies then return lpeg.V(copy_name(name, copy + 1)) end
			return self:set_aside(name)
		end
		return lpeg.V(copy_name(name, copy))
	end

	-- a bare string in a sequence or a choice is an anonymous token too
	local function operand(v)
		if type(v) == "string" then return handlers.Token(v) end
		return v
	end

	function handlers.mul(a, b)
		return lpeg.P(operand(a)) * ignore * operand(b)
	end

	function handlers.add(a, b)
		return lpeg.P(operand(a)) + operand(b)
	end

	local function repetition(a, n, after)
		local ok, patt = pcall(function() return (lpeg.P(a) * ignore * after)^n end)
		if not ok then
			zel_errors.pass_memory_error(patt)
			error(("DSL: rule '%s': %s"):format(tostring(current), tostring(patt):gsub("^[^:]*:%d+: ", "")), 0)
		end
		return patt
	end

	function handlers.pow(a, n)
		return repetition(a, n, lpeg.P(true))
	end

	local word_end = -(patterns.idchar + patterns.digit)
	function handlers.Word(a)
		return lpeg.P(a) * word_end
	end

	function handlers.Assert(a, ctx)
		return lpeg.P(a) + self:failure(ctx)
	end

	local function pattern(p)
		if isproxy(p) then return p:eval(handlers) end
		return operand(p)
	end

	-- A collapsable rule whose body gives tables only, compiled by what its
	-- parts give: one node passes as it is (with the anonymous values
	-- around it, in a rule that passes them on), a known number of nodes
	-- makes a node, a choice is compiled by its alternatives and a level
	-- by folding; a collapser is left for what only the values tell.
	local function collapsed(name, body, mode)
		local shape = value_shape(body, known, mode)
		if shape.count == 1 and shape.pure then return pattern(body) end
		if isproxy(body) and body.op == "add" then
			return lpeg.P(collapsed(name, body[1], mode)) + collapsed(name, body[2], mode)
		end
		if shape.count == 1 then return (lpeg.Cc(marker) * pattern(body)) / wrapped end
		if shape.count then
			if mode == "pass" then return (lpeg.Cc(marker) * pattern(body)) / record_builder(name) end
			return lpeg.Ct(pattern(body) * patterns.field("rule", name))
		end
		local rest = isproxy(body) and body.op == "mul" and body[2]
		if isproxy(rest) and rest.op == "pow" and (rest[2] == 0 or rest[2] == -1) then
			local a, b = value_shape(body[1], known, mode), value_shape(rest[1], known, mode)
			if a.count == 1 and a.pure and b.least >= 1 and b.pure then
				-- as handlers.mul and handlers.pow build it, the first pair apart
				local first_patt, pair_patt = pattern(body[1]), pattern(rest[1])
				local first = lpeg.Cg(lpeg.Cc(FIRST) * pair_patt) * ignore
				if rest[2] == 0 then first = first * repetition(lpeg.Cg(pair_patt), 0, lpeg.P(true)) end
				return lpeg.Cf(lpeg.P(first_patt) * ignore * first^-1,
					(mode == "pass" and recording_folder or folder)(name))
			end
		end
		local make = mode == "pass" and passing_collapser or collapser
		return (lpeg.Cc(marker) * pattern(body)) / make(name)
	end

	function handlers.Rule(t)
		local name, body = t.name, t.patt
		if not isproxy(body) then
			error(("DSL: rule '%s' is not a pattern expression (%s)"):format(tostring(name), type(body)), 0)
		end
		current = name
		local mode = anonymous[name]
		local annotation = annotations[name] or {}
		local looped = name == self.root and copy == 1 and body.op == "pow" and body[2] == 0
		local patt
		if looped then
			-- The root is a repetition (program = stmt^0): each item it
			-- reads notes where it ended, so that a failed parse is
			-- explained from the start of the item that failed, and a
			-- recovering parse goes on from there.
			local item = isproxy(body[1]) and body[1]:eval(handlers) or operand(body[1])
			local progress = lpeg.P(function(_, i)
				self.progress = i
				return true
			end)
			patt = repetition(item, 0, progress)
			self.root_loop = true
		elseif annotation.collapsable and not annotation.handler
				and (mode == nil and one[name] or mode == "pass" and known.passing[name]) then
			patt = collapsed(name, body, mode)
		else
			patt = body:eval(handlers)
		end
		local def = Nodes.Rule{name = name, patt = patt}
		utilities.table_derive(def, annotation)
		self.rule_definitions[name] = body
		if def.handler then
			if mode == "drop" then patt = (lpeg.Cc(marker) * patt) / without_anonymous end
			patt = lpeg.Cmt(patt, def.handler)
		elseif def.collapsable and (mode == nil and one[name] or mode == "pass" and known.passing[name])
				and not looped then
			-- compiled so above
		elseif def.collapsable then
			patt = (lpeg.Cc(marker) * patt) / (mode == "pass" and passing_collapser or collapser)(name)
		elseif mode == "record" then
			if value_shape(body, known, mode).tables then
				patt = (lpeg.Cc(marker) * patt) / record_builder(name)
			else
				patt = lpeg.Ct(patt * patterns.field("rule", name)) / recorder
			end
		else
			patt = lpeg.Ct(patt * patterns.field("rule", name))
		end
		if self.trace then
			patt = step(function(i) self:startrule(name, i) end) * patt
				* step(function(i) self:matchrule(name, i) end)
				+ lpeg.P(function(_, i)
					self:endrule(name, i)
					return false
				end)
		end
		def.patt = patt
		return def
	end

	-- the second result chooses the copy of the rules to evaluate
	return handlers, function(n) copy = n end
end

function Parser:create_grammar(ignore)
	local rule_proxies = self.rules
	local grammar, ntokens = {self.root}, 0
	for name, def in pairs(self.tokens) do
		grammar[name] = def.patt
		ntokens = ntokens + 1
		if self.diagnosis then grammar[TRIED .. name] = def.patt + self:tried(self:item_label(name)) end
	end
	self.rule_names = rule_proxies
	local refs = rule_references(rule_proxies)
	local plan = self:nesting_plan(rule_proxies, refs, ntokens)
	local anonymous = self:anonymous_plan(rule_proxies, refs)
	local known = self:value_plan(rule_proxies, anonymous)
	self:drop_fixed_records(rule_proxies, refs, anonymous, known)
	local handlers, set_copy = self:rule_handlers(ignore, plan, anonymous, known)
	self.rules = {}
	self.rule_definitions = {}
	local names = sorted_names(rule_proxies)
	for copy = 1, plan.copies do
		set_copy(copy)
		for _, name in ipairs(names) do
			if copy == 1 or plan.copied[name] then
				local def = rule_proxies[name]:eval(handlers)
				if copy == 1 then self.rules[name] = def end
				grammar[copy_name(name, copy)] = def.patt
			end
		end
	end
	self.grammar = grammar
	local start = self:compile_grammar(grammar, rule_proxies)
	-- a collapsed root has no node to keep its anonymous tokens
	if anonymous[self.root] == "pass" then start = (lpeg.Cc(marker) * start) / without_anonymous end
	local finish = -1 + self:failure("unexpected input", false)
	if self.diagnosis then finish = -1 + self:tried("end of input") + finish end
	self.patt = ignore * start * ignore * finish
	-- a root that yields no value must still tell success from failure
	self.matcher = lpeg.Cc(true) * self.patt
	return self.patt
end

-- The rule that refers to `name`, if one does.
local function referrer(rule_proxies, name)
	local function refers(p)
		if not isproxy(p) then return false end
		if p.op == "V" and p[1] == name then return true end
		for i = 1, #p do
			if refers(p[i]) then return true end
		end
		return false
	end
	for _, rule in ipairs(sorted_names(rule_proxies)) do
		if refers(rule_proxies[rule][1].patt) then return rule end
	end
	return nil
end

-- LPeg's grammar, its errors in the description's terms: the rule that
-- refers to a name defined nowhere, a rule by its own name rather than
-- the name of one of its copies (`r#3`).
function Parser:compile_grammar(grammar, rule_proxies)
	local ok, patt = pcall(lpeg.P, grammar)
	if ok then return patt end
	zel_errors.pass_memory_error(patt)
	local msg = tostring(patt):gsub("^[^:]*:%d+: ", "")
	local missing = msg:match("^rule '(.-)' undefined in given grammar$")
	if missing then
		local by = referrer(rule_proxies, missing)
		error(("DSL: %s refers to '%s', which is no token or rule of the description")
			:format(by and ("rule '" .. by .. "'") or "a token", missing), 0)
	elseif msg == "grammar has no initial rule" then
		error(("DSL: the root '%s' is no token or rule of the description"):format(tostring(self.root)), 0)
	end
	error("DSL: " .. msg:gsub("#%d+", ""), 0)
end

function Parser:eval()
	local dsl = self.dsl
	self.rules = {}
	self.comments = {}
	self:create_tokens((dsl.tokens or "") .. "\n" .. (dsl.optokens or ""))
	self:special_rules()
	dsl.annotations.terminals = {collapsable = true}
	self.names = self:defined_names()
	if dsl.rules then self:create_rules(dsl.rules) end
	if dsl.oprules then
		if not self.rules.values then
			error("DSL: No value tokens provided, which is required to generate operator rules "
				.. "(annotate tokens with value = true, or define a rule values)", 0)
		end
		self:create_rules(dsl.oprules)
	end
	if dsl.comments then self:create_comments(dsl.comments) end
	return self:create_grammar(self:ignore_pattern())
end

-- LPeg's backtrack limit (400 by default) holds for every match in the Lua
-- state.  A parse raises it to the parser's own limit, never lowers it, and
-- puts back the limit it found (setmaxstack returns it).

-- One match of the whole text, with the parser's backtrack limit.
local function run_match(self, code, init)
	if not self.patt then self:eval() end
	self.rulestack:clear()
	self.progress = init or 1
	-- a handler may parse with this parser again
	local outer = self.kept
	self.kept = {}
	local limit = self.maxstack
	local previous = lpeg.setmaxstack(limit)
	if previous > limit then lpeg.setmaxstack(previous) end
	local ok, matched, result = pcall(self.matcher.match, self.matcher, code, init)
	lpeg.setmaxstack(previous)
	self.kept = outer
	return ok, matched, result
end

-- A parse that fails stops with a table raised by `failure`; anything else
-- raised is passed on as it is.
local Failure = {}

function Parser:parse(code)
	if type(code) ~= "string" then
		error(("DSL.Parser: parse takes the source text, a string, not %s (a %s)")
			:format(tostring(code), type(code)), 2)
	end
	if self.recover then return self:parse_recovering(code) end
	local ok, matched, result = run_match(self, code)
	if not ok then
		if getmetatable(matched) ~= Failure then zel_errors.rethrow(matched) end
		local msg, pos = self:failure_message(code, matched)
		self.errors:push{ctx = matched.ctx, pos = pos}
		self.last_error = msg
		error(msg, 0)
	end
	if matched then
		self.last_error = nil
		return result
	end
	-- the root rule does not match at all: nil, and the message for who
	-- wants it
	self.last_error = self:failure_message(code, nil)
	return nil
end

-- A step that stops the parse.  An assertion reports at the end of the
-- text before the failure (trimmed), so that a missing item at the end of
-- a line is reported on that line; unexpected input is reported at the
-- furthest point the parse reached.
function Parser:failure(ctx, trim)
	return lpeg.P(function(_, i)
		error(setmetatable({ctx = ctx, pos = i, trim = trim}, Failure), 0)
	end)
end

---------------------------------------------------------------------------
-- Going on after errors

-- The pattern that finds the next synchronising point after a failure:
-- `recover` names a token or a rule, or is the text of an anonymous token;
-- the parse goes on right after it.
function Parser:sync_pattern()
	local sync = self.sync
	if sync then return sync end
	local name = self.recover
	local patt
	if self.tokens[name] then
		patt = self.tokens[name].patt
	elseif self.rules[name] then
		local grammar = {name}
		for k, v in pairs(self.grammar) do grammar[k] = v end
		grammar[1] = name
		patt = lpeg.P(grammar)
	else
		patt = lpeg.P(name)
	end
	-- the position after the first place at which it matches
	self.sync = lpeg.P{(lpeg.P(patt) / 0 * lpeg.Cp()) + 1 * lpeg.V(1)}
	return self.sync
end

-- With `recover`, a parse that meets an error notes it and goes on right
-- after the next synchronising point, to report every error of the text in
-- one pass. Returns the tree and the list of errors: the tree is made of
-- the items of a repeating root that parsed (nil when the root is no
-- repetition and an error was met); each error is a table with `message`
-- (the located message, as parse raises it), `pos`, `line` and `column`.
function Parser:parse_recovering(code)
	if not self.patt then self:eval() end
	local errors, tree = {}, nil
	local from = 1
	while true do
		local ok, matched, result = run_match(self, code, from)
		if ok and matched then
			tree = self:join_trees(tree, result)
			break
		end
		if not ok and getmetatable(matched) ~= Failure then zel_errors.rethrow(matched) end
		local reached = self.root_loop and self.progress or from
		local msg, pos = self:failure_message(code, not ok and matched or nil)
		local line, column = utilities.linecol(code, pos, not ok and matched.trim)
		errors[#errors + 1] = {message = msg, pos = pos, line = line, column = column}
		self.errors:push{ctx = not ok and matched.ctx or "unexpected input", pos = pos}
		if self.root_loop and reached > from then
			-- the items read before the error
			local done, part, items = run_match(self, code:sub(1, reached - 1), from)
			if done and part then tree = self:join_trees(tree, items) end
		end
		local after = lpeg.match(self:sync_pattern(), code, math.max(pos, reached))
		if not after or after > #code + 1 or after <= from then break end
		from = after
	end
	self.last_error = errors[1] and errors[1].message or nil
	if #errors > 0 and not self.root_loop then tree = nil end
	return tree, errors
end

-- The root node made of the items of two parts of a recovering parse.
function Parser:join_trees(tree, part)
	if tree == nil then return part end
	if type(part) == "table" then
		for _, child in ipairs(part) do tree[#tree + 1] = child end
	end
	return tree
end

---------------------------------------------------------------------------
-- Located messages

-- A second parser for the same description, built on the first failure,
-- whose every token, named or anonymous, notes where it was tried in vain:
-- the furthest such place and what was tried there are what a message
-- tells.  `diagnosis` holds that record.
function Parser:diagnoser()
	local d = self.diagnosing_parser
	if not d then
		d = Parser{dsl = self.dsl, root = self.root, mark_position = false, maxstack = self.maxstack}
		d.diagnosis = {furthest = 0, n = 0, expected = {}, seen = {}}
		self.diagnosing_parser = d
	end
	return d
end

-- The step that notes a failed try of `label` at the current position.
function Parser:tried(label)
	local diagnosis = self.diagnosis
	-- called for every failed try: the tables are kept, `seen` holds the
	-- position at which a label was last noted
	local expected, seen = diagnosis.expected, diagnosis.seen
	return lpeg.P(function(_, i)
		local furthest = diagnosis.furthest
		if i > furthest then
			diagnosis.furthest, diagnosis.n = i, 1
			expected[1] = label
			seen[label] = i
		elseif i == furthest and seen[label] ~= i then
			local n = diagnosis.n + 1
			diagnosis.n = n
			expected[n] = label
			seen[label] = i
		end
		return false
	end) * lpeg.P(false)
end

-- How an expected item is named: an operator token by its symbol, an
-- anonymous token by its text, a named token by its name.
function Parser:item_label(name)
	local optokens = self.dsl.optokens_by_name
	local sym = optokens and optokens[name]
	if sym then return ("'%s'"):format(sym) end
	return name
end

-- The furthest place the parse reached and the items tried there. The
-- second parser reads from `from`: the start of the item of a repeating
-- root that failed, where its text is read the same as from the start.
function Parser:diagnose(code, from)
	local d = self:diagnoser()
	local diagnosis = d.diagnosis
	diagnosis.furthest, diagnosis.n = 0, 0
	for label in pairs(diagnosis.seen) do diagnosis.seen[label] = nil end
	local ok, err = run_match(d, code, from)
	if not ok and getmetatable(err) ~= Failure then zel_errors.pass_memory_error(err) end
	return diagnosis.furthest, {unpack(diagnosis.expected, 1, diagnosis.n)}
end

local function expected_text(items)
	if #items == 0 then return nil end
	if #items == 1 then return items[1] end
	return table.concat(items, ", ", 1, #items - 1) .. " or " .. items[#items]
end

-- what stands at position i, for "unexpected ..."
local function found_at(code, i)
	if i > #code then return "end of input" end
	local word = code:match("^[%w_]+", i) or code:sub(i, i)
	if #word > 20 then word = word:sub(1, 20) .. "..." end
	return ("'%s'"):format((word:gsub("\n", "\\n")))
end

-- The message of a failed parse, and the position it names: a failed
-- assertion at its place, with its context and what was expected there;
-- otherwise the furthest place reached, what stands there and what was
-- expected.
function Parser:failure_message(code, failure)
	local furthest, expected = self:diagnose(code, self.root_loop and self.progress or 1)
	local msg, pos, trim
	if failure and failure.ctx ~= "unexpected input" then
		pos, trim = failure.pos, true
		msg = tostring(failure.ctx)
		local items = furthest == pos and expected_text(expected)
		-- the context may say it already: "';' after a statement"
		if items and not msg:find(items, 1, true) then msg = msg .. " (expected " .. items .. ")" end
	else
		pos = math.max(furthest, failure and failure.pos or 1)
		trim = false
		msg = "unexpected " .. found_at(code, pos)
		local items = furthest == pos and expected_text(expected)
		if items then msg = msg .. " (expected " .. items .. ")" end
	end
	return "parsing error: " .. utilities.located(code, pos, msg, trim), pos
end

-- In a rule, an assertion stays a proxy of its own, so that the tree printer
-- can walk through it as through its pattern.
function Parser:err(patt, ctx)
	if isproxy(patt) then return setmetatable({op = "Assert", patt, ctx}, Proxy) end
	return lpeg.P(patt) + self:failure(ctx)
end

function Parser:def(name)
	local body = self.rule_definitions[name]
	assert(body, ("no rule definition for '%s'"):format(tostring(name)))
	return body
end

function Parser:istoken(name)
	return self.rule_definitions[name] == nil
end

function Parser:property(name, k)
	local a = self.dsl.annotations[name]
	return a and a[k]
end

---------------------------------------------------------------------------
-- Parsing events

function Parser:trycomment(i)
	if self.comment_event then self:comment_event("try", i) end
end

function Parser:matchcomment(i, comment)
	if self.comment_event then self:comment_event("match", i, comment) end
end

function Parser:trytoken(name, i)
	if self.token_event then self:token_event("try", name, i) end
end

function Parser:matchtoken(name, i)
	if self.token_event then self:token_event("match", name, i) end
end

function Parser:startrule(name, i)
	self.rulestack:push(name)
	if self.rule_event then self:rule_event("start", name, i) end
end

function Parser:matchrule(name, i)
	if self.rule_event then self:rule_event("match", name, i) end
	self.rulestack:pop()
end

function Parser:endrule(name, i)
	if self.rule_event then self:rule_event("end", name, i) end
	self.rulestack:pop()
end

---------------------------------------------------------------------------
-- Printing a tree back as source

function Parser:print(tree, fmts)
	if not self.patt then self:eval() end
	if not (type(tree) == "table" and tree.rule and self.rule_definitions[tree.rule]) then
		error(("DSL: only a rule node whose rule has a definition can be printed, not %s"):format(
			type(tree) == "table" and (tree.rule and ("a node of rule '" .. tostring(tree.rule) .. "'")
				or tree.token and ("a token " .. tostring(tree.token)) or "a table") or tostring(tree)), 2)
	end
	local AST = require "DSL.walker.AST"
	local Walker = require "DSL.walker.Proxy"
	local wast = AST{ast = tree}
	local walker = Walker{wast = wast, parser = self}
	if not walker:match() or not wast:finished() then
		error(("the tree does not follow the definition of rule '%s' at %s")
			:format(tree.rule, wast:locstring()), 2)
	end
	return walker.wcode:format(fmts)
end

return Parser
