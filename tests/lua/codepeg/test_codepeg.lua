-- The first-generation toolkit, checked mostly against codepeg2.
local H = require "tests.lua.codepeg2.helpers"
local Lexer = require "codepeg.Lexer"
local Parser = require "codepeg.Parser"
local Rulestack = require "codepeg.Rulestack"
local Stack = require "codepeg.Stack"
local Tokenlist = require "codepeg.Tokenlist"
local ast = require "codepeg.ast"
local Lexer2 = require "codepeg2.Lexer"
local Parser2 = require "codepeg2.Parser"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local COMMON = [[
  local digit, alpha = R"09", R("az", "AZ")
  NUMBER = Token(digit^1, "NUMBER")
  IDENT = Token(alpha^1, "IDENT", MAX_PRIORITY)
  PLUS = Token(P"+", "PLUS", 0, true)
  LEFT_PAREN = Token(P"(", "LEFT_PAREN")
  RIGHT_PAREN = Token(P")", "RIGHT_PAREN")
  Comment(P"#" * (1 - P"\n")^0, "LINE")
  Rule(V"term" * (PLUS * V"term")^0, "sum")
  Rule(NUMBER + IDENT + LEFT_PAREN * V"sum" * RIGHT_PAREN, "term", true)
]]

test("modules are separate from codepeg2", function()
  ok(Lexer ~= Lexer2 and Parser ~= Parser2, "distinct classes")
  ok(Rulestack ~= require "codepeg2.Rulestack", "distinct rule stacks")
  ok(Stack ~= require "codepeg2.Stack" and Tokenlist ~= require "codepeg2.Tokenlist", "distinct helpers")
  ok(ast ~= require "codepeg2.ast", "distinct tree utilities")
  local rs = Rulestack()
  ok(getmetatable(rs.stacks[1]) == Stack and getmetatable(rs.tokenlist) == Tokenlist,
    "built on first-generation siblings")
end)

test("shared modules are built from one source", function()
  local pairs_of = {
    { Stack, require "codepeg2.Stack" },
    { Tokenlist, require "codepeg2.Tokenlist" },
    { Rulestack, require "codepeg2.Rulestack" },
    { ast, require "codepeg2.ast" },
  }
  for _, pair in ipairs(pairs_of) do
    local first, second, count = pair[1], pair[2], 0
    for name, fn in pairs(second) do
      if type(fn) == "function" then
        local a, b = debug.getinfo(first[name], "S"), debug.getinfo(fn, "S")
        eq({ a.linedefined, a.lastlinedefined }, { b.linedefined, b.lastlinedefined }, "lines of " .. name)
        ok(a.source ~= b.source, "each generation has its own chunk")
        count = count + 1
      end
    end
    ok(count > 0, "functions compared")
  end
end)

test("the lexer has search mode only", function()
  local lexer = Lexer { specification = COMMON, root = "sum", line_numbers = true }
  local text = "1 + (ab + 2) # c\n+ x"
  local tokens = lexer:match(text)
  eq(tokens, Lexer2 { specification = COMMON, line_numbers = true }:match(text), "same records as codepeg2")
  raises(function() lexer:match("1 ? 2") end, "invalid character '?'")
  eq({ lexer.erridx, lexer.errmsg }, { 4, "invalid character '?'" }, "error fields")
end)

local function names_seen(make, spec)
  local got
  local saved = print
  print = function(v) got = v end
  local ok_, err = pcall(make, spec)
  print = saved
  assert(ok_, err)
  return got
end

test("lexer environment", function()
  local seen = names_seen(function(spec) return Lexer { specification = spec } end, [[
    Token(P"x", "X")
    print { Cb = Cb, tostring = tostring, type = type, ErrCtx = ErrCtx, ParseErr = ParseErr,
            ParseErrInvalid = ParseErrInvalid, ParseErrDirect = ParseErrDirect, string = string,
            rule = { Rule(P"x", "r", true) },
            present = { P ~= nil, R ~= nil, S ~= nil, V ~= nil, C ~= nil, Cmt ~= nil, Ct ~= nil,
                        Cg ~= nil, Cc ~= nil, Comment ~= nil, Ignore ~= nil, LexErr ~= nil,
                        ipairs ~= nil, pairs ~= nil, MAX_PRIORITY == 10000000 } }
  ]])
  eq(seen.rule, {}, "Rule returns nothing")
  eq(seen.present, { true, true, true, true, true, true, true, true, true, true, true, true, true, true, true },
    "offered names")
  eq({ seen.Cb, seen.tostring, seen.type, seen.ErrCtx, seen.ParseErr, seen.ParseErrInvalid,
       seen.ParseErrDirect, seen.string }, {}, "missing names")
end)

test("codepeg2-only functions fail in the first generation", function()
  for _, fn in ipairs { "ErrCtx", "ParseErr", "ParseErrInvalid", "ParseErrDirect", "Cb" } do
    local spec = "Token(P'a', 'A') Rule(" .. fn .. "(V'A', 'ctx'), 'r')"
    Parser2 { specification = spec, root = "r" }
    raises(function() Lexer { specification = spec } end, fn, "lexer with " .. fn)
    raises(function() Parser { specification = spec, root = "r" } end, fn, "parser with " .. fn)
  end
  raises(function() Parser { specification = "Token(nil, 'A') Rule(V'A', 'r') print(1)", root = "r" } end,
    "print", "no print in the parser environment")
end)

test("same trees as codepeg2 for a common specification", function()
  local text = "# lead\n1 + (ab + 2) # c\n+ x"
  local tokens = Lexer { specification = COMMON }:match(text)
  local tree = Parser { specification = COMMON, root = "sum" }:match(tokens)
  local tree2 = Parser2 { specification = COMMON, root = "sum" }:match(tokens)
  -- Collapsable tokens have no effect in the first generation.
  local plus = 0
  for _, t in ipairs(ast.find_all_tokens(tree, "PLUS")) do plus = plus + 1 end
  eq(plus, 3, "PLUS records stay in the first-generation tree")
  local function strip(node)
    if node.token then return node end
    local out = { rule = node.rule }
    for _, child in ipairs(node) do
      if not (child.token == "PLUS") then out[#out + 1] = strip(child) end
    end
    return out
  end
  eq(strip(tree), tree2, "otherwise the same tree")
end)

test("collapsable rules and no handlers", function()
  local spec = [[
    Token(nil, "A")
    Rule(V"A"^0, "c", true)
    Rule(V"c", "top")
  ]]
  local parser = Parser { specification = spec, root = "top", handlers = { c = function() return "h" end } }
  local a, b = { "a", token = "A" }, { "b", token = "A" }
  eq(parser:match { a }, { a, rule = "top" }, "one value collapses")
  eq(parser:match { a, b }, { { a, b, rule = "c" }, rule = "top" }, "two values: node, handler ignored")
  eq(parser:match {}, { { rule = "c" }, rule = "top" }, "no values: empty node")
  ok(parser.errors == nil and parser.error_messages == nil, "no error reporting fields")
end)

test("parse failure and the furthest point", function()
  local parser = Parser { specification = COMMON, root = "sum" }
  local tokens = Lexer { specification = COMMON }:match("1 + (2 + x")
  local msg = raises(function() parser:match(tokens) end, "error parsing tokens")
  ok(msg:find("^[^:]+:%d+: error parsing tokens$"), "fixed message at level 1: " .. msg)
  ok(parser.errmsg == nil and parser.errpos == nil, "no chosen message")
  local last = parser:lasttoken()
  eq({ last.idx, last.tok, last.rule }, { 6, tokens[6], "term" }, "furthest matched token")
  ok(parser:tokenlist():findtoken("RIGHT_PAREN") ~= nil, "closing bracket tried at the end")
  eq(parser:match {}, nil, "empty list")
end)

test("trace lines are always available", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Rule(V"A", "s")
  ]], root = "s", trace = true, tracematch = true }
  local lines = H.capture(function() parser:match { { "a", token = "A" } } end)
  eq(lines, { "1 1 -> s ", "1\t\t\tMatch: A  Rule: s", "1 1 <- s 1 MATCH" }, "trace")
end)

test("set_root always reloads", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Rule(V"A", "s")
  ]], root = "s" }
  local patt = parser.patt
  parser:set_root("s")
  ok(parser.patt ~= patt, "reloaded for the same root")
end)

test("print_tokens needs a record at every index", function()
  local tokens = { { "x", token = "ID" }, nil, { "y", token = "ID" } }
  raises(function() H.capture(function() ast.print_tokens(tokens, 1, 3) end) end, nil, "hole")
  local lines = H.capture(function() ast.print_tokens(tokens, 1, 1) end)
  eq(lines, { "1     ID .............. x" }, "line format")
end)

H.finish()
