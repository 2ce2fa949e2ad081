local H = require "tests.lua.codepeg2.helpers"
local Parser = require "codepeg2.Parser"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local function tok(name, text)
  return { text or name, token = name }
end

local SPEC = [[
  Token(nil, "A")
  Token(nil, "B")
  Token(nil, "C")
  Token(nil, "D")
  Rule(V"x" + V"y", "s")
  Rule(V"A" * V"B" * V"D", "x")
  Rule(V"A" * V"inner", "y")
  Rule(V"B" * V"C", "inner")
]]

test("tracking is off by default and costs no bookkeeping", function()
  ok(Parser.DEBUG == false, "module constant")
  local parser = Parser { specification = SPEC, root = "s" }
  parser:match { tok("A"), tok("B"), tok("C") }
  eq(parser:lasttoken(), { idx = 0 }, "nothing recorded")
  eq(parser:tokenlist().tokens, {}, "no tried tokens")
end)

test("furthest point after a failed parse", function()
  local parser = Parser { specification = SPEC, root = "s", DEBUG = true }
  local tokens = { tok("A"), tok("B"), tok("A") }
  raises(function() parser:match(tokens) end, "error parsing tokens")
  local last = parser:lasttoken()
  eq({ last.idx, last.tok, last.rule }, { 2, tokens[2], "inner" }, "last matched token")
  local tl = parser:tokenlist()
  eq({ tl.tokens, tl.rules }, { { "D", "C" }, { "x", "inner" } }, "tokens tried at the furthest slot")
  eq(parser:lastslot(), { { token = "D", idx = 3 }, { token = "C", idx = 3 } }, "slot records")
  local stack = parser:lastrulestack()
  local names = {}
  for i = 1, stack.idx do
    names[i] = stack[i]
  end
  eq(names, { "s", "y", "inner" }, "rule path at the furthest point")
end)

test("comments are skipped before the tracked token", function()
  local parser = Parser { specification = SPEC, root = "s", DEBUG = true }
  local tokens = { tok("A"), { "--", token = "COMMENT" }, tok("B"), tok("A") }
  raises(function() parser:match(tokens) end, "error parsing tokens")
  eq({ parser:lasttoken().idx, parser:lasttoken().tok }, { 3, tokens[3] }, "position of the real token")
end)

test("a successful tracked parse builds the same tree", function()
  local plain = Parser { specification = SPEC, root = "s" }
  local tracked = Parser { specification = SPEC, root = "s", DEBUG = true }
  local tokens = { tok("A"), tok("B"), tok("C") }
  eq(tracked:match(tokens), plain:match(tokens), "same tree")
  eq(tracked.rulestack.stackidx, 0, "every rule closed")
end)

test("trace lines", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Token(nil, "B")
    Rule(V"A" * V"B", "ab")
    Rule(V"ab" + V"A", "s")
  ]], root = "s", DEBUG = true, trace = true, tracetokens = true, tracematch = true }
  local lines = H.capture(function() parser:match { tok("A") } end)
  eq(lines, {
    "1 1 -> s ",
    "1  2 -> ab ",
    "1\t\t\tToken: A\tactual: A",
    "1\t\t\tMatch: A  Rule: ab",
    "2\t\t\tToken: B\tactual: nil",
    "1  2 <-: ab",
    "1\t\t\tToken: A\tactual: A",
    "1\t\t\tMatch: A  Rule: s",
    "1 1 <- s 2 MATCH",
  }, "trace")
end)

H.finish()
