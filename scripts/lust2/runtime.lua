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

local find, gsub = string.find, string.gsub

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

-- whether text holds more than k line feeds
local function more_line_feeds(text, k)
    local at = 0
    for _ = 0, k do
        at = find(text, "\n", at + 1, true)
        if not at then
            return false
        end
    end
    return true
end

-- Indents the line feeds of the pieces listed in raw[1 .. m] (an index, or
-- the negated first index and the last of a range); returns k and the
-- number of line feeds indented. A piece that is neither a string nor a
-- number is made text here, as joining would; numbers hold none.
local function indent_raw(out, nl, k, raw, m)
    local as_text = runtime.as_text
    local count = k
    local j = 1
    while j <= m do
        local first, last = raw[j], raw[j]
        if first < 0 then
            first, last, j = -first, raw[j + 1], j + 1
        end
        for i = first, last do
            local piece = out[i]
            local kind = type(piece)
            if kind ~= "string" and kind ~= "number" then
                piece = as_text(piece)
                out[i] = piece
                kind = "string"
            end
            if kind == "string" and find(piece, "\n", 1, true) then
                local lines
                out[i], lines = gsub(piece, "\n", nl)
                count = count + lines
            end
        end
        j = j + 1
    end
    return count
end

-- Finishes an indented insertion (see `compile_indent`): the pieces
-- out[from+1 .. n] are joined into one piece at from+1. The text of the
-- template came with the indentation after its `k` line feeds already (`nl`
-- is a line feed and the indentation); the values and the pieces of
-- applied templates listed in raw[1 .. m] get it here, those that hold
-- line feeds of their own. Returns the new length of the list and the
-- number of line feeds in the piece. Pieces past the new length stay in
-- the list: every list is joined up to its length.
--
-- The joined text tells whether any raw piece holds a line feed (it then
-- holds more than k); that costs one search per line feed of the template
-- and spares one per raw piece. Where the raw pieces held some the last
-- time (sites[site]), they are indented first and joined once, instead of
-- joined, found to hold some, and joined again.
function runtime.indent_pieces(out, from, n, nl, k, raw, m, sites, site)
    if n <= from then
        return from, 0
    end
    if not sites[site] then
        local text = join(out, from + 1, n)
        if not more_line_feeds(text, k) then
            out[from + 1] = text
            return from + 1, k
        end
        sites[site] = true
    end
    local count = indent_raw(out, nl, k, raw, m)
    if count == k then
        sites[site] = nil
    end
    out[from + 1] = join(out, from + 1, n)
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
