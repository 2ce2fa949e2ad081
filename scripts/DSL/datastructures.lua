-- A stack and a one-to-many map.
local Stack = {}
Stack.__index = Stack

setmetatable(Stack, {__call = function(cls, init)
	return setmetatable({init}, cls)
end})

function Stack:push(v)
	self[#self + 1] = v
	return v
end

function Stack:pop()
	local n = #self
	if n == 0 then return nil end
	local v = self[n]
	self[n] = nil
	return v
end

function Stack:set(v)
	self[math.max(#self, 1)] = v
end

function Stack:top()
	return self[#self]
end

function Stack:clear()
	for i = #self, 1, -1 do self[i] = nil end
end

local OneToMany = {}
OneToMany.__index = OneToMany

setmetatable(OneToMany, {__call = function(cls)
	return setmetatable({mapping = {}}, cls)
end})

function OneToMany:map(k, v)
	local list = self.mapping[k]
	if not list then
		list = {}
		self.mapping[k] = list
	end
	list[#list + 1] = v
end
OneToMany.add = OneToMany.map

function OneToMany:mapmany(map, v)
	for k in pairs(map) do self:map(k, v) end
end

function OneToMany:index(k)
	return self.mapping[k]
end
OneToMany.get = OneToMany.index

function OneToMany:remove(k)
	self.mapping[k] = nil
end

function OneToMany:print()
	for k, list in pairs(self.mapping) do
		print(tostring(k), #list)
	end
end

return {Stack = Stack, OneToMany = OneToMany}
