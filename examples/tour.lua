-- A short tour: the zel bridge against the stand-in host, then the
-- built-in Lua libraries, each required without any file.
local zel = require "zel"

local function section(title) print(("\n== %s =="):format(title)) end

section "zel: host objects"
local probe = zel.nobox("probe")
print("made a " .. zel.object_classname(probe) .. ", echo says " .. tostring(zel.call(probe, "echo", "hi")))
zel.attr(probe, "alist", { 1, "two", 3.5 })
print("alist holds " .. table.concat(zel.attr(probe, "alist"), " "))

section "zel: containers and graphs"
local d = zel.dictionary(true)
d.name, d.sizes = "tour", { 1, 2, 3 }
print(("dictionary of %d entries: %s"):format(#d, table.concat({ d:keys() }, ", ")))
local patch = zel.nobox("patcher")
local src = zel.newobject_sprintf(patch, "probe source")
local dst = zel.newobject_sprintf(patch, "probe sink")
zel.call(patch, "connect", src, 0, dst, 0)
local graph = zel.call(patch, "graph")
print(("patch graph: %d nodes, %d edge(s)"):format(#graph:nodes(), #graph:edges()))

section "lpeg and re"
local lpeg, re = require "lpeg", require "re"
local words = lpeg.Ct((lpeg.C(lpeg.R("az") ^ 1) + 1) ^ 0)
print(table.concat(lpeg.match(words, "one, two; three"), "|"))
print(re.gsub("hello world", "{%w+}", "<%1>"))

section "json"
local json = require "json"
print(json.encode({ engine = "lua", version = 5.1 }))

for _, name in ipairs { "listlpeg", "codepeg2.Lexer", "Lust", "lust2", "DSL", "zel.util" } do
    local ok = pcall(require, name)
    print(("%-15s %s"):format(name, ok and "available" or "not loadable"))
end
