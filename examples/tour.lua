-- A tour: every module of the engine doing a small piece of real work.
-- Run it with: build/bin/zel examples/tour.lua
local zel = require "zel"

local function section(title) print(("\n== %s =="):format(title)) end

section "zel: host objects, containers and graphs"
local probe = zel.nobox("probe")
print("made a " .. zel.object_classname(probe) .. ", echo says " .. tostring(zel.call(probe, "echo", "hi")))
zel.attr(probe, "alist", { 1, "two", 3.5 })
print("its attribute alist holds " .. table.concat(zel.attr(probe, "alist"), " "))
local d = zel.dictionary(true)
d.name, d.sizes = "tour", { 1, 2, 3 }
local keys = { d:keys() }
table.sort(keys)
print(("a dictionary of %d entries: %s"):format(#d, table.concat(keys, ", ")))
local patch = zel.nobox("patcher")
local src = zel.newobject_sprintf(patch, "probe source")
local dst = zel.newobject_sprintf(patch, "probe sink")
zel.call(patch, "connect", src, 0, dst, 0)
local graph = zel.call(patch, "graph")
print(("the patch's graph: %d nodes, %d edge"):format(#graph:nodes(), #graph:edges()))

section "listlpeg: one grammar over text, then over its tokens"
local m = require "listlpeg"
local space = m.S" "^0
local token = space * m.C(m.R"az"^1 + m.R"09"^1 + m.S"=+") * space
local tokens = m.match(m.Ct(token^0) * -1, "let x = 1 + 2")
print("tokens: " .. table.concat(tokens, " | "))
local expr = m.C(m.R"az"^1 + m.R"09"^1) * (m.L"+" * m.C(1))^0
local stmt = m.L"let" * m.C(1) * m.L"=" * m.Ct(expr) * -1
local name, sum = m.match(stmt, tokens)           -- the subject is the token list
print(("assigns %s the sum of %s"):format(name, table.concat(sum, " and ")))

section "codepeg2: a language from one specification"
local Language = require "codepeg2.Language"
local calc = Language {
    root = "sum",
    specification = [[
        NUMBER = Token(R"09"^1, "NUMBER")
        PLUS = Token(P"+", "PLUS", 1, true)
        Rule(NUMBER * (PLUS * NUMBER)^0, "sum")
    ]],
}
local tree = calc:match("1 + 22 + 333")
local total = 0
for _, leaf in ipairs(tree) do total = total + tonumber(leaf[1]) end
print(("parsed a %s of %d numbers, total %d"):format(tree.rule, #tree, total))
local ok, err = pcall(calc.match, calc, "1 + + 2")
print("a faulty sum: " .. tostring(err):match("^[^\n]*"))

section "Lust and lust2: templates"
local Lust = require "Lust"
local lust = Lust()
lust:define("list", [[$title: @map{items, _separator=", "}:item]])
lust:define("list.item", [[$name@if(count > "1")<{{ x$count}}>]])
local cart = { title = "cart", items = { { name = "pear", count = 3 }, { name = "fig", count = 1 } } }
print(lust:generate("list", cart))
local lust2 = require "lust2"
local page = lust2{ [[$title: @map{items, _=", "}:item]], item = [[$name]] }
print(page:gen(cart))

section "DSL: parse, then print back"
local DSL = require "DSL"
local lang = DSL{
    tokens = [[ NUMBER = digit^1 ]],
    rules = [[
        expr = sum
        values = NUMBER + T"(" * expr * T")"
    ]],
    ops = { { name = "product", "*", "/" }, { name = "sum", "+", "-" } },
    annotations = { values = { collapsable = true } },
}
local parser = lang:parser("expr")
local parsed = parser:parse("1 + 2*3")
print(("parsed a %s; printed back: %s"):format(parsed[1].rule,
    parser:print(parsed, { sum = "%s( %s %s)^0", product = "%s(%s%s)^0" })))

section "zel.util, lpeg, re and json"
local util = require "zel.util"
print("ids: " .. util.uid() .. " " .. util.uid("voice"))
local json = require "json"
local settings = util.json_decode(json.encode({ gain = 0.5, name = "tour" }))
print(("json round trip: gain %s, name %s"):format(settings.gain, settings.name))
local re = require "re"
print(re.gsub("hello world", "{%w+}", "<%1>"))
