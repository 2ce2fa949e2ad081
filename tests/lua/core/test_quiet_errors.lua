-- The template engines and the grammar toolkits never write to standard
-- output or standard error on their own: whatever they have to say about a
-- fault is in the error they raise. Each case runs in a child interpreter
-- of its own, which prints nothing but what the library would.
local T = require "tests.lua.harness"

local interp = arg and arg[-1] or "build/bin/zel"

-- what the child wrote to standard output and standard error, and whether
-- the code raised
local function run(code)
    local file = os.tmpname()
    local f = assert(io.open(file, "w"))
    f:write("local ok = pcall(function()\n", code, "\nend)\nio.stdout:write(ok and '[no error]' or '')\n")
    f:close()
    local p = assert(io.popen(string.format("%q %q 2>&1", interp, file)))
    local out = p:read("*a")
    p:close()
    os.remove(file)
    return out
end

T.cases("silent failure", {
    { "Lust: a name that finds no template, deep down", [[
        local l = require "Lust"()
        l:define("main", "@p:middle") l:define("middle", "@s:leaf") l:define("leaf", "x")
        l:generate("main", { p = { s = 5 } })]] },
    { "Lust: a lookup in a missing value", [[
        local l = require "Lust"()
        l:define("main", "@p:inner") l:define("inner", "$q.r")
        l:generate("main", { p = { a = 1 } })]] },
    { "Lust: a template that cannot be read", [[require "Lust"():define("t", "a @ b")]] },
    { "Lust: an unclosed inline template", [[require "Lust"():define("t", "@x:{{ a")]] },
    { "lust2: a name that finds no template", [[local s = require "lust2"{ "a @missing", x = "X" } s:gen{}]] },
    { "lust2: a template rule not defined", [[local s = require "lust2"("x") s:gen({}, "nope")]] },
    { "lust2: a chunk that does not load", [[
        local s = require "lust2"("@if(a)<{{" .. ("$x "):rep(40000) .. "}}>") s:gen{ a = 1 }]] },
    { "lust2: a template that does not parse", [[local s = require "lust2"("costs $5") s:gen{}]] },
    { "lust2: a value that is no text", [[local s = require "lust2"("$x") s:gen{ x = {} }]] },
    { "codepeg2: a syntax error", [[
        local L = require "codepeg2.Language" {
            root = "sum",
            specification = 'N = Token(R"09"^1, "N") PLUS = Token(P"+", "PLUS", 1, true) Rule(N * (PLUS * N)^0, "sum")' }
        L:match("1 + + 2")]] },
    { "codepeg2: an invalid character", [[
        local L = require "codepeg2.Lexer" { specification = 'N = Token(R"09"^1, "N")' }
        L:match("1 x")]] },
    { "DSL: an assertion that fails", [[
        local d = require "DSL" { tokens = 'NUM = R"09"^1', rules = 'sum = NUM * (P"+" * Assert(NUM, "number"))^0' }
        d:parser("sum"):parse("1+")]] },
}, function(c)
    T.eq(run(c[2]), "", "output")
end)

T.finish()
