-- The shared harness plus what only the DSL tests need.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })

H.test = T.case
H.same_as = T.eq

local show = T.show

local function dump(v, indent)
	if type(v) ~= "table" then return show(v) end
	indent = indent or ""
	local keys = {}
	for k in pairs(v) do keys[#keys + 1] = k end
	table.sort(keys, function(x, y)
		if type(x) ~= type(y) then return type(x) < type(y) end
		if type(x) == "number" or type(x) == "string" then return x < y end
		return tostring(x) < tostring(y)
	end)
	local parts = {}
	for _, k in ipairs(keys) do
		parts[#parts + 1] = indent .. "  [" .. show(k) .. "] = " .. dump(v[k], indent .. "  ")
	end
	return "{\n" .. table.concat(parts, ",\n") .. "\n" .. indent .. "}"
end
H.dump = dump

-- Runs f with print redirected; returns the printed lines.
function H.printed(f)
	local lines = {}
	local saved = print
	print = function(...)
		local parts = {}
		for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
		lines[#lines + 1] = table.concat(parts, "\t")
	end
	local ok, err = pcall(f)
	print = saved
	if not ok then error(err, 2) end
	return lines
end

-- Strips the position fields from a tree, for comparing shapes.
function H.strip(tree)
	if type(tree) ~= "table" then return tree end
	local t = {}
	for k, v in pairs(tree) do
		if k ~= "startpos" and k ~= "endpos" then t[k] = H.strip(v) end
	end
	return t
end

return H
