-- Walks rule definitions in step with a syntax tree, so that the anonymous
-- tokens the parser matched without keeping come back into a code tree.
local Stack = require("DSL.datastructures").Stack
local proxies = require "DSL.proxies"
local Proxy, isproxy = proxies.Proxy, proxies.isproxy
local Code = require "DSL.walker.Code"

local Walker = {}
Walker.__index = Walker

setmetatable(Walker, {__call = function(cls, t)
	assert(type(t) == "table" and t.wast, "a rule walker needs a tree cursor (wast)")
	assert(t.parser, "a rule walker needs a parser")
	t.wcode = t.wcode or Code{wast = t.wast}
	t.proxy = t.proxy or t.parser:def(t.wast.ast.rule)
	t.proxystack = Stack(t.proxy)
	return setmetatable(t, cls)
end})

local function isrulenode(node)
	return type(node) == "table" and node.rule ~= nil
end

local walkable = {add = true, mul = true, pow = true, V = true, Token = true, Assert = true, Word = true}

function Walker:match(tokens)
	return self:dispatch(self.proxy)
end

-- Where the walk stands: the cursor's place and the code builder's.
function Walker:mark()
	local wast, codenode = self.wast, self.wcode.nodestack:top()
	local node = wast:current()
	return wast:depth(), node, node ~= nil and wast.positions[node] or nil, codenode, codenode and #codenode or 0
end

-- Takes a failed walk back to where it started, cursor and pieces alike, so
-- that the next alternative starts from the same place.
function Walker:restore(depth, node, pos, codenode, npieces)
	local wast = self.wast
	local positions, nodestack = wast.positions, wast.nodestack
	while not (#nodestack == depth and nodestack[depth] == node
			and (node == nil or positions[node] == pos)) do
		if #nodestack == 0 and depth ~= 0 then
			error("rule walker lost its place in the tree", 2)
		end
		wast:prev()
	end
	if codenode then
		for i = #codenode, npieces + 1, -1 do codenode[i] = nil end
	end
end

function Walker:dispatch(proxy)
	if getmetatable(proxy) ~= Proxy then
		if type(proxy) == "string" then
			-- a bare string in a sequence is matched as a literal, like T"..."
			self:append_token(proxy)
			return true
		end
		if not isproxy(proxy) then
			error(("cannot print through %s (%s) in rule '%s'")
				:format(tostring(proxy), type(proxy), tostring(self.wast:rulename())), 2)
		end
	end
	local op = proxy.op
	if not walkable[op] then
		error(("cannot print through %s in rule '%s'")
			:format(tostring(proxy), tostring(self.wast:rulename())), 2)
	end
	-- the same as mark(), written out: this runs for every step of the walk
	local wast = self.wast
	local nodestack = wast.nodestack
	local depth = #nodestack
	local node = nodestack[depth]
	local pos = node ~= nil and wast.positions[node] or nil
	local codestack = self.wcode.nodestack
	local codenode = codestack[#codestack]
	local npieces = codenode and #codenode or 0
	local ok = self[op](self, proxy)
	if not ok then self:restore(depth, node, pos, codenode, npieces) end
	return ok
end

function Walker:add(proxy)
	return self:dispatch(proxy[1]) or self:dispatch(proxy[2])
end

function Walker:mul(proxy)
	return self:dispatch(proxy[1]) and self:dispatch(proxy[2])
end

function Walker:pow(proxy)
	local body, n = proxy[1], proxy[2]
	if self.wast:current() == nil and n <= 0 then return true end
	if n == -1 then
		self:dispatch(body)
		return true
	elseif n == 0 then
		while true do
			local depth, node, pos = self:mark()
			if not self:dispatch(body) then return true end
			local depth2, node2, pos2 = self:mark()
			if depth == depth2 and node == node2 and pos == pos2 then
				-- the same place again would give the same success forever
				error(("repetition %s in rule '%s' can succeed without consuming a node")
					:format(tostring(proxy), tostring(self.wast:rulename())), 2)
			end
		end
	end
	error("TODO")
end

-- A tree holds only what its assertions let through, and a keyword check
-- consumes nothing: both print as their pattern.
function Walker:Assert(proxy)
	return self:dispatch(proxy[1])
end
Walker.Word = Walker.Assert

function Walker:Token(proxy)
	self:append_token(proxy[1])
	return true
end

function Walker:walk_definition(name)
	local def = self.parser:def(name)
	self.proxystack:push(def)
	local ok = self:dispatch(def)
	self.proxystack:pop()
	return ok
end

-- A reference to a token or rule is matched against the next child of the
-- current node.  The child is looked at before the cursor moves, which saves
-- the step forward and back of a reference that does not match.
function Walker:V(proxy)
	local name = proxy[1]
	local wast, parser = self.wast, self.parser
	local nodestack = wast.nodestack
	local node = nodestack[#nodestack]
	if not isrulenode(node) then return false end
	local pos = wast.positions[node]
	if pos >= #node then return false end
	local child = node[pos + 1]
	if parser.rule_definitions[name] == nil then
		-- a rule node here is simply not this token
		if type(child) == "table" and child.rule == nil and child.token == name then
			wast:next()
			self:append_token(child[1])
			wast:next()
			return true
		end
		return false
	end
	if isrulenode(child) and child.rule == name then
		wast:next()
		-- the node must be used up by its definition before it is left
		if self:walk_definition(name) and wast:finished() then
			wast:next()
			return true
		end
		return false
	end
	local annotation = parser.dsl.annotations[name]
	if annotation and annotation.collapsable then
		-- the parser may have collapsed this rule's node away: walk its
		-- definition at the same place
		return self:walk_definition(name)
	end
	return false
end

function Walker:append_token(text)
	self.wcode:child(text)
end

function Walker:current()
	return self.proxystack:top()
end

function Walker:depth()
	return #self.proxystack
end

return Walker
