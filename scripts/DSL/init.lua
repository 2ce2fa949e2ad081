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

function DSL:binop(child, op, optokens)
	return ('%s = %s*((%s)*Assert(%s, "%s"))^0'):format(op.name, child, choice_of(op), child, op.name)
end

function DSL:ternop(child, op, optokens)
	if #op > 1 then error("TODO") end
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
	if op.arity == 3 and #op > 1 then error("TODO") end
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

function DSL:create_ops(list)
	local optokens = {}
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

function DSL:parser(args)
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
