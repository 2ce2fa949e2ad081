-- Shared helpers of the Lust tests: a tiny case runner and a printer that
-- shows compiled op lists as text.

local helpers = {}

local passed, failed = 0, 0

local function show(v)
	if type(v) == "string" then return string.format("%q", v) end
	return tostring(v)
end
helpers.show = show

-- Runs f; a raised error counts as a failure of the named case.
function helpers.case(name, f)
	local ok, err = pcall(f)
	if ok then
		passed = passed + 1
	else
		failed = failed + 1
		print("FAIL " .. name .. ": " .. tostring(err))
	end
end

function helpers.eq(actual, expected, what)
	if actual ~= expected then
		error(string.format("%s: expected %s, got %s", what or "value",
			show(expected), show(actual)), 2)
	end
end

-- Expects f to raise an error whose message contains `needle` literally.
function helpers.raises(f, needle)
	local ok, err = pcall(f)
	if ok then error("expected an error containing " .. show(needle), 2) end
	err = tostring(err)
	if not err:find(needle, 1, true) then
		error(string.format("expected an error containing %s, got %s",
			show(needle), show(err)), 2)
	end
	return err
end

-- Runs output-producing code with print captured; returns the printed lines.
function helpers.capture_print(f)
	local lines = {}
	local saved = print
	print = function(...)
		local parts = {}
		for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
		lines[#lines + 1] = table.concat(parts, "\t")
	end
	local ok, err = pcall(f)
	print = saved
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

function helpers.finish()
	print(string.format("%d passed, %d failed", passed, failed))
	if failed > 0 then error(failed .. " case(s) failed", 0) end
end

return helpers
