-- Token and rule definitions of a generated parser.
local lpeg = require "lpeg"

local function class(name, init)
	local cls = {__class = name}
	cls.__index = cls
	cls.__tostring = function(self) return self.__class .. ": " .. tostring(self.name) end
	function cls:class() return self.__class end
	function cls:named() return self.name ~= "<anonymous>" end
	return setmetatable(cls, {__call = function(c, t)
		t = t or {}
		if t.name == nil then t.name = "<anonymous>" end
		if init then init(t) end
		return setmetatable(t, c)
	end})
end

local Token = class("Token")

local Rule = class("Rule", function(t)
	if lpeg.type(t.patt) ~= "pattern" and type(t.patt) == "table" then
		t.patt = t.patt.patt
	end
end)

return {Token = Token, Rule = Rule}
