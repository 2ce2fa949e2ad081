-- Stand-ins for the LPeg constructors that record a pattern expression as a
-- tree, so that it can be rewritten (and walked) before it becomes a pattern.
local lpeg = require "lpeg"

local Proxy = {__class = "Proxy"}
Proxy.__index = Proxy

local function isproxy(v)
	return type(v) == "table" and type(v.class) == "function" and v:class() == "Proxy"
end

local function make(op, ...)
	return setmetatable({op = op, ...}, Proxy)
end

function Proxy:class()
	return self.__class
end

-- Default meanings of the operations; Comment, Token and Rule have none.
local defaults = {
	P = lpeg.P, S = lpeg.S, R = lpeg.R, V = lpeg.V, C = lpeg.C,
	Carg = lpeg.Carg, Cb = lpeg.Cb, Cc = lpeg.Cc, Cf = lpeg.Cf, Cg = lpeg.Cg,
	Cp = lpeg.Cp, Cs = lpeg.Cs, Ct = lpeg.Ct, Cmt = lpeg.Cmt,
	-- the left operand may be a plain string or number, which only
	-- becomes a pattern through lpeg.P
	add = function(a, b) return lpeg.P(a) + b end,
	sub = function(a, b) return lpeg.P(a) - b end,
	mul = function(a, b) return lpeg.P(a) * b end,
	div = function(a, b) return lpeg.P(a) / b end,
	pow = function(a, n) return lpeg.P(a)^n end,
	unm = function(a) return -lpeg.P(a) end,
	Ignore = function(a) return #lpeg.P(a) end,
	Lib = function(a) return a end,
}

function Proxy:eval(handlers)
	local n = #self
	local args = {}
	for i = 1, n do
		local v = self[i]
		if isproxy(v) then v = v:eval(handlers) end
		args[i] = v
	end
	local op = self.op
	local f = handlers and handlers[op] or defaults[op]
	if not f then
		error(("no handler for proxy operation '%s'"):format(tostring(op)), 2)
	end
	return f(unpack(args, 1, n))
end

local priorities = {pow = 0, mul = 1, div = 1, add = 2, sub = 2}
local symbols = {add = "+", sub = "-", mul = "*", div = "/", pow = "^"}

function Proxy:__tostring()
	local op = self.op or "<no-op>"
	local n = #self
	if n == 1 and type(self[1]) == "string" then
		return ('%s"%s"'):format(op, self[1])
	end
	if op == "Rule" or op == "Token" then
		local v = self[1]
		local name = type(v) == "table" and v.name or v
		return ('%s"%s"'):format(op, tostring(name))
	end
	local prio = priorities[op]
	local parts = {}
	for i = 1, n do
		local v = self[i]
		local s
		if type(v) == "string" then
			s = '"' .. v .. '"'
		elseif isproxy(v) then
			s = tostring(v)
			local vprio = priorities[v.op]
			if prio and vprio and vprio > prio then s = "(" .. s .. ")" end
		else
			s = tostring(v)
		end
		parts[i] = s
	end
	if symbols[op] then
		return table.concat(parts, symbols[op])
	end
	return op .. "(" .. table.concat(parts, ", ") .. ")"
end

Proxy.__add = function(a, b) return make("add", a, b) end
Proxy.__sub = function(a, b) return make("sub", a, b) end
Proxy.__mul = function(a, b) return make("mul", a, b) end
Proxy.__div = function(a, b) return make("div", a, b) end
Proxy.__pow = function(a, b) return make("pow", a, b) end
Proxy.__unm = function(a) return make("unm", a) end

-- A real pattern standing among proxies (a pattern of the library in rule
-- code).  With other real patterns, strings or numbers it combines as LPeg
-- does, into another such pattern, so that `digit^1` stays lexical; with a
-- proxy on either side it makes a proxy, so that `digit * NAME` works as
-- `NAME * digit` does.
local Lib = {__class = "Proxy"}
Lib.__index = Lib
setmetatable(Lib, {__index = Proxy})

local function islib(v)
	return getmetatable(v) == Lib
end

local function lib(patt, text)
	return setmetatable({op = "Lib", patt, text = text}, Lib)
end

local function plain(v)
	if islib(v) then return v[1] end
	return v
end

local function isplain(v)
	return islib(v) or not isproxy(v)
end

local function binary(op)
	local symbol, f = symbols[op], defaults[op]
	return function(a, b)
		if isplain(a) and isplain(b) then
			return lib(f(plain(a), plain(b)), "(" .. tostring(a) .. symbol .. tostring(b) .. ")")
		end
		return make(op, a, b)
	end
end

Lib.__add = binary("add")
Lib.__sub = binary("sub")
Lib.__mul = binary("mul")
Lib.__div = binary("div")
Lib.__pow = binary("pow")
Lib.__unm = function(a) return lib(-a[1], "-" .. tostring(a)) end
Lib.__tostring = function(a) return a.text end

-- `value` as it stands in rule code: patterns become such proxies, and
-- functions take them and give them back.
local function library_value(value, name)
	if lpeg.type(value) == "pattern" then return lib(value, name) end
	if type(value) ~= "function" then return value end
	return function(...)
		local args = {...}
		for i = 1, select("#", ...) do
			local v = args[i]
			if type(v) == "table" and not isproxy(v) then
				local list = {}
				for k, item in pairs(v) do list[k] = plain(item) end
				v = list
			end
			args[i] = plain(v)
		end
		local result = value(unpack(args, 1, select("#", ...)))
		if lpeg.type(result) == "pattern" then return lib(result, name .. "(...)") end
		return result
	end
end

local M = {Proxy = Proxy, isproxy = isproxy, library_value = library_value}

for _, op in ipairs{"P", "S", "V", "C", "Carg", "Cb", "Cc", "Cs", "Ct", "Ignore", "Comment", "Rule"} do
	M[op] = function(v) return make(op, v) end
end
function M.Token(v) return make("Token", v) end
M.T = M.Token
function M.R(...) return make("R", ...) end
function M.Cg(...) return make("Cg", ...) end
function M.Cf(a, b) return make("Cf", a, b) end
function M.Cmt(a, b) return make("Cmt", a, b) end
function M.Cp() return make("Cp") end

return M
