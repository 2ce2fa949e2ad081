-- The memory sweep's script: one short use of every module, and of the
-- paths where a module catches an error and raises it again.  Its own
-- protected calls let memory errors pass (zel.errors), so that a memory
-- error always ends the run as one.  Each part starts with a line "== name",
-- which the sweep uses to tell where a run failed.
local zel_errors = require "zel.errors"

-- Calls f, which must fail, and gives its message.
local function failing(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected a failure")
  zel_errors.pass_memory_error(err)
  return err
end

print("== zel")
local zel = require "zel"

local p = zel.nobox("probe")
print(zel.object_classname(p), zel.call(p, "echo", "back"))
p:bang()
zel.method(p, "sum", 2, 3)
print(zel.attr(p, "along"), p:last())
zel.attr(p, "alist", { 1, "two", 3.5 })
print(table.concat(zel.attr(p, "alist"), " "))
print(zel.methodparse(p, "echo", "parsed"))

local d = zel.dictionary(true)
d.color = "red"
d.list = { 1, 2, 3 }
print(d.color, #d, table.concat(d.list, ","), table.concat({ d:keys() }, ","))
local a = zel.atomarray(10, "x")
a:append(7)
print(#a, a[0], a[1], a[2])
local l = zel.linklist(true)
l:append(zel.nobox_nogc("probe"), a)
print(#l, zel.object_classname(l[2]), #l:table())
local s = zel.string("text", true)
print(s:value(), zel.string_value(s))
local h = zel.hashtab(16, true)
print(zel.object_classname(h))

local patch = zel.nobox("patcher")
local b1 = zel.newobject_sprintf(patch, "probe 1")
local b2 = zel.newobject_sprintf(patch, "probe 2")
zel.call(patch, "connect", b1, 0, b2, 1)
local g = zel.call(patch, "graph")
print(#g:nodes(), #g:edges(), g:edges()[1]:src() == nil)
zel.post("to the host console", 42)

print("== zel.util")
local util = require "zel.util"
print(util.uid(), util.uid("voice"))
print(util.json_decode('{"gain": 0.5}').gain, zel.util == util)

print("== listlpeg")
local m = require "listlpeg"
local word = m.C(m.R"az"^1)
print(m.match(m.Ct((word + 1)^0), "let x be 42")[3])
local tokens = { "let", "x", "=", { "+", "1", "2" } }
local expr = m.P{ "expr",
  expr = m.L(m.V"call") + m.C(1),
  call = m.C(m.L"+") * m.V"expr" * m.V"expr",
}
local name, tree = m.match(m.L"let" * m.C(1) * m.L"=" * m.Ct(expr) * -1, tokens)
print(name, tree[1], tree[2], tree[3])

print("== codepeg2")
local Language = require "codepeg2.Language"
local lang = Language {
  root = "sum",
  specification = [[
    NUMBER = Token(R"09"^1, "NUMBER")
    PLUS = Token(P"+", "PLUS", 1, true)
    Rule(NUMBER * (PLUS * NUMBER)^0, "sum")
  ]],
}
local sum = lang:match("1 + 22 + 333")
print(sum.rule, #sum, sum[3][1], sum[3].token)
print(failing(lang.match, lang, "1 + + 2"))
print("== codepeg")
print(type(require "codepeg.Parser"))

print("== Lust")
local Lust = require "Lust"
local lust = Lust()
lust:define("list", [[$title: @map{items, _separator=", "}:item]])
lust:define("list.item", [[$name@if(count > "1")<{{ x$count}}>]])
print(lust:generate("list", { title = "cart", items = {
  { name = "pear", count = 3 }, { name = "fig", count = 1 } } }))
lust:define("broken", [[@nosuch]])
print(failing(lust.generate, lust, "broken", {}))

print("== lust2")
local lust2 = require "lust2"
local page = lust2{ [[$title: @map{items, _=", "}:item]], item = [[$name]] }
print(page:gen({ title = "cart", items = { { name = "pear" }, { name = "fig" } } }))
local unresolved = lust2{ [[@map{items}:item]], item = [[@missing]] }
print(failing(unresolved.gen, unresolved, { items = { 1 } }))

print("== DSL")
local DSL = require "DSL"
local calc = DSL{
  tokens = [[ NUMBER = digit^1 ]],
  rules = [[
    expr = sum
    values = NUMBER + T"(" * expr * T")"
  ]],
  ops = { { name = "product", "*", "/" }, { name = "sum", "+", "-" } },
  annotations = { values = { collapsable = true } },
}
local parser = calc:parser("expr")
local ast = parser:parse("1 + 2*3")
print(ast.rule, ast[1].rule, ast[1][2][1])
print(parser:print(ast, { sum = "%s( %s %s)^0", product = "%s(%s%s)^0" }))
print(failing(parser.parse, parser, "1 + (2"))

print("== lpeg, re, json")
local lpeg, re, json = require "lpeg", require "re", require "json"
local digits = lpeg.C(lpeg.R"09"^1)
print(lpeg.match(lpeg.Ct((digits * lpeg.P","^-1)^0), "1,22,333")[3])
print(re.match("key = value", "{%w+} ' = ' {%w+}"))
print(json.encode({ name = "zel" }), json.decode("[1, 2, 3]")[2])
print(json.decode("[1, 2", { nothrow = true }))
print("done")
