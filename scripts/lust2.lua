-- lust2: a template engine that compiles a whole set of named templates into
-- one Lua chunk, in which every template is a function from an environment
-- table to text. The generated source is kept (`code`, `dump`) because it is
-- what one reads when a template misbehaves.
--
-- Keywords of conditions (not, and, or) are whole words: `@if(note)` tests
-- the name note. A backslash before "@" or "$" writes that mark as text and
-- is dropped (`a\@b.org`, `cost \$5`); before a mark, two backslashes
-- write one (`C:\\$dir` gives a backslash, then the value of dir).
-- Backslashes anywhere else are text as they stand.
--
-- Escaping is opt-in per set: `set:escape(f)` passes the text of every
-- value that a substitution ($x, $<x>, $#x) inserts through f, and inserts
-- what f returns; template text and the output of applied templates are
-- not escaped. `set:escape(nil)` turns it off. `lust2.html_escape` escapes
-- & < > " ' for HTML:
--
--   local page = lust2{ "<td>$name</td>" }
--   page:escape(lust2.html_escape)
--
-- A template that does not parse, or names a template that is not there,
-- fails the build with "lust2: template NAME, line L, column C, at "...":"
-- and what is wrong; an error while rendering names the insertion that was
-- running (see runtime).
--
-- The module is split by phase: lust2.read reads template text into parse
-- trees, lust2.compile turns them into the Lua source of the chunk (through
-- lust2.writer), lust2.runtime holds what the generated code calls and
-- places errors while rendering; this file is the template set, its build
-- and its API.


local _, part = ...
local Writer = part "lust2.writer"
local read = part "lust2.read"
local compile = part "lust2.compile"
local runtime = part "lust2.runtime"

local concat, sort = table.concat, table.sort
local format = string.format
local pairs, ipairs, type, tostring, tonumber = pairs, ipairs, type, tostring, tonumber
local setmetatable, rawset, rawget = setmetatable, rawset, rawget
local pcall, error = pcall, error
local zel_errors = require "zel.errors"
local rethrow, pass_memory_error = zel_errors.rethrow, zel_errors.pass_memory_error
local loadstring = loadstring or load

local parse, located = read.parse, read.located
local quote, split_name, candidates = compile.quote, compile.split_name, compile.candidates
local unique_name = compile.unique_name
local HEADER, HEADER_LOCALS, MAX_LOCALS = compile.HEADER, compile.HEADER_LOCALS, compile.MAX_LOCALS
local CHUNK_NAME = compile.CHUNK_NAME
local compile_function, entry, static_refs = compile.compile_function, compile.entry, compile.static_refs
local render_placed, strip_position = runtime.render_placed, runtime.strip_position

local function print_lines(code, from, to)
    local i = 0
    for line in (code .. "\n"):gmatch("([^\n]*)\n") do
        i = i + 1
        if i > to then
            break
        end
        if i >= from then
            print(format("%4d  %s", i, line))
        end
    end
end

local function sorted_keys(t)
    local keys = {}
    for k in pairs(t) do
        keys[#keys + 1] = k
    end
    sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    return keys
end

--------------------------------------------------------------------------------
-- The template set
--------------------------------------------------------------------------------

local gen = {}
gen.__index = gen

local function new(startrule)
    local self = setmetatable({
        definitions = {}, ast = {}, functions = {}, ctx = {},
        numlocals = HEADER_LOCALS, callbacks = {},
    }, gen)
    if type(startrule) == "table" then
        for k, v in pairs(startrule) do
            self:define(k, v)
        end
    elseif startrule ~= nil then
        self:define("1", startrule)
    end
    return self
end

local function is_name(name)
    return type(name) == "string" or type(name) == "number"
end

function gen:define(name, t, parent)
    assert(is_name(name), "template name must be a string or a number")
    name = tostring(name)
    local full = parent and parent .. "." .. name or name
    if type(t) == "string" then
        self.definitions[full] = t
    elseif type(t) == "table" then
        if t[1] == nil then
            error("template table must have an entry at index 1")
        end
        self:define(name, t[1], parent)
        for k, v in pairs(t) do
            if k ~= 1 then
                self:define(k, v, full)
            end
        end
    else
        error("unexpected template type")
    end
end
gen.__newindex = gen.define

function gen:register(name, cb)
    assert(is_name(name), "template name must be a string or a number")
    self.callbacks[tostring(name)] = cb
end

-- the compile state of the chunk being built
local function build_state(self)
    local state = rawget(self, "_build")
    if not state then
        state = { compiling = {}, fnames = {}, resolved = {} }
        rawset(self, "_build", state)
    end
    if not rawget(self, "out") then
        local out = Writer.new()
        out:write(HEADER)
        rawset(self, "out", out)
    end
    return state
end

local function function_name(state, name)
    return unique_name(state.fnames, "template_" .. name:gsub("[^%w_]", "_"))
end


-- The names of the definitions, for a message: as many as fit in a line.
local function defined_list(self)
    local names = sorted_keys(self.definitions)
    if #names > 12 then
        names[13] = "..."
        for i = #names, 14, -1 do
            names[i] = nil
        end
    end
    return #names > 0 and concat(names, ", ") or "none"
end

-- A failure of a build: raised as a table that `build` turns into the
-- message, so that a failure found while resolving a name is not wrapped
-- in the message of each template that led to it. `missing` marks a name
-- that has no definition, the one failure a further candidate may mend.
local function failure(text, missing)
    return { text = text, missing = missing }
end

local function failure_text(err)
    if type(err) == "table" and err.text then
        return err.text
    end
    return tostring(err)
end

-- the message of a name that no candidate resolves, at the name in the
-- template that uses it
local function unresolved(self, ref, last, from)
    if last and not last.missing then
        return last
    end
    local source = self.definitions[from] or ""
    return failure(located(from, source, ref.start or 1,
        format("could not resolve template %s (%s) in context %s; defined: %s", ref.name,
            last and last.text or "missing definition " .. ref.name,
            concat(split_name(from), "."), defined_list(self))))
end

-- writes the function of a template whose static names are all resolved
local function emit(self, state, name, source, tree)
    local ctx = self.ctx
    self.ctx = split_name(name)
    local ok, body = pcall(compile_function, self, name, source, tree)
    self.ctx = ctx
    if not ok then
        rethrow(body)
    end

    local w = Writer.new()
    w:comment("template %s", (name:gsub("[\r\n]", " ")))
    local fname
    if self.numlocals < MAX_LOCALS then
        self.numlocals = self.numlocals + 1
        fname = function_name(state, name)
        w:format("local function %s(env, out, n)", fname)
        entry(w, fname)
        body.prefix = w.indent
        w:add(body)
        w:write("end")
        w:format("rules[%s] = %s", quote(name), fname)
    else
        fname = "rules[" .. quote(name) .. "]"
        w:format("%s = function(env, out, n)", fname)
        entry(w, fname)
        body.prefix = w.indent
        w:add(body)
        w:write("end")
    end
    self.out:write("")
    self.out:add(w)
    self.functions[name] = fname
    return fname
end

-- Starts the compilation of a template: returns true and its function name
-- when it is done already, false and the failure when it cannot be
-- compiled, or a frame whose static names are to be resolved first.
local function open(self, state, name)
    local done = self.functions[name]
    if done then
        return true, done
    end
    local source = self.definitions[name]
    if not source then
        return false, failure("missing definition " .. name, true)
    end
    if state.compiling[name] then
        return false, failure("template " .. name .. " refers to itself through static names", "self")
    end
    local ok, tree = pcall(parse, source, name)
    if not ok then
        pass_memory_error(tree)
        return false, failure(tostring(tree))
    elseif type(tree) ~= "table" then
        return false, failure(located(name, source, 1, "parse failed"))
    end
    self.ast[name] = tree
    state.compiling[name] = true
    state.resolved[name] = {}
    return { name = name, source = source, tree = tree, refs = static_refs(tree), i = 1, j = 0 }
end

-- Settles the candidate that a frame tried for its current static name:
-- when it compiled, the name resolves to it and the frame goes on to its
-- next name; else its failure is kept for the message. A template that
-- refers to itself is named where it does.
local function settle(self, state, frame, ok, result)
    local ref = frame.refs[frame.i]
    if ok then
        state.resolved[frame.name][ref.key] = frame.cands[frame.j]
        frame.i, frame.j, frame.cands = frame.i + 1, 0, nil
        return
    end
    if result.missing == "self" then
        result = failure(located(frame.name, frame.source, ref.start or 1, result.text
            .. ": a template may apply itself only through a dynamic name, @(path)"))
    end
    -- a failure that no other candidate can mend is the one told
    if not frame.last or frame.last.missing then
        frame.last = result
    end
end

-- Compiles a template after the templates that it names statically: each
-- name is resolved by trying its candidates in turn, and a candidate is
-- taken when it compiles. The templates being compiled are kept on a stack
-- of frames of our own rather than on the C stack, so that a chain of
-- templates of any length compiles. A failure is raised as a table
-- (`failure`).
local function reify(self, name)
    name = tostring(name)
    local state = build_state(self)
    local frame, res = open(self, state, name)
    if type(frame) ~= "table" then
        if not frame then
            error(res, 0)
        end
        return res
    end
    local stack = { frame }
    while true do
        local top = stack[#stack]
        local ok, result
        local ref = top.refs[top.i]
        if not ref then
            -- every static name is resolved: write the function
            stack[#stack] = nil
            state.compiling[top.name] = nil
            ok, result = pcall(emit, self, state, top.name, top.source, top.tree)
            if not ok then
                pass_memory_error(result)
                result = type(result) == "table" and result or failure(tostring(result))
            end
        else
            top.cands = top.cands or candidates(top.name, ref)
            top.j = top.j + 1
            local candidate = top.cands[top.j]
            if not candidate then
                stack[#stack] = nil
                state.compiling[top.name] = nil
                ok, result = false, unresolved(self, ref, top.last, top.name)
            else
                local sub, val = open(self, state, candidate)
                if type(sub) == "table" then
                    stack[#stack + 1] = sub
                else
                    -- the candidate is settled at once
                    settle(self, state, top, sub, val)
                end
            end
        end
        if ok ~= nil then
            -- a frame finished: its result settles the candidate of the one below
            local below = stack[#stack]
            if not below then
                if not ok then
                    error(result, 0)
                end
                return result
            end
            settle(self, state, below, ok, result)
        end
    end
end

-- compiles template `name` and the templates it names statically, unless
-- compiled already; returns the name of its function
function gen:reify(name)
    local ok, fname = pcall(reify, self, name)
    if not ok then
        pass_memory_error(fname)
        error(failure_text(fname), 0)
    end
    return fname
end

-- resolves a static template name met while compiling template `from`
-- (by default the one whose context is current); returns the full name of
-- the template found
function gen:resolve(name, absolute, from)
    from = from or concat(self.ctx, ".")
    local state = build_state(self)
    local ref = { key = (absolute and "#" or "") .. name, name = name, absolute = absolute }
    local known = state.resolved[from] and state.resolved[from][ref.key]
    if known then
        return known
    end
    local last
    for _, candidate in ipairs(candidates(from, ref)) do
        local ok, err = pcall(reify, self, candidate)
        if ok then
            return candidate
        end
        pass_memory_error(err)
        err = type(err) == "table" and err or failure(tostring(err))
        if not last or last.missing then
            last = err
        end
    end
    error(unresolved(self, ref, last, from), 0)
end

-- The lines of generated code around line `at`, numbered, for a message
-- about code that does not load.
local function code_excerpt(code, at)
    local lines, i = {}, 0
    for line in (code .. "\n"):gmatch("([^\n]*)\n") do
        i = i + 1
        if i >= at - 2 and i <= at + 2 then
            lines[#lines + 1] = format("%4d  %s", i, line)
        end
    end
    return concat(lines, "\n")
end

local function build(self)
    self.functions = {}
    self.ast = {}
    self.numlocals = HEADER_LOCALS
    rawset(self, "out", nil)
    rawset(self, "_build", nil)
    build_state(self)
    local ok, err = pcall(function()
        if self.definitions["1"] then
            reify(self, "1")
        end
        for _, name in ipairs(sorted_keys(self.definitions)) do
            reify(self, name)
        end
    end)
    if not ok then
        pass_memory_error(err)
        rawset(self, "_build", nil)
        error(failure_text(err), 0)
    end
    self.out:write("")
    self.out:write("return rules")
    local code, wheres = self.out:concat()
    rawset(self, "code", code)
    rawset(self, "_build", nil)
    local chunk, msg = loadstring(code, CHUNK_NAME)
    if not chunk then
        pass_memory_error(msg)
        local at = tonumber(tostring(msg):match(":(%d+):")) or 1
        error(format("lust2: template internal error: %s\n%s", msg, code_excerpt(code, at)), 0)
    end
    rawset(self, "_lists", {})
    rawset(self, "_sites", {})
    local rules = chunk(self)
    rawset(self, "rules", rules)
    -- what an error while rendering is placed by: the functions of the
    -- templates and the line of each that an insertion made
    local fnames = {}
    for name, f in pairs(rules) do
        fnames[f] = name
    end
    rawset(self, "_render", { fnames = fnames, wheres = wheres })
end


-- The set that places every error: each inserted value is made text where
-- it is inserted, so that a value that is no text fails at its insertion.
-- Built on the first error that the set's own chunk cannot place.
local function checked_set(self)
    local checked = rawget(self, "_checked")
    if not checked then
        checked = setmetatable({
            definitions = self.definitions, ast = {}, functions = {}, ctx = {},
            numlocals = HEADER_LOCALS, callbacks = self.callbacks, _checked = true,
        }, gen)
        rawset(checked, "_escape", rawget(self, "_escape"))
        rawset(checked, "_trim", rawget(self, "_trim"))
        build(checked)
        rawset(self, "_checked", checked)
    end
    return checked
end

local function render(self, f, model, rulename)
    local ok, text, placed = render_placed(self._render, f, model, rulename)
    if ok then
        return text
    end
    if not placed then
        -- rendering again with every value made text where it is inserted
        -- finds the insertion that joining the pieces could not tell
        local built, checked = pcall(checked_set, self)
        if not built then
            pass_memory_error(checked)
        end
        if built then
            local again, msg, found = render_placed(checked._render, checked.rules[rulename], model, rulename)
            if not again and found then
                error(msg, 0)
            end
        end
        error(format("lust2: generating %s: %s", rulename, strip_position(text)), 0)
    end
    error(text, 0)
end

function gen:gen(model, rulename)
    if rulename ~= nil and not is_name(rulename) then
        error(format("lust2: gen takes the name of a template, a string or a number, not %s (a %s)",
            tostring(rulename), type(rulename)), 2)
    end
    rulename = tostring(rulename or "1")
    if not rawget(self, "rules") then
        build(self)
        if not self.rules[rulename] then
            error(format("lust2: template rule %s not defined; defined: %s", rulename, defined_list(self)), 0)
        end
    end
    if model == nil then
        return nil
    end
    local f = self.rules[rulename]
    if not f then
        if self.definitions[rulename] then
            error(format("lust2: template rule %s not defined: it was defined after the build, "
                .. "and reset makes the next gen compile it", rulename), 0)
        end
        error(format("lust2: template rule %s not defined; defined: %s", rulename, defined_list(self)), 0)
    end
    return render(self, f, model, rulename)
end

-- Sets the function that every value inserted by a substitution ($...)
-- passes through, called with the value's text; its result is inserted.
-- Template text and the output of applied templates are not escaped. nil
-- turns escaping off. The chunk is built again on the next gen.
function gen:escape(f)
    assert(f == nil or type(f) == "function", "escape function must be a function or nil")
    rawset(self, "_escape", f)
    self:reset()
end

-- With true, an insertion that stands alone on its line (only spaces and
-- tabs before it since the line began, the line end right after it) and
-- writes nothing leaves no line behind. The chunk is built again on the
-- next gen.
function gen:trim_lines(on)
    rawset(self, "_trim", on and true or nil)
    self:reset()
    return self
end

-- forgets the compiled templates and the built chunk: the next gen compiles
-- the current definitions again
function gen:reset()
    self.functions = {}
    self.ast = {}
    self.numlocals = HEADER_LOCALS
    for _, k in ipairs{ "rules", "code", "out", "_build", "_lists", "_sites", "_render", "_checked" } do
        rawset(self, k, nil)
    end
end

function gen:dump(from, to)
    -- a set without template 1 has a chunk to show as well
    if not rawget(self, "code") then
        build(self)
    end
    print_lines(self.code, from or 0, to or 100000000)
end

local function dump_tree(nd, indent)
    local attrs = {}
    for _, k in ipairs(sorted_keys(nd)) do
        if type(k) == "string" and k ~= "rule" and k ~= "start" and k ~= "finish" then
            attrs[#attrs + 1] = format("%s=%q", k, tostring(nd[k])):gsub("\\\n", "\\n")
        end
    end
    local head = indent .. nd.rule .. (#attrs > 0 and " " .. concat(attrs, " ") or "")
    local leaves = {}
    for _, child in ipairs(nd) do
        if type(child) == "table" then
            leaves = nil
            break
        end
        leaves[#leaves + 1] = type(child) == "string" and quote(child) or tostring(child)
    end
    if leaves then
        print(head .. (#leaves > 0 and " " .. concat(leaves, " ") or ""))
        return
    end
    print(head)
    for _, child in ipairs(nd) do
        if type(child) == "table" then
            dump_tree(child, indent .. "    ")
        else
            print(indent .. "    " .. (type(child) == "string" and quote(child) or tostring(child)))
        end
    end
end

function gen:ast_dump()
    for _, name in ipairs(sorted_keys(self.ast)) do
        print("rule " .. name)
        dump_tree(self.ast[name], "")
    end
end

-- the helpers the generated templates call, as fields of every set
for _, k in ipairs{ "as_text", "wrote_nothing", "not_a_list", "indent_pieces", "html_escape" } do
    gen[k] = runtime[k]
end

gen.Writer = Writer
gen.parse = parse

return setmetatable(gen, {
    __call = function(_, startrule)
        return new(startrule)
    end,
})
