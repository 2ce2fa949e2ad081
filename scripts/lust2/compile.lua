-- lust2's compilation of parse trees into Lua: the code of each template
-- function (paths, values, conditions, loops, indentation, standalone
-- lines), and the header of the generated chunk, whose helpers the
-- functions call.
local _, part = ...
local Writer = part "lust2.writer"
local located = part("lust2.read").located

local concat = table.concat
local format = string.format
local pairs, ipairs, type, tostring, tonumber = pairs, ipairs, type, tostring, tonumber
local setmetatable, getmetatable, rawget = setmetatable, getmetatable, rawget
local pcall, error = pcall, error
local rethrow = require("zel.errors").rethrow

local current = Writer.current
local syntax_error = located

local keywords = {}
for w in ([[and break do else elseif end false for function if in local nil not
    or repeat return then true until while]]):gmatch("%a+") do
    keywords[w] = true
end

local function is_identifier(s)
    return type(s) == "string" and s:find("^[%a_][%w_]*$") ~= nil and not keywords[s]
end

-- a Lua string literal for s; long brackets keep text with double quotes readable
local function quote(s)
    if s:find('"', 1, true) and not s:find("%c") then
        local eq = ""
        while (s .. "]"):find("]" .. eq .. "]", 1, true) do
            eq = eq .. "="
        end
        return "[" .. eq .. "[" .. s .. "]" .. eq .. "]"
    end
    return (format("%q", s):gsub("\\\n", "\\n"))
end

-- Lua source for a number: tostring keeps only 14 digits, and a numeral too
-- large for a double reads as infinity, which has no numeral of its own
local function numeral(n)
    if n == math.huge then
        return "(1/0)"
    elseif n == -math.huge then
        return "(-1/0)"
    end
    local s = tostring(n)
    if tonumber(s) ~= n then
        s = format("%.17g", n)
    end
    return n < 0 and "(" .. s .. ")" or s
end

local function key_suffix(k)
    if is_identifier(k) then
        return "." .. k
    elseif type(k) == "number" then
        return "[" .. numeral(k) .. "]"
    end
    return "[" .. quote(k) .. "]"
end

local escapes = {
    a = "\a", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", v = "\v",
    ["\\"] = "\\", ['"'] = '"', ["'"] = "'", ["\n"] = "\n", ["\r"] = "\n",
}

-- reads backslash sequences as a Lua string literal would
local function unescape(s)
    local out, i = {}, 1
    while true do
        local j = s:find("\\", i, true)
        if not j then
            out[#out + 1] = s:sub(i)
            break
        end
        out[#out + 1] = s:sub(i, j - 1)
        local c = s:sub(j + 1, j + 1)
        if c == "" then
            out[#out + 1] = "\\"
            break
        elseif c:find("%d") then
            local digits = s:match("^%d%d?%d?", j + 1)
            local code = tonumber(digits)
            if code > 255 then
                return nil, "escape sequence too large"
            end
            out[#out + 1] = string.char(code)
            i = j + 1 + #digits
        else
            out[#out + 1] = escapes[c] or c
            i = j + 2
            if (c == "\r" and s:sub(i, i) == "\n") or (c == "\n" and s:sub(i, i) == "\r") then
                i = i + 1
            end
        end
    end
    return concat(out)
end

local function split_name(name)
    local parts = {}
    for part in name:gmatch("[^.]+") do
        parts[#parts + 1] = part
    end
    return parts
end

local function number_source(text)
    return numeral(tonumber(text))
end

-- the source text of a node, on one line, for comments
local function source_of(fs, nd)
    local s = fs.source:sub(nd.start, nd.finish - 1):gsub("^%s+", "")
    s = s:gsub("[\r\n].*", " ...")
    if #s > 60 then
        s = s:sub(1, 57) .. "..."
    end
    return s
end

--------------------------------------------------------------------------------
-- Code generation
--------------------------------------------------------------------------------

-- Locals are scoped by insertion (each opens a do-block when it needs one) and
-- a path reuses one local for all its steps. Past this many active locals a
-- path is computed with the `index` helper instead, so no template can exceed
-- Lua's limit on active locals in one function.
local LOCAL_BUDGET = 120

-- A function may have at most 60 upvalues; up to 10 go to the chunk header.
-- Templates beyond this many distinct local functions are called through
-- `rules`.
local UPVALUE_BUDGET = 45

-- Loop bodies are compiled in place (`try_inline`) at most this many loops
-- deep, and for at most this many pieces of template per function, so that
-- the generated code stays within Lua's limits on nesting and size.
local INLINE_DEPTH = 3
local INLINE_BUDGET = 2000
local INLINE_STATIC_DEPTH = 8

-- the function state: one per generated template function
local Function = {}
Function.__index = Function

local function new_function(set, name, source)
    local fs = setmetatable({
        set = set, name = name, source = source,
        w = Writer.new(), names = {}, active = 0, upvalues = {}, nupvalues = 0,
        ctxname = concat(set.ctx, "."),
        inline_depth = 0, inline_left = INLINE_BUDGET, static_depth = 0, indents = {}, pending = {},
    }, Function)
    for _, n in ipairs{ "env", "out", "n" } do
        fs.names[n] = true
    end
    return fs
end

-- base, or base_2, base_3... when taken; marks it taken
local function unique_name(taken, base)
    local name, k = base, 1
    while taken[name] do
        k = k + 1
        name = base .. "_" .. k
    end
    taken[name] = true
    return name
end

function Function:newname(base)
    return unique_name(self.names, base)
end

-- Text of the template is not appended at once: it waits in `pending`
-- (for each output list, in order) and is appended before the next line of
-- code, so that consecutive pieces of text become one piece.
function Function:flush()
    local pending = self.pending
    if #pending == 0 then
        return
    end
    self.pending = {}
    for _, p in ipairs(pending) do
        local line = format("%s = %s + 1; %s[%s] = %s", p.n, p.n, p.out, p.n, quote(p.text))
        if p.count > 0 then
            line = line .. format("; %s = %s + %d", p.k, p.k, p.count)
        end
        self.w:write(line)
    end
end

-- a line of code, generated for the insertion being compiled (`where`)
function Function:line(fmt, ...)
    self:flush()
    if select("#", ...) > 0 then
        self.w:write(format(fmt, ...), self.where)
    else
        self.w:write(fmt, self.where)
    end
end

-- a comment line, which lets pending text wait
function Function:comment(fmt, ...)
    self.w:write(format(fmt, ...))
end

-- takes the text pending for an output list, to be appended elsewhere
function Function:take_pending(lv)
    for i, p in ipairs(self.pending) do
        if p.out == lv.out then
            table.remove(self.pending, i)
            return p
        end
    end
    return nil
end

-- puts back text taken by `take_pending`
function Function:put_pending(p)
    if p then
        self.pending[#self.pending + 1] = { out = p.out, n = p.n, text = p.text, count = p.count, k = p.k }
    end
end

-- opens a block; returns the token that `close` takes
function Function:open(fmt, ...)
    self:line(fmt, ...)
    local level = current(self.w)
    local opener = #level
    self.w:push()
    return { active = self.active, level = level, opener = opener, body = level[opener + 1] }
end

-- closes a block; a do-block that declared no locals is flattened
function Function:close(block)
    self.w:pop()
    if self.active == block.active and block.level[block.opener] == "do" then
        block.level[block.opener] = false
        block.body.prefix = ""
    else
        self:line("end")
    end
    self.active = block.active
end

function Function:declare(base)
    self.active = self.active + 1
    return self:newname(base)
end

-- Inside an indented insertion (`indents` maps its output list to its
-- state), the template's own text is written with the indentation after
-- each line feed, and their number added up in `k`; what values and
-- applied templates append is listed in `raw` (an index, or the negated
-- first index and the last of a range), to be indented only when it holds
-- line feeds of its own.

-- appends the value of an expression; `numeric` when it is a number
function Function:append(lv, expr, numeric)
    if self.set._checked and not numeric then
        -- the set that places errors: a value that is no text fails here
        expr = "gen.as_text(" .. expr .. ")"
    end
    self:line("%s = %s + 1; %s[%s] = %s", lv.n, lv.n, lv.out, lv.n, expr)
    local st = self.indents[lv.out]
    if st and not numeric then
        self:line("%s = %s + 1; %s[%s] = %s", st.m, st.m, st.raw, st.m, lv.n)
    end
end

-- appends text of the template (see `flush`)
function Function:append_text(lv, text)
    local st = self.indents[lv.out]
    local count = 0
    if st then
        text, count = text:gsub("\n", st.nl)
    end
    local k = st and st.k
    local last = self.pending[#self.pending]
    for _, p in ipairs(self.pending) do
        if p.out == lv.out then
            if p == last and p.k == k then
                p.text, p.count = p.text .. text, p.count + count
                return
            end
            self:flush()
            break
        end
    end
    self.pending[#self.pending + 1] = { out = lv.out, n = lv.n, text = text, count = count, k = k }
end

-- calls a template function that appends to the output list
function Function:call(lv, f, envexpr)
    local st = self.indents[lv.out]
    if st then
        self:line("%s = %s + 1; %s[%s] = -(%s + 1)", st.m, st.m, st.raw, st.m, lv.n)
    end
    self:line("%s = %s(%s, %s, %s)", lv.n, f, envexpr, lv.out, lv.n)
    if st then
        self:line("%s = %s + 1; %s[%s] = %s", st.m, st.m, st.raw, st.m, lv.n)
    end
end

-- A level is where generated code appends (`out`, `n`) and the environment it
-- reads (`scope`). Levels that read the same environment share the scope.
-- A scope marked `table` holds an environment known to be a table.
local function level(scope, out, n)
    return { scope = scope, out = out, n = n }
end

-- a scope whose environment may be anything; the table test is declared
-- lazily, at `decl`, the first time a path needs it
local function new_scope(fs, env)
    return { env = env, decl = fs.w:add(Writer.new()) }
end

-- A loop body may read a list item and the loop's values in place of the
-- environment built for each item, which saves a table and a copy per item;
-- when the body needs more than lookups by name (the environment itself, a
-- callback, a dynamic template, a loop that inherits it), its compilation
-- in place is abandoned by raising `INLINE_ABORT` (see `try_inline`).
local INLINE_ABORT = setmetatable({}, { __tostring = function() return "inline abort" end })

local function abort_inline()
    error(INLINE_ABORT, 0)
end

-- a scope that reads an item of a list in place of its environment: the
-- item's own fields first, then `defaults` (i0, i1 and the loop's fields)
local function item_scope(item, defaults)
    return { item = item, defaults = defaults, table = true, inplace = true }
end

-- a scope that reads a loop's own values in place of the environment built
-- for each item, which inherits the enclosing scope: `own` maps a key to
-- its expression, `known` marks the expressions that are never nil
local function overlay_scope(parent, own, known)
    return { parent = parent, own = own, known = known, table = true, inplace = true, overlay = true }
end

function Function:table_env(lv)
    local scope = lv.scope
    if scope.inplace then
        abort_inline()
    end
    if not scope.e then
        scope.e = self:newname("e")
        scope.decl:format("local %s = type(%s) == \"table\" and %s or nil", scope.e, scope.env, scope.env)
    end
    return scope.e
end

local compile_path, compile_value, compile_template, compile_insertion
local standalone_line, compile_trimmed

-- a local name for a path, for readable code
local function path_local_name(nd)
    local parts = {}
    for _, t in ipairs(nd) do
        parts[#parts + 1] = t.rule == "paren" and "x" or tostring(t[1])
    end
    -- a long index reads as 1e+20
    return ("v_" .. concat(parts, "_"):sub(1, 30):gsub("[^%w_]", "_"))
end

local function term_key(fs, lv, t)
    if t.rule == "paren" then
        return "[" .. (compile_path(fs, lv, t[1])) .. "]"
    end
    return key_suffix(t[1])
end

-- the value of an item's field, or its default when the item has none;
-- false is left for the caller to read as nil
local function item_field(scope, t)
    if t.rule == "paren" then
        abort_inline()
    end
    scope.read = true
    local read = scope.item .. key_suffix(t[1])
    local default = scope.defaults[t[1]]
    if default then
        return format("(%s == nil and %s or %s)", read, default, read)
    end
    return read
end

-- the expression of the first step of a path (false not yet read as nil)
local function first_step(fs, lv, t)
    local scope = lv.scope
    if scope.item then
        return item_field(scope, t)
    elseif scope.overlay then
        if t.rule == "paren" then
            abort_inline()
        end
        local own = scope.own[t[1]]
        if own and scope.known[t[1]] then
            return own
        end
        -- a key the loop does not set, or sets to nil, is inherited
        local inherited = "(" .. first_step(fs, { scope = scope.parent }, t) .. ")"
        if own then
            return format("(%s == nil and %s or %s)", own, inherited, own)
        end
        return inherited
    end
    local e = fs:table_env(lv)
    if scope.table then
        return e .. term_key(fs, lv, t)
    end
    return e .. " and " .. e .. term_key(fs, lv, t)
end

-- Returns an expression for the value at a path, and its operator priority
-- (1 for the `and`/`or` form of a single step). Steps after the first are
-- written before it into the current block, reusing one local.
function compile_path(fs, lv, nd, default)
    if #nd == 0 then
        if lv.scope.inplace then
            abort_inline()
        end
        return lv.scope.env, 7
    end
    if #nd == 1 then
        return format("%s or %s", first_step(fs, lv, nd[1]), default or "nil"), 1
    end
    if fs.active >= LOCAL_BUDGET then
        -- out of locals: nested calls of the index helper
        local expr, from = lv.scope.env, 1
        if lv.scope.inplace then
            expr, from = first_step(fs, lv, nd[1]), 2
        end
        for k = from, #nd do
            local t = nd[k]
            local key = t.rule == "paren" and (compile_path(fs, lv, t[1]))
                or (type(t[1]) == "number" and numeral(t[1]) or quote(t[1]))
            expr = format("index(%s, %s)", expr, key)
        end
        return expr, 7
    end
    local first = first_step(fs, lv, nd[1])
    local keys = {}
    for i = 2, #nd do
        keys[i] = term_key(fs, lv, nd[i])
    end
    local v = fs:declare(path_local_name(nd))
    fs:line("local %s = %s or nil", v, first)
    for i = 2, #nd do
        fs:line("%s = type(%s) == \"table\" and %s%s or nil", v, v, v, keys[i])
    end
    return v, 7
end

-- whether a name or path has a part computed in parentheses
local function is_dynamic(tn)
    for _, p in ipairs(tn) do
        if p.rule == "paren" then
            return true
        end
    end
    return false
end

-- whether the code of a path declares locals
local function path_needs_block(nd)
    return #nd > 1 or is_dynamic(nd)
end

local function static_name(tn)
    local parts = {}
    for _, p in ipairs(tn) do
        parts[#parts + 1] = p[1]
    end
    return concat(parts, ".")
end

-- a static name is resolved now; returns the expression of its function
local function static_function(fs, tn)
    local name = fs.set:resolve(static_name(tn), tn.absolute, fs.name)
    local fname = fs.set.functions[name]
    if fname:find("^rules%[") or fs.upvalues[fname] then
        return fname
    end
    if fs.nupvalues >= UPVALUE_BUDGET then
        return "rules[" .. quote(name) .. "]"
    end
    fs.upvalues[fname] = true
    fs.nupvalues = fs.nupvalues + 1
    return fname
end

-- a dynamic name: a local holding the function found at run time, or nil
local function dynamic_function(fs, lv, tn)
    local args = { quote(fs.ctxname) }
    for _, p in ipairs(tn) do
        args[#args + 1] = p.rule == "paren" and (compile_path(fs, lv, p[1])) or quote(p[1])
    end
    local f = fs:declare("f")
    fs:line("local %s = lookup(%s)", f, concat(args, ", "))
    return f
end

-- appends the text of a template, named or inline, applied to `envexpr`;
-- the caller provides a block when this may declare locals
local function apply_target(fs, lv, target, envexpr)
    if target.rule == "inline" then
        if envexpr == lv.scope.env then
            compile_template(fs, lv, target[1])
        else
            local env = fs:declare("env")
            fs:line("local %s = %s", env, envexpr)
            compile_template(fs, level(new_scope(fs, env), lv.out, lv.n), target[1])
        end
    elseif is_dynamic(target) then
        local f = dynamic_function(fs, lv, target)
        fs:line("if %s then", f)
        fs.w:push()
        fs:call(lv, f, envexpr)
        fs.w:pop()
        fs:line("end")
    else
        fs:call(lv, static_function(fs, target), envexpr)
    end
end

-- compiles the tree of the static template `tn` in place, in its own context,
-- for a scope that reads an item; a template with a callback needs its
-- environment, so it cannot be inlined
local function inline_static(fs, lv, tn)
    local set = fs.set
    local name = set:resolve(static_name(tn), tn.absolute, fs.name)
    -- a chain of templates is inlined only so deep: each level nests a
    -- protected call
    if set.callbacks[name] or fs.static_depth >= INLINE_STATIC_DEPTH then
        abort_inline()
    end
    local ctx, ctxname, fname, source = set.ctx, fs.ctxname, fs.name, fs.source
    set.ctx = split_name(name)
    fs.ctxname, fs.name, fs.source = concat(set.ctx, "."), name, set.definitions[name]
    fs.static_depth = fs.static_depth + 1
    local ok, err = pcall(compile_template, fs, lv, set.ast[name])
    fs.static_depth = fs.static_depth - 1
    set.ctx, fs.ctxname, fs.name, fs.source = ctx, ctxname, fname, source
    if not ok then
        rethrow(err)
    end
end

-- appends the text of a template applied to the current environment
local function apply_here(fs, lv, target)
    if not lv.scope.inplace then
        apply_target(fs, lv, target, lv.scope.env)
    elseif target.rule == "inline" then
        compile_template(fs, lv, target[1])
    elseif is_dynamic(target) then
        abort_inline()
    else
        inline_static(fs, lv, target)
    end
end

-- Runs `compile` (which generates code for a scope that reads in place) into
-- a writer of its own; returns that writer, or nil when the code could not
-- be generated that way.
local function try_inline(fs, compile)
    if fs.inline_depth >= INLINE_DEPTH or fs.inline_left <= 0 then
        return nil
    end
    -- text pending before belongs before the attempt, text pending at its
    -- end belongs to it
    fs:flush()
    local w, active, indents = fs.w, fs.active, {}
    for out, st in pairs(fs.indents) do
        indents[out] = st
    end
    fs.w = Writer.new()
    fs.inline_depth = fs.inline_depth + 1
    local ok, err = pcall(function()
        compile()
        fs:flush()
    end)
    local inlined = fs.w
    fs.w, fs.active, fs.indents, fs.pending = w, active, indents, {}
    fs.inline_depth = fs.inline_depth - 1
    if ok then
        return inlined
    elseif err ~= INLINE_ABORT then
        rethrow(err)
    end
    return nil
end

-- the text of a template applied to an environment, as a value
local function applied_value(fs, lv, nd)
    local envexpr = compile_value(fs, lv, nd[1])
    local target = nd[2]
    if target.rule == "inline" then
        local v = fs:declare("v")
        fs:line("local %s", v)
        local active = fs:open("do")
        local env = fs:declare("env")
        fs:line("local %s = %s", env, envexpr)
        local inner = level(new_scope(fs, env), fs:declare("out"), fs:declare("n"))
        fs:line("local %s, %s = {}, 0", inner.out, inner.n)
        compile_template(fs, inner, target[1])
        fs:line("%s = concat(%s, %s)", v, inner.out, inner.n)
        fs:close(active)
        return v
    elseif is_dynamic(target) then
        local f = dynamic_function(fs, lv, target)
        return format("%s and %s(%s) or \"\"", f, f, envexpr)
    end
    return format("%s(%s)", static_function(fs, target), envexpr)
end

local function literal_value(fs, nd)
    local text = nd[1]
    if text:find('"', 1, true) then
        return quote(text)
    end
    local s, err = unescape(text)
    if not s then
        error(syntax_error(fs.name, fs.source, nd.start, err), 0)
    end
    return quote(s)
end

local function field_key(k)
    return is_identifier(k) and k or "[" .. quote(k) .. "]"
end

-- a new table from the entries of an environment or array, in order
local function table_constructor(fs, lv, entries)
    local items = {}
    for _, en in ipairs(entries) do
        if en.rule == "field" then
            items[#items + 1] = field_key(en[1]) .. " = " .. compile_value(fs, lv, en[2])
        else
            items[#items + 1] = compile_value(fs, lv, en)
        end
    end
    if #items == 0 then
        return "{}"
    end
    return "{ " .. concat(items, ", ") .. " }"
end

function compile_value(fs, lv, nd)
    local rule = nd.rule
    if rule == "applyenv" then
        return applied_value(fs, lv, nd)
    elseif rule == "env" or rule == "array" then
        return table_constructor(fs, lv, nd)
    elseif rule == "literal" then
        return literal_value(fs, nd)
    end
    return (compile_path(fs, lv, nd))
end

-- Lua's operator priorities match the levels of conditions
local priority = {
    ["or"] = 1, ["and"] = 2,
    ["=="] = 3, ["~="] = 3, ["!="] = 3, [">="] = 3, ["<="] = 3, ["<"] = 3, [">"] = 3,
    ["+"] = 4, ["-"] = 4, ["*"] = 5, ["/"] = 5, ["%"] = 5,
}
local UNARY = 6

-- a condition as a Lua expression, and its priority
local function compile_expr(fs, lv, nd)
    local rule = nd.rule
    if rule == "binop" then
        local p = priority[nd.op]
        local l, lp = compile_expr(fs, lv, nd[1])
        local r, rp = compile_expr(fs, lv, nd[2])
        if lp < p then l = "(" .. l .. ")" end
        if rp <= p then r = "(" .. r .. ")" end
        return format("%s %s %s", l, nd.op == "!=" and "~=" or nd.op, r), p
    elseif rule == "unop" then
        local x, xp = compile_expr(fs, lv, nd[1])
        if nd.op == "#" then
            return "len(" .. x .. ")", 7
        end
        if xp < UNARY then x = "(" .. x .. ")" end
        return (nd.op == "not" and "not " or "- ") .. x, UNARY
    elseif rule == "lookup" then
        return format("lookup(%s, %s)", quote(fs.ctxname), (compile_path(fs, lv, nd[1]))), 7
    elseif rule == "number" then
        return number_source(nd[1]), 7
    elseif rule == "literal" then
        return literal_value(fs, nd), 7
    end
    return compile_path(fs, lv, nd)
end

-- the local that holds the set's escape function, declared at the top of
-- the template function the first time a substitution needs it
local function escape_function(fs)
    if not fs.escape then
        fs.escape = fs:newname("escape")
        fs.escape_decl:format("local %s = gen._escape", fs.escape)
    end
    return fs.escape
end

-- a substitution when the set escapes inserted values: the value's text is
-- passed through the escape function, nil inserts nothing
local function compile_escaped_subst(fs, lv, nd)
    local path = nd[1]
    local escape = escape_function(fs)
    local active = fs:open("do")
    local v = fs:declare("v")
    if nd.len then
        fs:line("local %s = len(%s)", v, (compile_path(fs, lv, path)))
    else
        fs:line("local %s = %s", v, (compile_path(fs, lv, path)))
    end
    fs:line("if %s ~= nil then", v)
    fs.w:push()
    fs:append(lv, format("%s(gen.as_text(%s))", escape, v))
    fs.w:pop()
    fs:line("end")
    fs:close(active)
end

local function compile_subst(fs, lv, nd)
    if fs.escape_decl and not nd.raw then
        return compile_escaped_subst(fs, lv, nd)
    end
    local path = nd[1]
    local active = path_needs_block(path) and fs:open("do")
    if nd.len then
        fs:append(lv, "len(" .. compile_path(fs, lv, path) .. ")", true)
    elseif #path == 1 then
        fs:append(lv, (compile_path(fs, lv, path, '""')))
    else
        local v = compile_path(fs, lv, path)
        fs:line("if %s ~= nil then", v)
        fs.w:push()
        fs:append(lv, v)
        fs.w:pop()
        fs:line("end")
    end
    if active then
        fs:close(active)
    end
end

local function compile_apply(fs, lv, nd)
    local tn = nd[1]
    local active = is_dynamic(tn) and fs:open("do")
    apply_here(fs, lv, tn)
    if active then
        fs:close(active)
    end
end

local function compile_applyenv(fs, lv, nd)
    local active = fs:open("do")
    local envexpr = compile_value(fs, lv, nd[1])
    apply_target(fs, lv, nd[2], envexpr)
    fs:close(active)
end

-- The text pending before a condition and the text right after it (the
-- `suffix`) go into both branches, where they join the text of the bodies.
local function compile_cond(fs, lv, nd, suffix)
    local prefix = fs:take_pending(lv)
    local active = fs:open("do")
    fs:line("if %s then", (compile_expr(fs, lv, nd[1])))
    for branch = 2, 3 do
        if branch == 3 then
            if not (nd[3] or prefix or suffix) then
                break
            end
            fs:line("else")
        end
        fs.w:push()
        fs:put_pending(prefix)
        if nd[branch] then
            apply_here(fs, lv, nd[branch])
        end
        if suffix then
            fs:append_text(lv, suffix)
        end
        fs:flush()
        fs.w:pop()
    end
    fs:line("end")
    fs:close(active)
end

-- a range term counts by `len` unless it is a number
local function range_term(fs, lv, nd)
    if nd.rule == "number" then
        return number_source(nd[1])
    end
    return "len(" .. compile_path(fs, lv, nd) .. ")"
end

-- the entries list[from..to] up to the separator entry, which ends the list
local function split_separator(list, from, to)
    local entries = {}
    for i = from, to do
        local en = list[i]
        if en.rule == "field" and (en[1] == "_" or en[1] == "_separator") then
            return entries, en[2]
        end
        entries[#entries + 1] = en
    end
    return entries, nil
end

-- The separator as a constant or a local, evaluated once before the loop;
-- returns it and how it is appended: whether it is a constant, and inside
-- an indented insertion the number of its line feeds, after each of which
-- the indentation is written here.
local function separator_value(fs, lv, sep)
    local st = fs.indents[lv.out]
    if not sep then
        return nil
    elseif sep.rule == "literal" then
        local text, count = sep[1], 0
        if st then
            text, count = text:gsub("\n", st.nl)
        end
        return quote(text), { constant = true, count = count > 0 and tostring(count) }
    end
    local s = fs:declare("sep")
    fs:line("local %s = %s", s, compile_value(fs, lv, sep))
    if not st then
        return s, { constant = false }
    end
    local count = fs:declare("lines")
    fs:line("local %s = 0", count)
    fs:line("if %s ~= nil then %s, %s = gsub(gen.as_text(%s), \"\\n\", %s) end", s, s, count, s, quote(st.nl))
    return s, { constant = false, count = count }
end

local function append_separator(fs, lv, sep, how, i, last)
    if not sep then
        return
    end
    local test = how.constant and format("%s < %s", i, last) or format("%s < %s and %s ~= nil", i, last, sep)
    local counted = ""
    if how.count then
        local st = fs.indents[lv.out]
        counted = format("; %s = %s + %s", st.k, st.k, how.count)
    end
    if fs.set._checked and not how.constant then
        sep = "gen.as_text(" .. sep .. ")"
    end
    fs:line("if %s then %s = %s + 1; %s[%s] = %s%s end", test, lv.n, lv.n, lv.out, lv.n, sep, counted)
end

-- the body of a loop, applied to the item environment `env` (a table)
local function loop_body(fs, lv, target, env)
    local inner = level({ env = env, e = env, table = true }, lv.out, lv.n)
    if target.rule == "inline" then
        compile_template(fs, inner, target[1])
    else
        apply_target(fs, inner, target, env)
    end
end

-- the loop's own fields, evaluated once before the loop; each gets `value`
-- (an expression that is a name or a constant) and `table` when it is an
-- environment or array
local function loop_fields(fs, lv, entries)
    local fields = {}
    for _, en in ipairs(entries) do
        local value = compile_value(fs, lv, en[2])
        if not value:find("^[%a_][%w_]*$") and not value:find("^[\"%[%d%(]") then
            local name = fs:declare("v_" .. en[1]:sub(1, 30))
            fs:line("local %s = %s", name, value)
            value = name
        end
        local kind = en[2].rule
        fields[#fields + 1] = {
            key = en[1], value = value,
            table = kind == "env" or kind == "array",
            constant = kind == "literal",
        }
    end
    return fields
end

local function item_constructor(i, fields)
    local items = { format("i0 = %s - 1", i), format("i1 = %s", i) }
    for _, f in ipairs(fields) do
        items[#items + 1] = field_key(f.key) .. " = " .. f.value
    end
    return "{ " .. concat(items, ", ") .. " }"
end

-- The body of an iteration or a dictionary mapping, applied to an
-- environment with i0, i1 and the loop's values `items` that inherits the
-- current one. Where the body only looks names up, it reads those values
-- and the current environment directly; otherwise the environment is built
-- for each item, with the metatable `meta` declared at `metaline`, before
-- the loop.
local function overlaid_body(fs, lv, target, i, items, meta, metaline)
    local own, known = { i0 = i .. " - 1", i1 = i }, { i0 = true, i1 = true }
    for _, item in ipairs(items) do
        own[item.key] = item.value
        known[item.key] = item.known or nil
    end
    local inlined = try_inline(fs, function()
        apply_here(fs, level(overlay_scope(lv.scope, own, known), lv.out, lv.n), target)
    end)
    if inlined then
        fs.w:add(inlined)
        return
    end
    local e = fs:table_env(lv)
    metaline:format("local %s = %s and { __index = %s } or nil", meta, e, e)
    local env = fs:declare("env")
    fs:line("local %s = setmetatable(%s, %s)", env, item_constructor(i, items), meta)
    loop_body(fs, lv, target, env)
end

local function compile_iter(fs, lv, nd)
    local active = fs:open("do")
    local range = nd[1]
    local first, last = "1", nil
    if #range == 2 then
        first, last = range_term(fs, lv, range[1]), range_term(fs, lv, range[2])
    else
        last = range_term(fs, lv, range[1])
    end
    local entries, sep = split_separator(nd, 2, #nd - 1)
    for _, en in ipairs(entries) do
        if en.rule ~= "field" then
            error(syntax_error(fs.name, fs.source, en.start, "iter takes named entries after its range"), 0)
        end
    end
    local fields = loop_fields(fs, lv, entries)
    local constant
    sep, constant = separator_value(fs, lv, sep)
    local lo, hi = fs:declare("first"), fs:declare("last")
    fs:line("local %s, %s = %s, %s", lo, hi, first, last)
    local meta, metaline = fs:declare("meta"), fs.w:add(Writer.new())
    local i = fs:declare("i")
    local loop = fs:open("for %s = %s, %s do", i, lo, hi)
    local items = {}
    for _, f in ipairs(fields) do
        items[#items + 1] = { key = f.key, value = f.value, known = f.constant or f.table }
    end
    overlaid_body(fs, lv, nd[#nd], i, items, meta, metaline)
    append_separator(fs, lv, sep, constant, i, hi)
    fs:close(loop)
    fs:close(active)
end

-- loop bounds for map, rest, first and last over `count` items
local function map_bounds(kind, count)
    if kind == "rest" then
        return "2", count
    elseif kind == "first" then
        return "1", format("%s > 1 and 1 or %s", count, count)
    elseif kind == "last" then
        return format("max(%s, 1)", count), count
    end
    return "1", count
end

-- list form: the item's fields are copied over i0, i1 and the loop's fields;
-- the item environment inherits what the list's metatable supplies
local function map_list(fs, lv, nd, list, fields, sep, constant)
    local l, count, meta = fs:declare("list"), fs:declare("count"), fs:declare("meta")
    fs:line("local %s = %s", l, compile_value(fs, lv, list))
    fs:line("local %s, %s = 0, nil", count, meta)
    fs:line("if type(%s) == \"table\" then", l)
    fs.w:push()
    fs:line("%s = #%s", count, l)
    fs:line("%s = getmetatable(%s)", meta, l)
    fs:line("if type(%s) ~= \"table\" then %s = nil end", meta, meta)
    fs.w:pop()
    -- nil is an empty list; anything else is no list at all
    fs:line("elseif %s ~= nil then", l)
    fs.w:push()
    fs:line("error(gen.not_a_list(%s, %s), 0)", quote(nd.kind), l)
    fs.w:pop()
    fs:line("end")
    local lo, hi = fs:declare("first"), fs:declare("last")
    fs:line("local %s, %s = %s", lo, hi, concat({ map_bounds(nd.kind, count) }, ", "))
    -- the item test calls these for every item
    local hoisted = fs.w:add(Writer.new())
    local type, getmetatable = fs:declare("type"), fs:declare("getmetatable")
    local i = fs:declare("i")
    local loop = fs:open("for %s = %s, %s do", i, lo, hi)
    local item = fs:declare("item")
    fs:line("local %s = %s[%s]", item, l, i)
    -- An item that is a table without a metatable, of a list without one, is
    -- read in place: its fields are exactly those the built environment
    -- would have, and i0, i1 and the loop's fields stand behind them.
    local scope
    local inlined = try_inline(fs, function()
        local defaults = { i0 = format("%s - 1", i), i1 = i }
        for _, f in ipairs(fields) do
            defaults[f.key] = f.value
        end
        scope = item_scope(item, defaults)
        apply_here(fs, level(scope, lv.out, lv.n), nd[#nd])
    end)
    if inlined and scope.read then
        -- The body reads the item's fields, so an item without a metatable
        -- that is not a table (a number, a boolean, nil) fails as it would
        -- building its environment; indexing it in the test makes sure it
        -- does, and spares a call of type for every item.
        hoisted:format("local %s = getmetatable", getmetatable)
        fs:line("if not %s and %s(%s) == nil and (%s.i1 or true) then", meta, getmetatable, item, item)
    elseif inlined then
        hoisted:format("local %s, %s = type, getmetatable", type, getmetatable)
        fs:line("if not %s and %s(%s) == \"table\" and %s(%s) == nil then", meta, type, item, getmetatable, item)
    end
    if inlined then
        fs.w:add(inlined).prefix = fs.w.indent
        fs:line("else")
        fs.w:push()
    end
    local env = fs:declare("env")
    fs:line("local %s = %s", env, item_constructor(i, fields))
    fs:line("for k, v in next, %s do %s[k] = v end", item, env)
    fs:line("if %s then setmetatable(%s, %s) end", meta, env, meta)
    loop_body(fs, lv, nd[#nd], env)
    if inlined then
        fs.w:pop()
        fs:line("end")
    end
    append_separator(fs, lv, sep, constant, i, hi)
    fs:close(loop)
end

-- dictionary form: table values are walked in step, other values stay
local function map_dictionary(fs, lv, nd, fields, sep, constant)
    local count = fs:declare("count")
    fs:line("local %s = 0", count)
    for _, f in ipairs(fields) do
        if f.table then
            if not f.value:find("^[%a_][%w_]*$") then
                local name = fs:declare("v_" .. tostring(f.key):sub(1, 30))
                fs:line("local %s = %s", name, f.value)
                f.value = name
            end
            fs:line("%s = max(%s, #%s)", count, count, f.value)
        elseif not f.constant then
            fs:line("if type(%s) == \"table\" then %s = max(%s, #%s) end", f.value, count, count, f.value)
        end
    end
    local meta, metaline = fs:declare("meta"), fs.w:add(Writer.new())
    local lo, hi = fs:declare("first"), fs:declare("last")
    fs:line("local %s, %s = %s", lo, hi, concat({ map_bounds(nd.kind, count) }, ", "))
    local i = fs:declare("i")
    local loop = fs:open("for %s = %s, %s do", i, lo, hi)
    -- the element of each table value at the position, or the empty text
    local items = {}
    for _, f in ipairs(fields) do
        local value = f.value
        if not f.constant then
            value = fs:declare("v_" .. f.key:sub(1, 30))
            if f.table then
                fs:line("local %s = %s[%s]", value, f.value, i)
                fs:line("if %s == nil then %s = \"\" end", value, value)
            else
                fs:line("local %s = %s", value, f.value)
                fs:line("if type(%s) == \"table\" then", value)
                fs.w:push()
                fs:line("%s = %s[%s]", value, value, i)
                fs:line("if %s == nil then %s = \"\" end", value, value)
                fs.w:pop()
                fs:line("end")
            end
        end
        items[#items + 1] = { key = f.key, value = value, known = f.constant or f.table }
    end
    overlaid_body(fs, lv, nd[#nd], i, items, meta, metaline)
    append_separator(fs, lv, sep, constant, i, hi)
    fs:close(loop)
end

local function compile_map(fs, lv, nd)
    local args = nd[1]
    local entries, sep = split_separator(args, 1, #args)
    local list, named = nil, {}
    for _, en in ipairs(entries) do
        if en.rule == "field" then
            named[#named + 1] = en
        elseif list then
            error(syntax_error(fs.name, fs.source, en.start, nd.kind .. " takes one list"), 0)
        else
            list = en
        end
    end
    local active = fs:open("do")
    local fields = loop_fields(fs, lv, named)
    local constant
    sep, constant = separator_value(fs, lv, sep)
    if list then
        map_list(fs, lv, nd, list, fields, sep, constant)
    else
        map_dictionary(fs, lv, nd, fields, sep, constant)
    end
    fs:close(active)
end

-- Indentation: the insertion appends its pieces to the output list with the
-- indentation written after the line feeds of its own text; `indent_pieces`
-- then joins them into one piece, indenting the line feeds of the values
-- and applied templates, if any. An insertion inside another has both
-- indentations after its line feeds, and the line feeds of its piece are
-- counted in the outer one's.
-- With `nd.trim` (a standalone line of a set that trims lines), the line
-- break and indentation are a piece of their own, taken out again when the
-- insertion wrote nothing.
local function compile_indent(fs, lv, nd)
    local active = fs:open("do")
    local outer = fs.indents[lv.out]
    local prefix, count = nd.atstart and nd.indent or "\n" .. nd.indent, 0
    if nd.trim then
        fs:flush()
        if outer then
            prefix, count = prefix:gsub("\n", outer.nl)
        end
        local line = format("%s = %s + 1; %s[%s] = %s", lv.n, lv.n, lv.out, lv.n, quote(prefix))
        if count > 0 then
            line = line .. format("; %s = %s + %d", outer.k, outer.k, count)
        end
        fs:line(line)
    else
        fs:append_text(lv, prefix)
    end
    local st = {
        nl = (outer and outer.nl or "\n") .. nd.indent,
        k = fs:declare("lines"), raw = fs:declare("raw"), m = fs:declare("nraw"),
    }
    local from, pool = fs:declare("from"), fs:declare("pool")
    fs:line("local %s, %s, %s = %s, 0, 0", from, st.k, st.m, lv.n)
    -- the lists of raw pieces are kept for reuse: they hold only numbers
    fs:line("local %s = gen._lists", pool)
    fs:line("local %s = %s[#%s] or {}", st.raw, pool, pool)
    fs:line("%s[#%s] = nil", pool, pool)
    fs.indents[lv.out] = st
    compile_insertion(fs, lv, nd[1])
    fs.indents[lv.out] = outer
    -- each insertion of the chunk has a number, by which the way to finish
    -- it that suited its last text is remembered (`indent_pieces`)
    local state = rawget(fs.set, "_build")
    local site = (state.sites or 0) + 1
    state.sites = site
    local call = format("gen.indent_pieces(%s, %s, %s, %s, %s, %s, %s, gen._sites, %d)", lv.out, from, lv.n,
        quote(st.nl), st.k, st.raw, st.m, site)
    if outer then
        local count = fs:declare("count")
        fs:line("local %s", count)
        fs:line("%s, %s = %s", lv.n, count, call)
        fs:line("%s = %s + %s", outer.k, outer.k, count)
    else
        fs:line("%s = %s", lv.n, call)
    end
    if nd.trim then
        local uncount = count > 0 and format("; %s = %s - %d", outer.k, outer.k, count) or ""
        fs:line("if gen.wrote_nothing(%s, %s, %s) then %s = %s - 1%s end", lv.out, from, lv.n, lv.n, from, uncount)
    end
    fs:line("%s[#%s + 1] = %s", pool, pool, st.raw)
    fs:close(active)
end

local compilers = {
    comment = function() end,
    subst = compile_subst,
    apply = compile_apply,
    applyenv = compile_applyenv,
    cond = compile_cond,
    inline = function(fs, lv, nd) compile_template(fs, lv, nd[1]) end,
    loop = function(fs, lv, nd)
        if nd.kind == "iter" then
            compile_iter(fs, lv, nd)
        else
            compile_map(fs, lv, nd)
        end
    end,
}

function compile_insertion(fs, lv, nd, suffix)
    -- the text before a condition goes into its branches
    if nd.rule ~= "cond" then
        fs:flush()
    end
    fs:comment("-- %s%s", nd.rule == "subst" and "" or "@", source_of(fs, nd))
    -- an error raised by this code is placed at the insertion
    local outer = fs.where
    local start = nd.rule == "subst" and nd.start or nd.start - 1
    fs.where = { name = fs.name, source = fs.source, start = start, finish = nd.finish }
    if suffix then
        compile_cond(fs, lv, nd, suffix)
    else
        compilers[nd.rule](fs, lv, nd)
    end
    fs.where = outer
end

-- How an insertion of a template tree stands alone on its line, if it
-- does: "indented" after a line break and indentation (the insertion owns
-- them, and drops them when it writes nothing), "line end" at the start of
-- the text or of a line, without a line break of its own (the line end
-- after it is dropped instead). After it comes a line end or the end of
-- the text.
function standalone_line(tree, i)
    local piece, before, after = tree[i], tree[i - 1], tree[i + 1]
    local ends = after == nil or (after.rule == "text" and after[1]:find("^\r?\n") ~= nil)
        or (after.rule == "indent" and not after.atstart)
    if not ends then
        return nil
    end
    if piece.rule == "indent" and not piece.atstart then
        return "indented"
    end
    local starts = i == 1 or (before.rule == "text" and before[1]:sub(-1) == "\n")
    if starts and after and after.rule == "text" then
        return "line end"
    end
    return nil
end

-- A standalone insertion whose line end belongs to the text after it: that
-- text loses its line end when the insertion wrote nothing.
function compile_trimmed(fs, lv, piece, text)
    fs:flush()
    local block = fs:open("do")
    local mark = fs:declare("mark")
    fs:line("local %s = %s", mark, lv.n)
    -- inside an indented insertion, the pieces taken back leave its list
    -- of raw pieces too, or the text written in their place would be
    -- indented twice
    local st, raw_mark = fs.indents[lv.out], nil
    if st then
        raw_mark = fs:declare("raw_mark")
        fs:line("local %s = %s", raw_mark, st.m)
    end
    if piece.rule == "indent" then
        compile_indent(fs, lv, piece)
    else
        compile_insertion(fs, lv, piece)
    end
    fs:flush()
    fs:line("if gen.wrote_nothing(%s, %s, %s) then", lv.out, mark, lv.n)
    fs.w:push()
    fs:line("%s = %s", lv.n, mark)
    if st then
        fs:line("%s = %s", st.m, raw_mark)
    end
    fs:append_text(lv, (text:gsub("^\r?\n", "", 1)))
    fs:flush()
    fs.w:pop()
    fs:line("else")
    fs.w:push()
    fs:append_text(lv, text)
    fs:flush()
    fs.w:pop()
    fs:line("end")
    fs:close(block)
end

function compile_template(fs, lv, tree)
    if fs.inline_depth > 0 then
        fs.inline_left = fs.inline_left - #tree
        if fs.inline_left < 0 then
            abort_inline()
        end
    end
    local i = 1
    local trim = fs.set._trim
    while tree[i] do
        local piece, after = tree[i], tree[i + 1]
        local standalone = trim and standalone_line(tree, i)
        if piece.rule == "text" then
            fs:append_text(lv, piece[1])
        elseif standalone == "indented" then
            piece.trim = true
            compile_indent(fs, lv, piece)
        elseif standalone == "line end" then
            piece.trim = piece.rule == "indent" or nil
            compile_trimmed(fs, lv, piece, after[1])
            i = i + 1
        elseif piece.rule == "indent" then
            compile_indent(fs, lv, piece)
        elseif piece.rule == "cond" and after and after.rule == "text" then
            compile_insertion(fs, lv, piece, after[1])
            i = i + 1
        else
            compile_insertion(fs, lv, piece)
        end
        i = i + 1
    end
end


--------------------------------------------------------------------------------
-- The generated chunk
--------------------------------------------------------------------------------

local HEADER = [[
-- GENERATED CODE: DO NOT EDIT!
local gen = ...
-- joins the pieces, every one made text (a table is none)
local concat
do
    local tconcat, pcall, as_text = table.concat, pcall, gen.as_text
    function concat(t, n)
        n = n or #t
        local ok, s = pcall(tconcat, t, "", 1, n)
        if ok then
            return s
        end
        for i = 1, n do
            t[i] = as_text(t[i])
        end
        return tconcat(t, "", 1, n)
    end
end
-- the length of a table, or the numeric value of anything else, or 0
local function len(v)
    if type(v) == "table" then
        return #v
    end
    return tonumber(v) or 0
end
local max = math.max
local newline = "\n"
local format, gsub = string.format, string.gsub
-- a path step: indexes tables only, and reads false as nil
local function index(v, k)
    if type(v) == "table" then
        v = v[k]
        if v ~= false then
            return v
        end
    end
    return nil
end
local rules = {}
-- the template named by the parts, found from the context ctx at run time
local function lookup(ctx, ...)
    local parts = { ... }
    for i = 1, select("#", ...) do
        if parts[i] == nil then
            return nil
        end
        parts[i] = tostring(parts[i])
    end
    local name = table.concat(parts, ".")
    while ctx ~= "" do
        local f = rules[ctx .. "." .. name]
        if f then
            return f
        end
        ctx = ctx:match("^(.*)%.") or ""
    end
    return rules[name]
end]]

-- the line of the header that defines concat, which joins the pieces
local HEADER_CONCAT_LINE
do
    local n = 0
    for line in (HEADER .. "\n"):gmatch("([^\n]*)\n") do
        n = n + 1
        if line:find("function concat(", 1, true) then
            HEADER_CONCAT_LINE = n
            break
        end
    end
end

-- locals of the header, as counted against the chunk's limit of 200
local HEADER_LOCALS = 10
local MAX_LOCALS = 200

-- Every template function takes an environment and returns its text. Called
-- with an output list and its length as well, it appends its pieces to the
-- list and returns the new length: templates applied by other templates write
-- into the caller's list, and the text is joined once.
local function entry(w, fname)
    w:push()
    w:write("if not out then")
    w:push()
    w:write("out = {}")
    w:format("return concat(out, %s(env, out, 0))", fname)
    w:pop()
    w:write("end")
    w:pop()
end

-- the code of one template function
local function compile_function(self, name, source, tree)
    local fs = new_function(self, name, source)
    local body = fs.w
    if rawget(self, "_escape") ~= nil then
        fs.escape_decl = body:add(Writer.new())
    end
    if self.callbacks[name] then
        fs.where = { name = name, source = source, callback = true }
        fs:line("env = gen.callbacks[%s](env)", quote(name))
        fs:line("if env == nil then error(%s, 0) end",
            quote("callback function not returning env (template " .. name .. ")"))
        fs.where = nil
    end
    local lv = level(new_scope(fs, "env"), "out", "n")
    compile_template(fs, lv, tree)
    fs:line("return n")
    return body
end

-- the static template names of a tree, in the order in which the code
-- generator meets them, each once; the entries of a loop after its
-- separator are never compiled, so their names are not needed
local function static_refs(tree)
    local refs, seen = {}, {}
    local function walk(nd)
        if nd.rule == "tname" then
            if not is_dynamic(nd) then
                local name = static_name(nd)
                local key = (nd.absolute and "#" or "") .. name
                if not seen[key] then
                    seen[key] = true
                    refs[#refs + 1] = { key = key, name = name, absolute = nd.absolute, start = nd.start }
                end
            end
            return
        end
        local children = nd
        if nd.rule == "loop" then
            -- the range, the entries up to the separator, the separator, the body
            local args, from, to = nd, 2, #nd - 1
            children = { nd[1] }
            if nd.kind ~= "iter" then
                args, from, to, children = nd[1], 1, #nd[1], {}
            end
            local entries, sep = split_separator(args, from, to)
            for _, en in ipairs(entries) do
                children[#children + 1] = en
            end
            children[#children + 1] = sep
            children[#children + 1] = nd[#nd]
        end
        for _, child in ipairs(children) do
            if type(child) == "table" then
                walk(child)
            end
        end
    end
    walk(tree)
    return refs
end

-- the names that a static reference from template `from` may mean, the
-- longest context prefix first
local function candidates(from, ref)
    local list = {}
    if not ref.absolute then
        local ctx = split_name(from)
        for i = #ctx, 1, -1 do
            list[#list + 1] = concat(ctx, ".", 1, i) .. "." .. ref.name
        end
    end
    list[#list + 1] = ref.name
    return list
end

return {
    CHUNK_NAME = "=lust2 templates",
    HEADER = HEADER,
    HEADER_LOCALS = HEADER_LOCALS,
    HEADER_CONCAT_LINE = HEADER_CONCAT_LINE,
    MAX_LOCALS = MAX_LOCALS,
    compile_function = compile_function,
    entry = entry,
    static_refs = static_refs,
    candidates = candidates,
    quote = quote,
    split_name = split_name,
    unique_name = unique_name,
}
