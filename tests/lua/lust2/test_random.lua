-- Random templates built from every insertion form, nested, mixed with stray
-- text and escaped marks: the generated chunk must always load, a build may
-- only fail with a message placed in a template, and rendering may only fail
-- inside the generated templates (Lua's own errors, such as arithmetic on
-- nil), placed at an insertion.
local lust2 = require "lust2"
local H = require "tests.lua.lust2.helpers"

local seed, count = tonumber(arg and arg[1]) or 2026, tonumber(arg and arg[2]) or 1500
math.randomseed(seed)
local random = math.random

local function pick(t)
    return t[random(#t)]
end

local stray = { "a", " ", "\n", "\n  ", "\t", "}}", "}", "{", "{{", "\\@", "\\$", "'", '"', "<", ">",
    ")", "(", ",", ":", ".", "#", "[", "]", "=", "\\", "%", "]]" }
local paths = { "x", "a.b", "a.b.c", "xs", "(k)", "a.(k)", "1", "xs.1", ".", "n", "s", "notes" }

local template

-- set when a stray brace makes the text unfit for wrapping in "{{...}}"; a
-- stray backslash does too, since it turns a following insertion, or the
-- "@" appended by `escaping`, into text that may hold braces
local braces = false

-- When set, every inline template ends with "@.:{{}}", which adds no text but
-- passes the environment on: loop bodies then need the environments built
-- for their items, while without it they read names in place.
local escaping = false

local function inline(depth)
    return "{{" .. template(depth + 1) .. (escaping and "@.:{{}}" or "") .. "}}"
end

local function operand(depth)
    local r = random(8)
    if r == 1 then
        return '"' .. random(-3, 5) .. '"'
    elseif r == 2 then
        return "'s'"
    elseif r == 3 then
        return "?(k)"
    elseif r == 4 then
        return "#" .. pick(paths)
    elseif r == 5 and depth < 3 then
        return "length{" .. operand(depth + 1) .. "}"
    elseif r == 6 and depth < 3 then
        return "not " .. operand(depth + 1)
    end
    return pick(paths)
end

local function condition(depth)
    local s = operand(depth)
    for _ = 1, random(0, 3) do
        s = s .. pick{ " or ", " and ", " == ", " != ", " ~= ", " < ", ">=", " + ", " - ", "*", " % " } .. operand(depth)
    end
    return s
end

local function target(depth)
    local r = random(4)
    if r == 1 and depth < 4 then
        return inline(depth)
    elseif r == 2 then
        return "(k)"
    elseif r == 3 then
        return "#t"
    end
    return pick{ "t", "u", "p.q" }
end

local function value(depth)
    local r = random(7)
    if r == 1 then
        return "'lit\\n'"
    elseif r == 2 and depth < 4 then
        return "{a=" .. value(depth + 1) .. ", " .. value(depth + 1) .. "}"
    elseif r == 3 and depth < 4 then
        return "[" .. value(depth + 1) .. ", " .. value(depth + 1) .. "]"
    elseif r == 4 and depth < 4 then
        return pick(paths) .. ":" .. target(depth + 1)
    end
    return pick(paths)
end

local insertions = {
    -- a path that starts with a number only between angle brackets
    function() local p = pick(paths) return p:find("^%d") and "$<" .. p .. ">" or "$" .. p end,
    function() local p = pick(paths) return p:find("^%d") and "$<#" .. p .. ">" or "$#" .. p end,
    function() return "$<" .. pick(paths) .. ">" end,
    function() return "@" .. pick{ "t", "u", "<t>", "#t", "(k)", "p.(k)", "p.q" } end,
    function(depth) return "@" .. pick(paths) .. ":" .. target(depth) end,
    function(depth) return "@" .. inline(depth) end,
    function(depth) return "@{a=" .. value(depth) .. ", " .. value(depth) .. "}:" .. target(depth) end,
    function(depth)
        return "@if(" .. condition(depth) .. ")<" .. target(depth) .. ">"
            .. (random(2) == 1 and "else<" .. target(depth) .. ">" or "")
    end,
    function(depth)
        return "@iter{" .. pick{ '"3"', "n", "xs", '["2", n]' } .. pick{ "", ", _=','", ", _=s, k=x" }
            .. "}:" .. target(depth)
    end,
    function(depth)
        return "@" .. pick{ "map", "rest", "first", "last" } .. "{"
            .. pick{ "xs", "a=xs", "a=xs, b=ys", "xs, k=x" } .. pick{ "", ", _='|'" } .. "}:" .. target(depth)
    end,
}

function template(depth)
    local parts = {}
    for _ = 1, random(0, 5) do
        if random(3) == 1 or depth >= 4 then
            local s = pick(stray)
            braces = braces or s:find("[{}]") ~= nil or s == "\\"
            parts[#parts + 1] = s
        else
            parts[#parts + 1] = pick(insertions)(depth)
        end
    end
    return table.concat(parts)
end

local model = {
    "one", x = "X", a = { b = { c = "C" } }, xs = { { v = 1 }, { v = 2 } }, ys = { 1, 2, 3 },
    k = "t", n = 2, s = "S", notes = 1, es = false, p = {},
}

-- the same model with list items that have a metatable of their own: such
-- items are copied into the environment built for each of them, which is
-- what reading a plain item in place must match
local copied = {}
for k, v in pairs(model) do
    copied[k] = v
end
copied.xs = { setmetatable({ v = 1 }, {}), setmetatable({ v = 2 }, {}) }

local defs = { t = "[t $x $v]", u = "<u>", p = { "", q = "(pq $i1)" } }
local escaped = { t = "[t $x $v]@.:{{}}", u = "<u>@.:{{}}", p = { "", q = "(pq $i1)@.:{{}}" } }

-- builds and renders; returns "built" or "failed", and the text or the error
local function run(source, wrapped, m, d)
    local set = lust2(d or defs)
    if wrapped then
        set[1] = "@w"
        set.w = source
    else
        set[1] = source
    end
    local _, ok, err = H.capture(set.gen, set)
    if not ok then
        return "failed", tostring(err)
    end
    local _, done, text = H.capture(set.gen, set, m or model)
    if done and type(text) == "string" then
        -- item environments are fresh tables: their addresses differ
        text = text:gsub("table: 0?x?%x+", "table")
    elseif not done then
        -- the insertion's place differs in a wrapped or an inline copy; the
        -- same fault may be met in a local of another name
        text = H.reason(tostring(text)):gsub("%a+ '[^']*' %((a %a+ value)%)", "%1")
    end
    return "built", done and text or false, not done and tostring(text) or nil
end

local built, rendered = 0, 0
-- the i-th random template, with or without escapes
local function generate(i, escape)
    math.randomseed(seed * 4099 + i)
    braces, escaping = false, escape
    local source = template(0)
    escaping = false
    return source
end

for i = 1, count do
    local source = generate(i, false)
    local label = string.format("random template %d %s", i, H.show(source))
    local state, text, err = run(source)
    if state == "failed" then
        H.ok(text:find("^lust2: template %S+, line %d+, column %d+, at \"") ~= nil
            and not text:find("template internal error", 1, true), label .. ": " .. "build failed: " .. text)
    else
        built = built + 1
        if text then
            rendered = rendered + 1
            H.ok(type(text) == "string", label .. ": " .. "rendered a " .. type(text))
        else
            H.ok(err:find("^placed: ") ~= nil, label .. ": " .. "render failed outside the templates: " .. err)
        end
        -- the same text as an inline template, and as a template of its own,
        -- renders the same: this checks the scoping of the generated locals
        if not braces then
            local istate, itext = run("@{{" .. source .. "}}")
            H.eq(istate .. tostring(itext), state .. tostring(text), label .. " inline")
            local nstate, ntext = run("@.:{{" .. source .. "}}")
            H.eq(nstate .. tostring(ntext), state .. tostring(text), label .. " inline with env")
        end
        local wstate, wtext = run(source, true)
        H.eq(wstate .. tostring(wtext), state .. tostring(text), label .. " named")
        local cstate, ctext, cerr = run(source, false, copied)
        H.eq(cstate .. tostring(ctext) .. tostring(cerr), state .. tostring(text) .. tostring(err), label .. " items copied")
        if not braces then
            local escaped_source = generate(i, true)
            local estate, etext, eerr = run(escaped_source, false, nil, escaped)
            H.eq(estate .. tostring(etext) .. tostring(eerr), state .. tostring(text) .. tostring(err), label .. " environments built " .. H.show(escaped_source))
        end
    end
end
-- the generator must reach the code generator, not only the failures
H.ok(built > count * 0.8, "most random templates build" .. ": " .. built .. " of " .. count .. " built")
H.ok(rendered > count * 0.6, "most random templates render" .. ": " .. rendered .. " of " .. count .. " rendered")

H.finish()
