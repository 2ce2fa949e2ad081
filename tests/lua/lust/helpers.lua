-- Helpers of the Lust tests: captured printing and op lists shown as text.

-- The shared harness (cases, eq, raises, finish) plus what only the Lust
-- tests need.
local T = require "tests.lua.harness"
local helpers = setmetatable({}, { __index = T })

-- Runs output-producing code with print captured; returns whether it ran
-- without error, the error, and the printed lines.
function helpers.capture_print(f)
	local ok, err
	local lines = T.printed(function() ok, err = pcall(f) end)
	return ok, err, lines
end

-- One op as text: name(arg,...); a held op is shown in braces.
local function format_op(op)
	local args = {}
	for i, a in ipairs(op) do
		if type(a) == "table" then
			args[i] = "{" .. format_op(a) .. "}"
		else
			args[i] = tostring(a)
		end
	end
	if #args == 0 then return op.op end
	return op.op .. "(" .. table.concat(args, ",") .. ")"
end

-- An op list as text.  Register and marker numbers come from a counter
-- shared by all compilations, so they are renumbered in order of appearance.
function helpers.format_oplist(list)
	local ops = {}
	for i, op in ipairs(list) do ops[i] = format_op(op) end
	local text = table.concat(ops, " ")
	local seen, count = {}, { eval = 0, marker = 0 }
	return (text:gsub("(%f[%w](%a+)(%d+))", function(whole, kind)
		if kind ~= "eval" and kind ~= "marker" then return whole end
		if not seen[whole] then
			count[kind] = count[kind] + 1
			seen[whole] = kind .. count[kind]
		end
		return seen[whole]
	end))
end

return helpers
