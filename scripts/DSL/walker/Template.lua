-- A cursor over the pieces of one code node.
local Template = {}
Template.__index = Template

setmetatable(Template, {__call = function(cls, t)
	assert(type(t) == "table" and t.codeast, "a child cursor needs a code node (codeast)")
	t.idx = t.idx or 1
	return setmetatable(t, cls)
end})

function Template:next()
	self.idx = self.idx + 1
	return self:current()
end

function Template:prev()
	self.idx = self.idx - 1
	return self:current()
end

function Template:loc()
	return self.idx
end

function Template:rewind(loc)
	self.idx = loc
end

function Template:current()
	return self.codeast[self.idx]
end

function Template:nodestring(node)
	node = node or self:current()
	if node == nil then return "<null>" end
	if type(node) == "table" then
		local n = node.node
		local name = type(n) == "table" and (n.rule or n.token) or n
		return "Codenode: " .. tostring(name)
	end
	return tostring(node)
end

return Template
