local H = require "tests.lua.codepeg2.helpers"
local ast = require "codepeg2.ast"
local listlpeg = require "listlpeg"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local function tok(name, text)
  return { text or name, token = name }
end

local function node(rule, ...)
  return { rule = rule, ... }
end

test("remove_empty_rules collapses chains below the top", function()
  local leaf = tok("NUM", "1")
  local middle = node("middle", leaf)
  local tree = node("top", node("outer", middle), tok("X"))
  ast.remove_empty_rules(tree)
  ok(tree[1] == leaf, "chain collapsed to the token")
  eq(tree.rule, "top", "top stays")

  local leaf2 = tok("NUM", "2")
  local middle2 = node("middle", leaf2)
  local tree2 = node("top", node("outer", middle2))
  ast.remove_empty_rules(tree2, { middle = true })
  ok(tree2[1] == middle2 and middle2[1] == leaf2, "no_collapse stops at the middle node")

  local single = node("top", node("only", tok("A"), tok("B")))
  ast.remove_empty_rules(single)
  eq(single, node("top", node("only", tok("A"), tok("B"))), "a top with one child stays in place")

  local empty = node("e")
  local t3 = node("top", node("wrap", empty))
  ast.remove_empty_rules(t3)
  ok(t3[1] == empty, "a node without children ends the chain")

  -- Nested chains deeper in the tree are simplified too.
  local deep = node("top", node("list", node("w", tok("A")), node("w", node("v", tok("B"))), tok("C")))
  ast.remove_empty_rules(deep)
  eq(deep, node("top", node("list", tok("A"), tok("B"), tok("C"))), "deep chains")
end)

local function sample()
  local a, b, c = tok("ID", "a"), tok("NUM", "1"), tok("ID", "c")
  local inner = node("call", a, node("args", b))
  local tree = node("prog", inner, node("stmt", node("call", c)), tok("SEMI", ";"))
  return tree, a, b, c, inner
end

test("finding rules and tokens", function()
  local tree, a, b, c, inner = sample()
  ok(ast.find_rule(tree, "prog") == tree, "top node itself")
  ok(ast.find_rule(tree, "call") == inner, "first in pre-order")
  ok(ast.find_rule(tree, "none") == nil, "absent")
  ok(ast.find_rule(tree, "ID") == nil, "token leaves are not rules")
  local calls = ast.find_all_rules(tree, "call")
  eq(#calls, 2, "all calls")
  ok(calls[1] == inner and calls[2][1] == c, "pre-order")
  ok(ast.find_all_rules(tree, "prog")[1] == tree, "top first")
  local acc = { "x" }
  ok(ast.find_all_rules(a, "call", acc) == acc and #acc == 1, "token leaf as tree")
  local ids = ast.find_all_tokens(tree, "ID")
  ok(#ids == 2 and ids[1] == a and ids[2] == c, "all tokens of a name")
  eq(ast.find_all_tokens(a, "ID"), { a }, "token leaf as tree")
  local all = ast.ast_to_tokens(tree)
  eq(H.summary(all), { "ID:a", "NUM:1", "ID:c", "SEMI:;" }, "all leaves in order")
end)

test("list_find_node", function()
  local tree = sample()
  local cases = {
    { "stmt", nil, 2 },
    { "SEMI", 1, 3 },
    { "call", 2, nil },
    { "call", -5, 1 },
    { "stmt", 3, nil },
  }
  for _, case in ipairs(cases) do
    local idx, child = ast.list_find_node(tree, case[1], case[2])
    eq(idx, case[3], case[1] .. " from " .. tostring(case[2]))
    if idx then
      ok(child == tree[idx], "child returned")
    end
  end
end)

test("find_token_before and find_token_before_excluding", function()
  local tokens = { tok("A"), tok("B"), tok("SEMI"), tok("C"), tok("B") }
  local cases = {
    { "B", 5, { "B", 5 } },
    { "B", 4, { "B", 2 } },
    { "A", 5, { "A", 1 } },
    { "Z", 5, {} },
    { "A", 0, {} },
    { "A", -3, {} },
  }
  for _, case in ipairs(cases) do
    eq({ ast.find_token_before(tokens, case[1], case[2]) }, case[3], case[1] .. " before " .. case[2])
  end
  eq({ ast.find_token_before_excluding(tokens, "A", 5, { SEMI = true }) }, {}, "stops at an excluded record")
  eq({ ast.find_token_before_excluding(tokens, "B", 5, { SEMI = true }) }, { "B", 5 }, "found before the stop")
  eq({ ast.find_token_before_excluding(tokens, "SEMI", 5, { SEMI = true }) }, {}, "exclusion tested first")
  eq({ ast.find_token_before_excluding(tokens, "A", 2, { SEMI = true }) }, { "A", 1 }, "no excluded record")
end)

test("printing", function()
  local tree = node("prog", node("name", tok("KW", "def"), tok("ID", "foo")), "raw")
  local lines = H.capture(function() ast.print_nodes(tree) end)
  eq(lines, { "prog ", "  name foo", "    KW ", "    ID ", "  <nothing> " }, "print_nodes")
  local tokens = { tok("ID", "x"), nil, tok("A_VERY_LONG_NAME_HERE", "y") }
  tokens[4] = tok("NUM", "7")
  lines = H.capture(function() ast.print_tokens(tokens, 1, 3) end)
  eq(lines, { "1     ID .............. x", "3     A_VERY_LONG_NAME_HERE  y" }, "print_tokens skips holes")
  lines = H.capture(function() ast.print_tokens { tok("ID", "x"), tok("NUM", "12") } end)
  eq(lines, { "1     ID .............. x", "2     NUM ............. 12" }, "default range")
  lines = H.capture(function() ast.print_tokens(tokens, 3, 4) end)
  eq(#lines, 2, "range")
  eq(lines[2], "4     NUM ............. 7", "range line")
end)

test("tree patterns", function()
  local tree, a, b, c, inner = sample()
  local P, Ct = listlpeg.P, listlpeg.Ct
  eq({ ast.Crule("prog"):match { tree } }, { tree }, "Crule captures the item")
  eq(ast.Crule("call"):match { tree }, nil, "Crule other rule")
  eq(ast.Crule("x"):match { "string item" }, nil, "Crule on a non-table item")
  eq(ast.Prule("prog"):match { tree }, 2, "Prule produces nothing")
  eq(ast.Prule():match { "anything" }, 2, "Prule without name: any item")
  eq({ ast.Ctoken("ID"):match { a } }, { a }, "Ctoken")
  eq(ast.Ptoken("NUM"):match { a }, nil, "Ptoken mismatch")
  eq(ast.Ptoken():match { 5 }, 2, "Ptoken without name")
  local seq = ast.Lrule("call", ast.Ctoken("ID") * ast.Prule("args"))
  eq({ seq:match { inner } }, { a }, "Lrule yields the captures of its pattern")
  eq(ast.Lrule("call", ast.Ctoken("ID")):match { inner }, nil, "Lrule fails on a partial match")
  eq(ast.Lrule("args", P(1)):match { inner }, nil, "Lrule checks the rule")
end)

test("depthfirst finds nodes at every depth in document order", function()
  local x1 = node("x", tok("A", "1"))
  local x2 = node("x", node("x", tok("A", "inner")))
  local x3 = node("x")
  local tree = node("top", node("a", x1, node("b", node("c", x2))), x3, tok("T", "t"))
  local found = { listlpeg.match(ast.depthfirst(ast.Crule("x")), { tree }) }
  eq(#found, 3, "three outermost x nodes")
  ok(found[1] == x1 and found[2] == x2 and found[3] == x3, "document order, none inside another match")
  local tokens = { listlpeg.match(listlpeg.Ct(ast.depthfirst(ast.Ctoken("A"))), tree) }
  eq(#tokens[1], 2, "tokens inside nodes")
  eq(listlpeg.match(ast.depthfirst(ast.Crule("none")), { tree }), 2, "no match: the position")
end)

H.finish()
