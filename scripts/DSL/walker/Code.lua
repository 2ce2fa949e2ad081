-- Builds the code tree (syntax nodes with their anonymous tokens put back)
-- from the moves of a tree cursor, and turns a code tree into text.
local Stack = require("DSL.datastructures").Stack
local zel_errors = require "zel.errors"

local Code = {}
Code.__index = Code

setmetatable(Code, {__call = function(cls, t)
	assert(type(t) == "table" and t.wast, "a code builder needs a tree cursor (wast)")
	t.codeast = t.codeast or {node = t.wast:current()}
	t.nodestack = Stack(t.codeast)
	setmetatable(t, cls)
	t.wast:register(t)
	return t
end})

function Code:event(e)
	if e == "push" then
		local current = self.nodestack:top()
		if current == nil and self.codeast then
			self.nodestack:push(self.codeast)
			return
		end
		local codenode = {node = self.wast:current()}
		if current ~= nil then current[#current + 1] = codenode end
		self.nodestack:push(codenode)
	elseif e == "pop" then
		local codenode = self.nodestack:pop()
		local parent = self.nodestack:top()
		if codenode and #codenode == 0 and parent and parent[#parent] == codenode then
			parent[#parent] = nil
		end
	end
end

function Code:child(v)
	local current = self.nodestack:top()
	current[#current + 1] = v
end

function Code:remove_child()
	local current = self.nodestack:top()
	current[#current] = nil
end

function Code:loc()
	local current = self.nodestack:top()
	return {codenode = current, idx = current and #current or 0}
end

function Code:rewind(loc)
	local codenode = loc.codenode or self.nodestack:top()
	if codenode == nil then return end
	for i = #codenode, loc.idx + 1, -1 do codenode[i] = nil end
end

local function nodename(codenode)
	local node = codenode.node
	if type(node) ~= "table" then return tostring(node) end
	return tostring(node.rule or node.token)
end

function Code:nodestring(codenode)
	codenode = codenode or self.nodestack:top()
	if codenode == nil then return "<null>" end
	return "Codenode: " .. nodename(codenode)
end

function Code:locstring(loc)
	loc = loc or self:loc()
	local s = self:nodestring(loc.codenode)
	if self.nodestack:top() ~= nil then
		s = s .. ":" .. tostring(loc.idx)
	end
	return s
end

function Code:printloc()
	print(self:locstring())
end

function Code:current()
	return self.nodestack:top()
end

function Code:depth()
	return #self.nodestack
end

---------------------------------------------------------------------------
-- Turning code nodes into text

local format_cache = {}

local function parsed_format(text, rule)
	local ops = format_cache[text]
	if ops == nil then
		ops = require("DSL.template").parse(text)
		if ops == nil then
			error(("DSL: the format of rule '%s' is not a format: %q"):format(tostring(rule), text), 0)
		end
		format_cache[text] = ops
	end
	return ops
end

-- A message of the formatter, in one line: the rule and its format.
local FORMAT_ERROR = "^DSL: the format of rule "

local Format, Template

local function totext(codenode, fmts)
	local node = codenode.node
	local fmt = fmts and type(node) == "table" and node.rule and fmts[node.rule]
	if fmt then
		Format = Format or require "DSL.walker.Format"
		Template = Template or require "DSL.walker.Template"
		local formatter = Format{
			ops = parsed_format(fmt, node.rule),
			wtem = Template{codeast = codenode},
			cb = function(child) return totext(child, fmts) end,
		}
		local ok, text = pcall(formatter.write, formatter)
		if ok then return text end
		zel_errors.pass_memory_error(text)
		if type(text) == "string" and text:find(FORMAT_ERROR) then error(text, 0) end
		error(("DSL: the format of rule '%s' (%q) cannot print its node: %s")
			:format(tostring(node.rule), fmt, tostring(text)), 0)
	end
	local parts = {}
	for i, piece in ipairs(codenode) do
		parts[i] = type(piece) == "table" and totext(piece, fmts) or piece
	end
	return table.concat(parts, " ")
end
Code.totext = totext

function Code:format(fmts)
	return totext(self.codeast, fmts)
end

local function dump(codenode, indent, lines)
	lines[#lines + 1] = indent .. nodename(codenode) .. ": "
	local inner = indent .. "   "
	for _, piece in ipairs(codenode) do
		if type(piece) == "table" then
			dump(piece, inner, lines)
		else
			lines[#lines + 1] = inner .. tostring(piece)
		end
	end
end

function Code:__tostring()
	local lines = {}
	dump(self.codeast, "", lines)
	return table.concat(lines, "\n")
end

return Code
