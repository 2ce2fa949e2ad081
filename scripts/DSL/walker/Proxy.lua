-- Walks rule definitions in step with a syntax tree, so that the anonymous
-- tokens the parser matched without keeping come back into a code tree.
local Stack = require("DSL.datastructures").Stack
local proxies = require "DSL.proxies"
local Proxy, isproxy = proxies.Proxy, proxies.isproxy
local Code = require "DSL.walker.Code"
local matched_tokens = require("DSL.Parser").matched_tokens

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
	local root = self.wast:current()
	return self:walk_node(root, function() return self:dispatch(self.proxy) end, false)
end

-- The anonymous tokens the parser recorded for a node constrain the walk of
-- its definition: each one must be met where it was matched, and all of
-- them.  A node whose record does not fit (an edited tree) is walked again
-- by its children alone.  While its definition is walked the cursor stands
-- on the node itself (a child with a node of its own takes its own record),
-- so a recorded token is checked against the cursor's place.
function Walker:walk_node(node, walk, whole)
	local record = type(node) == "table" and matched_tokens(node) or nil
	local saved_record, saved_rk = self.record, self.rk
	self.record, self.rk = record, 1
	local depth, at, pos, codenode, npieces = self:mark()
	local wast = self.wast
	local ok = walk()
	if record ~= nil and not (ok and wast:finished() and self.rk > #record) then
		self:restore(depth, at, pos, codenode, npieces)
		self.record = nil
		ok = walk()
	end
	ok = ok and (not whole or wast:finished())
	self.record, self.rk = saved_record, saved_rk
	return ok
end

-- An anonymous token of the definition being walked: with a record, only
-- where the source had it.
function Walker:anonymous(text)
	local record = self.record
	if record ~= nil then
		local rk, wast = self.rk, self.wast
		local nodestack = wast.nodestack
		if record[rk] ~= text or record[rk + 1] ~= wast.positions[nodestack[#nodestack]] then
			return false
		end
		self.rk = rk + 2
	end
	self:append_token(text)
	return true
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
			return self:anonymous(proxy)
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
	local rk = self.rk
	local ok = self[op](self, proxy)
	if not ok then
		self:restore(depth, node, pos, codenode, npieces)
		self.rk = rk
	end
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
			local rk = self.rk
			if not self:dispatch(body) then return true end
			local depth2, node2, pos2 = self:mark()
			if depth == depth2 and node == node2 and pos == pos2 and rk == self.rk then
				-- the same place again would give the same success forever
				error(("repetition %s in rule '%s' can succeed without consuming a node")
					:format(tostring(proxy), tostring(self.wast:rulename())), 2)
			end
		end
	end
	error(("DSL: rule '%s': a repetition ^%s cannot be printed back (only ^0 and ^-1 can)")
		:format(tostring(self.wast:rulename()), tostring(n)), 0)
end

-- A tree holds only what its assertions let through, and a keyword check
-- consumes nothing: both print as their pattern.
function Walker:Assert(proxy)
	return self:dispatch(proxy[1])
end
Walker.Word = Walker.Assert

function Walker:Token(proxy)
	return self:anonymous(proxy[1])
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
	local istoken = parser.rule_definitions[name] == nil
	local ownnode = not istoken and isrulenode(child) and child.rule == name
	if istoken or ownnode then
		-- an anonymous token the source had before this child comes first
		local record = self.record
		local after = record and record[self.rk + 1]
		if after ~= nil and after <= pos then return false end
	end
	if istoken then
		-- a rule node here is simply not this token
		if type(child) == "table" and child.rule == nil and child.token == name then
			wast:next()
			self:append_token(child[1])
			wast:next()
			return true
		end
		return false
	end
	if ownnode then
		wast:next()
		-- the node must be used up by its definition before it is left
		if self:walk_node(child, function() return self:walk_definition(name) end, true) then
			wast:next()
			return true
		end
		return false
	end
	local annotation = parser.dsl.annotations[name]
	if annotation and annotation.collapsable then
		-- the parser may have collapsed this rule's node away: walk its
		-- definition at the same place; the node that kept the child also
		-- recorded the collapsed rule's anonymous tokens
		local codenode = self.wcode.nodestack:top()
		local npieces = #codenode
		local ok = self:walk_definition(name)
		if ok then self:gather(codenode, npieces, name) end
		return ok
	end
	return false
end

-- The anonymous tokens of a rule whose node was collapsed away belong to
-- that rule: they and the child they surround become a code node of the
-- rule's own, so that the format around them sees one piece and a format
-- for the rule lays them out.
function Walker:gather(codenode, npieces, name)
	local found = false
	for i = npieces + 1, #codenode do
		if type(codenode[i]) == "string" then
			found = true
			break
		end
	end
	if not found then return end
	local inner = {node = {rule = name, collapsed = true}}
	for i = npieces + 1, #codenode do
		inner[#inner + 1] = codenode[i]
		codenode[i] = nil
	end
	codenode[npieces + 1] = inner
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
