-- Base for tree evaluators that dispatch on the rule name of each node.
local Interpreter = {}
Interpreter.__index = Interpreter

function Interpreter.Alias(name)
	return {alias = true, name = name}
end

local function isalias(v)
	return type(v) == "table" and v.alias == true
end

setmetatable(Interpreter, {__call = function(cls, t)
	t = t or {}
	setmetatable(t, cls)
	local aliased = {}
	for k, v in pairs(t) do
		if isalias(v) then aliased[#aliased + 1] = k end
	end
	for _, k in ipairs(aliased) do
		-- follow chains of aliases, refusing cycles
		local v, seen = t[k], {}
		while isalias(v) do
			assert(not seen[v], v.name)
			seen[v] = true
			local target = t[v.name]
			assert(target ~= nil, v.name)
			v = target
		end
		t[k] = v
	end
	return t
end})

function Interpreter:dispatch(node, ...)
	if node.token then
		return self:token(node, ...)
	end
	local method = self[node.rule]
	assert(method, node.rule)
	return method(self, node, ...)
end

function Interpreter:token(node)
	return node[1]
end

return Interpreter
