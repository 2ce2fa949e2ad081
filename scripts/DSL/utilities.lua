-- Table helpers, error positions, parser event printers, long-string
-- rewriting and a table dumper.
local M = {}

function M.table_derive(dst, src)
	assert(type(dst) == "table" and type(src) == "table", "cannot derive with non-table")
	for k, v in pairs(src) do
		if not dst[k] then dst[k] = v end
	end
	return dst
end

function M.table_format(t, fmt)
	local res = {}
	for i = 1, #t do res[i] = fmt:format(t[i]) end
	return res
end

function M.keys(map)
	local res = {}
	for k in pairs(map) do res[#res + 1] = k end
	return res
end

function M.remap(list, map)
	for i, v in ipairs(list) do
		if type(v) == "table" then
			M.remap(v, map)
		else
			local m = map[v]
			assert(m ~= nil, ("no mapping for '%s'"):format(tostring(v)))
			list[i] = m
		end
	end
	return list
end

function M.optbool(v, def)
	if type(v) == "boolean" then return v end
	return def
end

local function rewrite(content)
	if content == "\\n" then return "[[\n\n]]" end
	content = content:gsub("\\n", "\n")
	-- Lua drops a line feed right after the opening bracket, so a content
	-- that starts with one needs a second one to keep it.
	local lead = content:sub(1, 1) == "\n" and "\n" or ""
	return "[===[" .. lead .. content .. "]===]"
end

-- Rewrites every long-bracket string so that backslash-n sequences typed in
-- its content become real line breaks.
function M.nl(str)
	if str == "" then return nil end
	local out = {}
	-- pos: start of the text not yet copied; from: where the next opening
	-- bracket is looked for
	local pos, from = 1, 1
	while true do
		local s, e, eq = str:find("%[(=*)%[", from)
		if not s then break end
		local content_start = e + 1
		if str:sub(content_start, content_start) == "\n" then
			content_start = content_start + 1
		end
		local cs, ce = str:find("]" .. eq .. "]", content_start, true)
		if cs then
			out[#out + 1] = str:sub(pos, s - 1)
			out[#out + 1] = rewrite(str:sub(content_start, cs - 1))
			pos, from = ce + 1, ce + 1
		else
			-- an opening without its closing is plain text; a long string
			-- may still start further on
			from = s + 1
		end
	end
	out[#out + 1] = str:sub(pos)
	return table.concat(out)
end

function M.trimwhitespace(s)
	local n = #s
	while n > 0 and s:find("^%s", n) do n = n - 1 end
	return s:sub(1, n)
end

function M.linecol(s, i, trim)
	local piece = s:sub(1, i)
	if trim ~= false then
		local trimmed = M.trimwhitespace(piece)
		i = i - (#piece - #trimmed)
		piece = trimmed
	end
	local line, last = 1, nil
	for p in piece:gmatch("()\n") do
		line = line + 1
		last = p
	end
	if last then return line, i - last end
	return line, i
end

-- The text of line `n` of s, without its line end.
local function line_text(s, n)
	local line = 1
	for text in (s .. "\n"):gmatch("([^\n]*)\n") do
		if line == n then return (text:gsub("\r", " ")) end
		line = line + 1
	end
	return ""
end

-- "LINE:COL: msg", then the source line and a caret under the column;
-- `trim` as for linecol.
-- A long line is shown from a little before the column to a little after.
local WINDOW = 40

function M.located(s, i, msg, trim)
	local line, column = M.linecol(s, i, trim)
	local text = line_text(s, line)
	-- the column of the caret in the text shown
	local col = column
	if column > WINDOW + 1 then
		text = "..." .. text:sub(column - WINDOW)
		col = WINDOW + 4
	end
	if #text > col + WINDOW then text = text:sub(1, col + WINDOW) .. "..." end
	local marker = text:sub(1, col - 1):gsub("[^\t ]", " ")
	marker = marker .. (" "):rep(col - 1 - #marker)
	return ("%d:%d: %s\n%d: %s\n%s  %s^"):format(line, column, msg, line, text,
		(" "):rep(#tostring(line)), marker)
end

function M.token_event(parser, e, name, idx)
	if e == "try" then
		print(tostring(idx) .. " try token: " .. tostring(name))
	else
		print(tostring(idx) .. " TOKEN: " .. tostring(name))
	end
end

function M.rule_event(parser, e, name, idx)
	local d = #parser.rulestack
	local arrow = e == "start" and "->" or "<-"
	print(tostring(idx) .. (" "):rep(d) .. d .. " " .. arrow .. " " .. tostring(name))
end

---------------------------------------------------------------------------
-- Table dump

local function key_less(a, b)
	local ta, tb = type(a), type(b)
	if ta ~= tb then return ta < tb end
	if ta == "number" or ta == "string" then return a < b end
	-- booleans have no order of their own; false goes first
	if ta == "boolean" then return not a and b end
	return tostring(a) < tostring(b)
end

local function sorted_keys(t)
	local keys = {}
	for k in pairs(t) do keys[#keys + 1] = k end
	table.sort(keys, key_less)
	return keys
end

function M.printt(t, name, skip_key_set, skip_value_types)
	name = name or "RESULT"
	skip_key_set = skip_key_set or {}
	skip_value_types = skip_value_types or {}

	local number, count, keynames, order = {}, {}, {}, {}

	local function note(v, keyname)
		if keyname == nil then return end
		local names = keynames[v]
		if not names.seen[keyname] then
			names.seen[keyname] = true
			names[#names + 1] = keyname
		end
	end

	local function visit(v, keyname)
		if type(v) ~= "table" or skip_key_set[v] then return end
		if number[v] then
			count[v] = count[v] + 1
			note(v, keyname)
			return
		end
		order[#order + 1] = v
		number[v] = #order
		count[v] = 1
		keynames[v] = {seen = {}}
		note(v, keyname)
		for _, k in ipairs(sorted_keys(v)) do
			if not skip_key_set[k] then
				if type(k) == "table" then
					visit(k)
					if not skip_key_set[k] then count[k] = count[k] + 1 end
				end
				local val = v[k]
				if not skip_value_types[type(val)] then
					visit(val, type(k) == "string" and k or nil)
				end
			end
		end
	end
	visit(t)

	local lines = {}
	local function emit(level, text)
		lines[#lines + 1] = ("    "):rep(level) .. text
	end
	local function shared(v)
		return type(v) == "table" and count[v] and count[v] > 1
	end
	local function refname(v)
		return "REF" .. number[v]
	end
	local function keystring(k)
		if shared(k) then return refname(k) end
		local tk = type(k)
		if tk == "number" or tk == "boolean" then return "[" .. tostring(k) .. "]" end
		if tk == "string" then return k end
		return "[" .. ("%q"):format(tostring(k)) .. "]"
	end
	local function valuestring(v)
		if shared(v) then return refname(v) end
		local tv = type(v)
		if tv == "number" or tv == "boolean" then return tostring(v) end
		return ("%q"):format(tostring(v))
	end

	local print_table
	local function print_entry(level, k, v)
		if skip_key_set[k] or (type(v) == "table" and skip_key_set[v]) then
			emit(level, keystring(k) .. " = <skipped>,")
		elseif skip_value_types[type(v)] then
			return
		elseif shared(v) then
			emit(level, keystring(k) .. " = " .. refname(v) .. ",")
		elseif type(v) == "table" then
			print_table(v, keystring(k), level)
		else
			emit(level, keystring(k) .. " = " .. valuestring(v) .. ",")
		end
	end

	function print_table(tbl, label, level)
		if next(tbl) == nil then
			emit(level, label .. " = {},")
			return
		end
		emit(level, label .. " = {")
		local len = #tbl
		local function isindex(k)
			return type(k) == "number" and k >= 1 and k <= len and k % 1 == 0
		end
		for _, k in ipairs(sorted_keys(tbl)) do
			if not isindex(k) or skip_key_set[k] then
				print_entry(level + 1, k, tbl[k])
			end
		end
		for i = 1, len do
			if not skip_key_set[i] then print_entry(level + 1, i, tbl[i]) end
		end
		emit(level, "},")
	end

	for n = #order, 1, -1 do
		local v = order[n]
		if count[v] > 1 then
			local names = keynames[v]
			if #names > 0 then
				emit(0, "-- " .. table.concat(names, ",") .. ":")
			end
			print_table(v, refname(v), 0)
		end
	end
	if shared(t) then
		emit(0, name .. " = " .. refname(t))
	elseif type(t) == "table" then
		print_table(t, name, 0)
	else
		emit(0, name .. " = " .. valuestring(t))
	end
	for _, line in ipairs(lines) do print(line) end
end

return M
