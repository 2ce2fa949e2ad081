-- A cursor over a syntax tree that steps forward and back in document order
-- and reports its moves to a listener.
local Stack = require("DSL.datastructures").Stack

local AST = {}
AST.__index = AST

setmetatable(AST, {__call = function(cls, t)
	assert(type(t) == "table" and t.ast ~= nil, "a tree cursor needs a tree (ast)")
	t.nodestack = Stack(t.ast)
	t.positions = {[t.ast] = 0}
	return setmetatable(t, cls)
end})

local function isrulenode(node)
	return type(node) == "table" and node.rule ~= nil
end

function AST:notify(name)
	local listener = self.listener
	if listener then listener:event(name) end
end

function AST:push(node, pos)
	self.positions[node] = pos
	self.nodestack:push(node)
	self:notify("push")
end

function AST:pop()
	self:notify("pop")
	return self.nodestack:pop()
end

-- Moves the parent of the current node one child back.
function AST:pop_back()
	self:pop()
	local parent = self:current()
	if parent ~= nil then
		self.positions[parent] = self.positions[parent] - 1
	end
end

function AST:next()
	local nodestack = self.nodestack
	local node = nodestack[#nodestack]
	if node == nil then return nil end
	if isrulenode(node) then
		local pos = self.positions[node] + 1
		self.positions[node] = pos
		if pos > #node then
			self:pop()
		else
			self:push(node[pos], 0)
		end
	else
		self:pop()
	end
	self:notify("next")
	return nodestack[#nodestack]
end

function AST:prev()
	local node = self:current()
	if node == nil then
		self:push(self.ast, isrulenode(self.ast) and #self.ast or 0)
	elseif isrulenode(node) then
		local pos = self.positions[node]
		if pos <= 0 then
			self:pop_back()
		else
			local child = node[pos]
			self:push(child, isrulenode(child) and #child or 0)
		end
	else
		self:pop_back()
	end
	self:notify("prev")
	return self:current()
end

function AST:next_will_pop(onlyrule)
	local node = self:current()
	if node == nil then return false end
	if isrulenode(node) then
		return self.positions[node] >= #node
	end
	return not onlyrule
end

function AST:prev_will_push()
	local node = self:current()
	if node == nil then return true end
	return isrulenode(node) and self.positions[node] > 0
end

function AST:rulename()
	local node = self:current()
	return type(node) == "table" and node.rule or nil
end

function AST:tokenname()
	local node = self:current()
	return type(node) == "table" and node.token or nil
end

function AST:isrule()
	return isrulenode(self:current())
end

function AST:finished()
	local node = self:current()
	return isrulenode(node) and self.positions[node] == #node
end

function AST:current()
	return self.nodestack:top()
end

function AST:depth()
	return #self.nodestack
end

function AST:nodestring(node)
	node = node or self:current()
	if node == nil then return "<null>" end
	if isrulenode(node) then return "Rule: " .. tostring(node.rule) end
	if type(node) == "table" then
		return "Token: " .. tostring(node.token) .. ":" .. tostring(node[1])
	end
	return tostring(node)
end

function AST:loc()
	local node = self:current()
	return {node = node, idx = node ~= nil and self.positions[node] or nil}
end

function AST:locstring(loc)
	loc = loc or self:loc()
	local s = self:nodestring(loc.node)
	if self:current() ~= nil then
		s = s .. ":" .. tostring(loc.idx or -1)
	end
	return s
end

function AST:printloc()
	print(self:locstring())
end

function AST:register(o)
	self.listener = o
end

return AST
