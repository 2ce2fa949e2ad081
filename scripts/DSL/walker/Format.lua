-- Runs a parsed format over the pieces of one code node.
local Stack = require("DSL.datastructures").Stack

local Format = {}
Format.__index = Format

setmetatable(Format, {__call = function(cls, t)
	assert(type(t) == "table" and t.ops, "a formatter needs a parsed format (ops)")
	assert(t.wtem, "a formatter needs a child cursor (wtem)")
	assert(t.cb, "a formatter needs a callback for child code nodes (cb)")
	t.opstack = Stack(t.ops)
	t.positions = {}
	t.tokens = {}
	t.indent = ""
	return setmetatable(t, cls)
end})

local function iswhitespace(op)
	return op:find("^[ \t]+$") ~= nil
end

function Format:write()
	if not self:loop() then
		error("unable to synthesize code", 0)
	end
	return table.concat(self.tokens)
end

function Format:loop()
	local ops = self.opstack:top()
	for i, op in ipairs(ops) do
		self.positions[ops] = i
		if not self:dispatch(op) then return false end
	end
	return true
end

function Format:dispatch(op)
	if type(op) == "table" then return self:rep(op) end
	if op == "%s" then return self:sym(op) end
	if op == "\n" or op == "\r" then return self:newline(op) end
	if iswhitespace(op) then return self:whitespace(op) end
	return self:tok(op)
end

function Format:rep(op)
	self.opstack:push(op)
	local length, pos = #self.tokens, self.wtem:loc()
	op.count = 0
	while self:loop() do
		length, pos = #self.tokens, self.wtem:loc()
		op.count = op.count + 1
	end
	self:rewind(length)
	self.wtem:rewind(pos)
	self.opstack:pop()
	return true
end

function Format:sym(op)
	local piece = self.wtem:current()
	if type(piece) ~= "table" then return false end
	self:append(self.cb(piece))
	self.wtem:next()
	return true
end

function Format:newline(op)
	self.tokens[#self.tokens + 1] = op
	local ops = self.opstack:top()
	local following = ops[self.positions[ops] + 1]
	if type(following) == "string" and iswhitespace(following) then
		self.indent = following
	end
	return true
end

function Format:whitespace(op)
	self:append(op)
	return true
end

function Format:tok(op)
	local piece = self.wtem:current()
	if #self.opstack > 1 then
		local n = self.opstack:top().n
		if n ~= 0 then
			error(("the literal '%s' stands in a repetition ^%s, and only ^0 may hold literals")
				:format(op, tostring(n)), 0)
		end
		if piece ~= op then return false end
	elseif piece ~= op then
		local has = piece == nil and "nothing" or type(piece) == "string" and ("'" .. piece .. "'")
			or self.wtem:nodestring(piece)
		error(("it expects '%s' where the code has %s, item %d of the node")
			:format(op, has, self.wtem.idx), 0)
	end
	self:append(op)
	self.wtem:next()
	return true
end

function Format:append(text)
	if self.indent ~= "" and text:find("\n", 1, true) then
		local indent = self.indent
		text = text:gsub("\n", function() return "\n" .. indent end)
	end
	self.tokens[#self.tokens + 1] = text
end

function Format:rewind(idx)
	for i = #self.tokens, idx + 1, -1 do self.tokens[i] = nil end
end

function Format:current()
	local ops = self.opstack:top()
	return ops[self.positions[ops]]
end

return Format
