-- Parser generator: evaluates a language description with pattern proxies,
-- rewrites rules to skip whitespace and comments between items, and compiles
-- one LPeg grammar that builds a syntax tree.
local lpeg = require "lpeg"
local patterns = require "DSL.patterns"
local proxies = require "DSL.proxies"
local utilities = require "DSL.utilities"
local Nodes = require "DSL.Nodes"
local Stack = require("DSL.datastructures").Stack

local isproxy, Proxy = proxies.isproxy, proxies.Proxy

local Parser = {}
Parser.__index = Parser

setmetatable(Parser, {__call = function(cls, t)
	assert(type(t) == "table" and t.dsl, "a parser needs a language description (dsl)")
	assert(t.root, "a parser needs a root rule name (root)")
	t.mark_position = utilities.optbool(t.mark_position, true)
	t.trace = utilities.optbool(t.trace, false)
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
	if not f then error(msg, 2) end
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

function Parser:eval_rules(code)
	local rules = self.rules
	local base = with_patterns{
		P = proxies.P, S = proxies.S, R = proxies.R, C = proxies.C,
		T = proxies.Token, Token = proxies.Token, Ignore = proxies.Ignore,
		Assert = function(patt, ctx) return self:err(patt, ctx) end,
	}
	local env = setmetatable({}, {
		__index = function(_, k)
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
	error(("%s is not a pattern (%s)"):format(what, type(v)), 3)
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

function Parser:rule_handlers(ignore)
	local annotations = self.dsl.annotations
	local handlers = {}

	function handlers.Token(text)
		if type(text) ~= "string" then
			error(("an anonymous token needs a string, got %s"):format(type(text)), 2)
		end
		local patt = lpeg.P(text)
		if self.anonymous_token_trace then
			local name = '"' .. text .. '"'
			patt = step(function(i) self:trytoken(name, i) end) * patt
				* step(function(i) self:matchtoken(name, i) end)
		end
		return patt
	end

	function handlers.mul(a, b)
		return lpeg.P(a) * ignore * b
	end

	function handlers.pow(a, n)
		return (lpeg.P(a) * ignore)^n
	end

	local word_end = -(patterns.idchar + patterns.digit)
	function handlers.Word(a)
		return lpeg.P(a) * word_end
	end

	function handlers.Assert(a, ctx)
		return lpeg.P(a) + self:failure(ctx)
	end

	function handlers.Rule(t)
		local name, body = t.name, t.patt
		if not isproxy(body) then
			error(("rule '%s' is not a pattern expression (%s)"):format(tostring(name), type(body)), 2)
		end
		local patt = body:eval(handlers)
		local def = Nodes.Rule{name = name, patt = patt}
		utilities.table_derive(def, annotations[name] or {})
		self.rule_definitions[name] = body
		if def.handler then
			patt = lpeg.Cmt(patt, def.handler)
		elseif def.collapsable then
			patt = (lpeg.Cc(marker) * patt) / collapser(name)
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

	return handlers
end

function Parser:create_grammar(ignore)
	local handlers = self:rule_handlers(ignore)
	local rule_proxies = self.rules
	self.rules = {}
	self.rule_definitions = {}
	local grammar = {self.root}
	for name, def in pairs(self.tokens) do grammar[name] = def.patt end
	for _, name in ipairs(sorted_names(rule_proxies)) do
		local def = rule_proxies[name]:eval(handlers)
		self.rules[name] = def
		grammar[name] = def.patt
	end
	self.patt = ignore * lpeg.P(grammar) * ignore * (-1 + self:failure("unexpected input", false))
	-- a root that yields no value must still tell success from failure
	self.matcher = lpeg.Cc(true) * self.patt
	return self.patt
end

function Parser:eval()
	local dsl = self.dsl
	self.rules = {}
	self.comments = {}
	self:create_tokens((dsl.tokens or "") .. "\n" .. (dsl.optokens or ""))
	self:special_rules()
	dsl.annotations.terminals = {collapsable = true}
	if dsl.rules then self:create_rules(dsl.rules) end
	if dsl.oprules then
		assert(self.rules.values, "No value tokens provided, which is required to generate operator rules")
		self:create_rules(dsl.oprules)
	end
	if dsl.comments then self:create_comments(dsl.comments) end
	return self:create_grammar(self:ignore_pattern())
end

function Parser:parse(code)
	if not self.patt then self:eval() end
	self.rulestack:clear()
	local ok, result = self.matcher:match(code)
	if ok then return result end
	return nil
end

-- A step that stops the parse with a located message.  An assertion reports
-- at the end of the text before the failure (trimmed), so that a missing
-- item at the end of a line is reported on that line; unexpected input is
-- reported at its own first character.
function Parser:failure(ctx, trim)
	return lpeg.P(function(s, i)
		self.errors:push{ctx = ctx, pos = i}
		local line, col = utilities.linecol(s, i, trim)
		error(("parsing error: %s at %d:%d"):format(tostring(ctx), line, col), 1)
	end)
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
	assert(type(tree) == "table" and tree.rule and self.rule_definitions[tree.rule],
		"only a rule node whose rule has a definition can be printed")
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
