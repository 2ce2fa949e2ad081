-- Assertion helpers shared by the language toolkit tests.
local H = {}

local passed, failed = 0, 0

local function show(v)
	if type(v) == "string" then return ("%q"):format(v) end
	return tostring(v)
end
H.show = show

local function same(a, b, seen)
	if a == b then return true end
	if type(a) ~= "table" or type(b) ~= "table" then return false end
	seen = seen or {}
	if seen[a] == b then return true end
	seen[a] = b
	for k, v in pairs(a) do
		if not same(v, b[k], seen) then return false end
	end
	for k in pairs(b) do
		if a[k] == nil then return false end
	end
	return true
end
H.same = same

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

function H.eq(actual, expected, what)
	if actual ~= expected then
		error(("%s: expected %s, got %s"):format(what or "value", show(expected), show(actual)), 2)
	end
end

function H.same_as(actual, expected, what)
	if not same(actual, expected) then
		error(("%s: expected %s\ngot %s"):format(what or "value", dump(expected), dump(actual)), 2)
	end
end

function H.ok(cond, what)
	if not cond then error((what or "condition") .. " does not hold", 2) end
end

-- Runs f and checks that it raises an error whose message contains `needle`
-- (plain text); returns the message.
function H.raises(f, needle, what)
	local ok, msg = pcall(f)
	if ok then error((what or "call") .. " did not raise", 2) end
	msg = tostring(msg)
	if needle and not msg:find(needle, 1, true) then
		error(("%s: error %s does not contain %s"):format(what or "call", show(msg), show(needle)), 2)
	end
	return msg
end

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

-- Runs one named test, counting it.
function H.test(name, f)
	local ok, err = pcall(f)
	if ok then
		passed = passed + 1
	else
		failed = failed + 1
		io.stderr:write("FAIL ", name, ": ", tostring(err), "\n")
	end
end

-- Prints the summary line and fails the run when any test failed.
function H.finish()
	print(("%d passed, %d failed"):format(passed, failed))
	if failed > 0 then error(("%d test(s) failed"):format(failed), 0) end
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
