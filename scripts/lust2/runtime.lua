-- lust2's run-time helpers: what the generated templates call to make
-- values text, finish indented insertions and trimmed lines, and the
-- placing of an error raised while a template renders at the insertion
-- that was running.
local _, part = ...
local compile = part "lust2.compile"
local CHUNK_NAME, HEADER_CONCAT_LINE = compile.CHUNK_NAME, compile.HEADER_CONCAT_LINE
local line_col = part("lust2.read").line_col

local concat = table.concat
local format = string.format
local type, tostring = type, tostring
local getmetatable = getmetatable
local pcall, xpcall, error = pcall, xpcall, error
local pass_memory_error = require("zel.errors").pass_memory_error

local runtime = {}

-- the helpers that join pieces: an error raised there is about a piece
-- that some insertion appended, which their caller's line does not tell
local joiners = {}

local function describe(v)
    if type(v) == "string" then
        return format("%q, a string", v)
    end
    return format("%s, a %s", tostring(v), type(v))
end

-- The text of an inserted value: a table without a __tostring metamethod,
-- or a function, is no text, and inserting one is an error.
function runtime.as_text(v)
    local kind = type(v)
    if kind == "string" then
        return v
    elseif kind == "table" then
        local meta = getmetatable(v)
        if not (type(meta) == "table" and meta.__tostring) then
            error("the value is a table, which is not text: apply a template to it (@x:name) "
                .. "or insert one of its fields ($x.name)", 0)
        end
    elseif kind == "function" then
        error("the value is a function, which is not text", 0)
    end
    return tostring(v)
end

-- whether the pieces out[from+1 .. n] are all empty (a line that trims
-- when its insertion wrote nothing)
function runtime.wrote_nothing(out, from, n)
    for k = from + 1, n do
        local piece = out[k]
        if piece ~= "" then
            return false
        end
    end
    return true
end

-- the message of a list method given a value that is no list
function runtime.not_a_list(kind, v)
    return format("%s needs a list (a table) to walk, not %s", kind, describe(v))
end

local find = string.find

local function line_feeds(text)
    local count, at = 0, find(text, "\n", 1, true)
    while at do
        count = count + 1
        at = find(text, "\n", at + 1, true)
    end
    return count
end

-- the pieces out[i .. j] joined, each made text
local function join(out, i, j)
    local ok, text = pcall(concat, out, "", i, j)
    if ok then
        return text
    end
    pass_memory_error(text)
    for k = i, j do
        out[k] = runtime.as_text(out[k])
    end
    return concat(out, "", i, j)
end
joiners[join] = true

-- Finishes an indented insertion (see `compile_indent`): the pieces
-- out[from+1 .. n] are joined into one piece at from+1. When it holds more
-- line feeds than the `k` written with the indentation (`nl` is a line feed
-- and the indentation), the values and applied templates listed in
-- raw[1 .. m] hold some of their own, and those are indented first.
-- Returns the new length of the list and the number of line feeds in the
-- piece. Pieces past the new length stay in the list: every list is
-- joined up to its length.
function runtime.indent_pieces(out, from, n, nl, k, raw, m)
    if n <= from then
        return from, 0
    end
    local text = join(out, from + 1, n)
    local count = line_feeds(text)
    if count ~= k then
        local j = 1
        while j <= m do
            local first, last = raw[j], raw[j]
            if first < 0 then
                first, last, j = -first, raw[j + 1], j + 1
            end
            for i = first, last do
                local piece = runtime.as_text(out[i])
                if piece:find("\n", 1, true) then
                    out[i] = piece:gsub("\n", nl)
                end
            end
            j = j + 1
        end
        text = join(out, from + 1, n)
        count = line_feeds(text)
    end
    out[from + 1] = text
    return from + 1, count
end
joiners[runtime.indent_pieces] = true

local html_entities = {
    ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;",
}

-- escapes a text for HTML: & < > " and '
function runtime.html_escape(s)
    return (tostring(s):gsub("[&<>\"']", html_entities))
end

-------------------------------------------------------------------------------
-- Errors while rendering

-- what lust2's own functions raise, whose position tells nothing
local function strip_position(msg)
    if type(msg) ~= "string" then
        return tostring(msg)
    end
    return (msg:gsub("^lust2 templates:%d+: ", ""))
end

-- the text of an insertion, on one line and shortened, for messages
local function tag_text(where)
    local s = where.source:sub(where.start, where.finish - 1):match("^[^\n]*")
    if #s > 40 then
        s = s:sub(1, 40) .. "..."
    end
    return s
end

local function placed_message(rulename, where, msg)
    local what = "template " .. tostring(where.name)
    if where.callback then
        return format("lust2: generating %s: %s, callback: %s", rulename, what, msg)
    end
    local line, col = line_col(where.source, where.start)
    return format("lust2: generating %s: %s, line %d, column %d, tag %q: %s", rulename, what, line,
        col, tag_text(where), msg)
end

-- Places an error raised while rendering: the innermost template function
-- of the set on the stack gives, by the line it was running, the insertion.
-- Returns the placement, or nil when the error came from joining pieces.
local function place(info_of, render, level)
    while true do
        local info = info_of(level, "fSl")
        if not info then
            return nil
        end
        local f = info.func
        if joiners[f] or (info.source == CHUNK_NAME and info.linedefined == HEADER_CONCAT_LINE) then
            return nil
        end
        if render.fnames[f] then
            return render.wheres[info.currentline]
        end
        level = level + 1
    end
end

local getinfo = debug and debug.getinfo

-- runs `f(model)` and puts an error it raises in template terms
local function render_placed(render, f, model, rulename)
    local where
    local ok, text = xpcall(function() return f(model) end, function(err)
        if type(err) == "string" and err:find("^lust2: generating ") then
            return err
        end
        if getinfo then
            where = place(getinfo, render, 3)
        end
        return err
    end)
    if ok then
        return true, text
    end
    -- running out of memory is put in no words
    pass_memory_error(text)
    if type(text) == "string" and text:find("^lust2: generating ") then
        return false, text, true
    end
    if where then
        return false, placed_message(rulename, where, strip_position(text)), true
    end
    return false, text, false
end

runtime.render_placed = render_placed
runtime.strip_position = strip_position

return runtime
