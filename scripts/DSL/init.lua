-- Language descriptions: tokens, rules, comments and operator levels, from
-- which a parser is generated.
local utilities = require "DSL.utilities"

local DSL = {}
DSL.__index = DSL

setmetatable(DSL, {__call = function(cls, t)
	t = t or {}
	t.annotations = t.annotations or {}
	return setmetatable(t, cls)
end})

-- One counter for every description in this Lua state, so that operator
-- token names never collide between two descriptions.
local opcount = 0

function DSL:opsym(optokens, sym)
	if type(sym) == "table" then
		for _, s in ipairs(sym) do self:opsym(optokens, s) end
	elseif optokens[sym] == nil then
		opcount = opcount + 1
		local name = "OP" .. opcount
		optokens[sym] = name
		optokens[name] = sym
		optokens[#optokens + 1] = name
	end
end

local function choice_of(op)
	local names = {}
	for i, v in ipairs(op) do names[i] = v end
	return table.concat(names, "+")
end

function DSL:unop(child, op, optokens)
	return ("%s = %s + (%s)*%s"):format(op.name, child, choice_of(op), op.name)
end

-- What the assertion after an operator says: the operand it wants, after
-- the level's symbols.
local function operand_wanted(op, optokens)
	local syms = {}
	for i, name in ipairs(op) do syms[i] = ("'%s'"):format(optokens[name] or name) end
	local list = #syms > 1 and table.concat(syms, ", ", 1, #syms - 1) .. " or " .. syms[#syms] or syms[1]
	return ("an operand after %s"):format(list)
end

-- A left-associative level is the child and any number of operator and
-- child pairs, in one node; a right-associative one is the child and at
-- most one operator followed by the level itself, so that a ^ b ^ c nests
-- to the right.
function DSL:binop(child, op, optokens)
	local wanted = operand_wanted(op, optokens):gsub("[\\\"]", "\\%0")
	if op.assoc == "right" then
		return ('%s = %s*((%s)*Assert(%s, "%s"))^-1'):format(op.name, child, choice_of(op), op.name, wanted)
	end
	return ('%s = %s*((%s)*Assert(%s, "%s"))^0'):format(op.name, child, choice_of(op), child, wanted)
end

-- DSL:op has already refused a level with more than one pair of symbols.
function DSL:ternop(child, op, optokens)
	local pair = op[1]
	local first, second
	if type(pair) == "table" then
		first, second = pair[1], pair[2] or pair[1]
	else
		first, second = pair, pair
	end
	local branch = ("%s*(%s*%s*%s*%s)^0"):format(child, first, op.name, second, op.name)
	return ("%s = %s"):format(op.name, branch)
end

function DSL:op(op, prevopname, optokens)
	if op.arity == 3 and #op > 1 then
		error(("DSL: ternary operator level '%s' takes one pair of symbols, as { \"?\", \":\" }"):format(op.name), 0)
	end
	for _, sym in ipairs(op) do self:opsym(optokens, sym) end
	utilities.remap(op, optokens)
	if op.rule then
		return ("%s = %s + %s"):format(op.name, op.rule, prevopname)
	elseif op.arity == 1 then
		return self:unop(prevopname, op, optokens)
	elseif op.arity == 3 then
		return self:ternop(prevopname, op, optokens)
	end
	return self:binop(prevopname, op, optokens)
end

local LEVEL_FIELDS = {name = true, arity = true, rule = true, assoc = true}

-- Refuses what an operator level may not hold: a field it does not know,
-- no name, an associativity that is neither "left" nor "right" or on a
-- level that is not binary.
local function check_level(level, i)
	if type(level) ~= "table" then
		error(("DSL: operator level %d is %s, not a table"):format(i, tostring(level)), 0)
	end
	if type(level.name) ~= "string" then
		error(("DSL: operator level %d has no name (the field name gives its rule)"):format(i), 0)
	end
	for k in pairs(level) do
		if type(k) ~= "number" and not LEVEL_FIELDS[k] then
			error(("DSL: operator level '%s' has a field '%s' it does not know (the fields are name, "
				.. "arity, rule, assoc and the symbols)"):format(level.name, tostring(k)), 0)
		end
	end
	local assoc = level.assoc
	if assoc ~= nil then
		if assoc ~= "left" and assoc ~= "right" then
			error(("DSL: operator level '%s' has assoc %s: it is \"left\" or \"right\""):format(level.name,
				tostring(assoc)), 0)
		elseif (level.arity == 1 or level.arity == 3) or level.rule then
			error(("DSL: operator level '%s' has assoc, which only a binary level without a rule "
				.. "has"):format(level.name), 0)
		end
	end
end

function DSL:create_ops(list)
	local optokens = {}
	for i, level in ipairs(list) do check_level(level, i) end
	local rules = {}
	local child = "values"
	for _, level in ipairs(list) do
		rules[#rules + 1] = self:op(level, child, optokens)
		self.annotations[level.name] = {collapsable = true}
		child = level.name
	end
	rules[#rules + 1] = ("expression =  %s"):format(child)
	self.annotations.expression = {collapsable = true}
	local tokens = {}
	for i, name in ipairs(optokens) do
		-- %q keeps symbols holding quotes or backslashes valid Lua
		tokens[i] = ("%s = P%q"):format(name, optokens[name])
	end
	self.optokens = table.concat(tokens, "\n")
	self.oprules = table.concat(rules, "\n")
	self.optokens_by_name = {}
	for _, name in ipairs(optokens) do self.optokens_by_name[name] = optokens[name] end
end

local function symlen(sym)
	if type(sym) == "table" then return 2 end
	return #sym
end

-- Longest symbols first, so that a choice tries "<=" before "<"; symbols of
-- equal length keep their order.
function DSL:sort_ops()
	for _, level in ipairs(self.ops or {}) do
		local syms = {}
		for i, sym in ipairs(level) do syms[i] = {sym = sym, i = i} end
		table.sort(syms, function(a, b)
			local la, lb = symlen(a.sym), symlen(b.sym)
			if la ~= lb then return la > lb end
			return a.i < b.i
		end)
		for i, entry in ipairs(syms) do level[i] = entry.sym end
	end
end

-- the fields of a description; the generated ones come from ops
local DESCRIPTION_FIELDS = {tokens = true, rules = true, comments = true, ops = true,
	annotations = true, optokens = true, oprules = true, optokens_by_name = true}
local ANNOTATION_FIELDS = {value = true, keyword = true, collapsable = true, handler = true}

-- Refuses a field of the description, or of an annotation, that it does
-- not know: a misspelt one would be ignored.
function DSL:check()
	for k in pairs(self) do
		if not DESCRIPTION_FIELDS[k] then
			error(("DSL: the description has a field '%s' it does not know (the fields are tokens, "
				.. "rules, comments, ops and annotations)"):format(tostring(k)), 0)
		end
	end
	for name, annotation in pairs(self.annotations) do
		if type(annotation) ~= "table" then
			error(("DSL: the annotation of '%s' is %s, not a table"):format(tostring(name), tostring(annotation)), 0)
		end
		for k in pairs(annotation) do
			if not ANNOTATION_FIELDS[k] then
				error(("DSL: the annotation of '%s' has a field '%s' it does not know (the fields are "
					.. "value, keyword, collapsable and handler)"):format(tostring(name), tostring(k)), 0)
			end
		end
	end
end

function DSL:parser(args)
	self:check()
	if self.ops and not self.oprules then
		self:sort_ops()
		self:create_ops(self.ops)
	end
	if type(args) == "string" then args = {root = args} end
	args = args or {}
	args.dsl = self
	return require("DSL.Parser")(args)
end

return DSL
