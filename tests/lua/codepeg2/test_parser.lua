local H = require "tests.lua.codepeg2.helpers"
local Lexer = require "codepeg2.Lexer"
local Parser = require "codepeg2.Parser"
local Errors = require "codepeg2.Errors"

local eq, ok, raises, test, cases = H.eq, H.ok, H.raises, H.test, H.cases

local SUM = [[
NUMBER = Token(R"09"^1, "NUMBER")
PLUS = Token(P"+", "PLUS", 0, true)
Rule(NUMBER * (PLUS * NUMBER)^0, "sum")
]]

local function tok(name, text)
  return { text or name, token = name }
end

local function comment(text)
  return { text or "--", token = "COMMENT" }
end

test("the sum example", function()
  local tokens = Lexer { specification = SUM }:match("1 + 2")
  eq(H.summary(tokens), { "NUMBER:1", "PLUS:+", "NUMBER:2" }, "tokens")
  local parser = Parser { specification = SUM, root = "sum" }
  local tree = parser:match(tokens)
  eq(tree, { tokens[1], tokens[3], rule = "sum" }, "tree")
  ok(parser.tokens == tokens, "the parser keeps the token list")
  ok(tree[1] == tokens[1], "leaves are the token records themselves")
end)

test("comment records anywhere are skipped", function()
  local parser = Parser { specification = SUM, root = "sum" }
  local n1, n2 = tok("NUMBER", "1"), tok("NUMBER", "2")
  local plus = tok("PLUS", "+")
  local cases = {
    { n1, plus, n2 },
    { comment(), n1, plus, n2 },
    { n1, comment(), plus, comment(), comment(), n2 },
    { n1, plus, n2, comment() },
    { comment(), n1, comment(), plus, comment(), n2, comment(), comment() },
  }
  for i, tokens in ipairs(cases) do
    eq(parser:match(tokens), { n1, n2, rule = "sum" }, "case " .. i)
  end
  raises(function() parser:match { n1, plus, comment() } end, "error parsing tokens: ", "comment instead of a number")
end)

test("empty lists and lists of comments", function()
  local optional = Parser { specification = [[
    Token(nil, "A")
    Rule(V"A"^0, "items")
  ]], root = "items" }
  eq(optional:match {}, { rule = "items" }, "empty list matches an empty rule")
  eq(optional:match { comment(), comment() }, { rule = "items" }, "only comments")
  local required = Parser { specification = SUM, root = "sum" }
  eq(required:match {}, nil, "empty list, rule fails: nil")
  raises(function() required:match { comment() } end, "error parsing tokens: ", "only comments, rule fails")
  raises(function() required:match { tok("NUMBER"), tok("NUMBER") } end, "error parsing tokens: ",
    "trailing tokens")
end)

test("collapsable rules with zero, one and two values", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Token(nil, "DOT", 0, true)
    Rule(V"A"^0 * V"DOT"^-1, "c", true)
    Rule(V"c", "top")
  ]], root = "top" }
  local a, b = tok("A", "a"), tok("A", "b")
  eq(parser:match { a }, { a, rule = "top" }, "one value: the value itself")
  eq(parser:match { a, b }, { { a, b, rule = "c" }, rule = "top" }, "two values: a node")
  eq(parser:match { tok("DOT") }, { { rule = "c" }, rule = "top" }, "no values: an empty node")
  eq(parser:match {}, { { rule = "c" }, rule = "top" }, "empty list")
end)

test("start rule producing nothing still parses", function()
  local parser = Parser { specification = [[
    Token(nil, "DOT", 0, true)
    Rule(V"DOT", "top", true)
  ]], root = "top" }
  eq(parser:match { tok("DOT") }, { rule = "top" }, "node without children")
  local handled = Parser { specification = [[
    Token(nil, "DOT", 0, true)
    Rule(V"DOT", "top")
  ]], root = "top", handlers = { top = function() end } }
  eq(handled:match { tok("DOT") }, nil, "handler returning nothing")
end)

test("handlers for tokens and rules", function()
  local calls = {}
  local parser = Parser {
    specification = [[
      Token(nil, "NUMBER")
      Token(nil, "PLUS", 0, true)
      Token(nil, "NAME")
      Rule(V"term" * (V"PLUS" * V"term")^0, "sum")
      Rule(V"NUMBER" + V"NAME", "term", true)
    ]],
    root = "sum",
    handlers = {
      NUMBER = function(t) return tonumber(t[1]) end,
      NAME = function(t) return t[1], "extra" end,
      sum = function(...)
        calls[#calls + 1] = { ... }
        local total = 0
        for i = 1, select("#", ...) do
          local v = select(i, ...)
          if type(v) == "number" then total = total + v end
        end
        return total
      end,
    },
  }
  local result = parser:match { tok("NUMBER", "2"), tok("PLUS", "+"), tok("NAME", "x"), tok("PLUS", "+"),
    tok("NUMBER", "40") }
  eq(result, 42, "handler result replaces the node")
  eq(calls, { { 2, { "x", "extra", rule = "term" }, 40 } }, "rule handler receives the values")
end)

test("nil values keep their place", function()
  local got
  local parser = Parser {
    specification = [[
      Token(nil, "A")
      Token(nil, "N")
      Rule(V"A" * V"N" * V"A" * V"N", "r")
      Rule(V"N", "single", true)
    ]],
    root = "r",
    handlers = {
      N = function() return nil end,
      r = function(...) got = { n = select("#", ...), ... } return "done" end,
    },
  }
  local a, b = tok("A", "a"), tok("A", "b")
  eq(parser:match { a, tok("N"), b, tok("N") }, "done", "handler result")
  eq(got, { n = 4, a, nil, b, nil }, "values with nils")
  parser:set_root("single")
  eq(parser:match { tok("N") }, nil, "a collapsed nil value")
end)

test("a rule with very many children", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Rule(V"A"^0, "all")
  ]], root = "all" }
  local tokens = {}
  for i = 1, 50000 do
    tokens[i] = tok("A", tostring(i))
  end
  local tree = parser:match(tokens)
  eq(#tree, 50000, "children")
  ok(tree[1] == tokens[1] and tree[50000] == tokens[50000], "in order")
end)

test("set stores globals for later statements", function()
  local parser = Parser { specification = [[
    set("ITEM", Token(nil, "A"))
    Rule(ITEM^1, "items")
  ]], root = "items" }
  eq(#parser:match { tok("A"), tok("A") }, 2, "set value used")
end)

test("parser environment", function()
  local report = H.spec_report and nil
  local got
  local saved = print
  print = function(v) got = v end
  local ok_, err = pcall(function()
    Parser { specification = [[
      Token(nil, "A")
      Rule(V"A", "r")
      print {
        absent = { string = string, require = require, os = os, _G = _G, L = L, Cp = Cp, error = error },
        present = { type(P), type(R), type(S), type(V), type(C), type(Cmt), type(Ct), type(Cg), type(Cc),
                    type(Cb), type(ipairs), type(pairs), type(tostring), type(type), type(set),
                    type(ErrCtx), type(ParseErr), type(ParseErrInvalid), type(ParseErrDirect),
                    type(Ignore), type(Comment), type(LexErr) },
        comment = Comment("c", "name"), lexerr = LexErr("e", "msg"), max = MAX_PRIORITY,
      }
    ]], root = "r" }
  end)
  print = saved
  assert(ok_, err)
  eq(got.absent, {}, "absent names")
  for i, kind in ipairs(got.present) do
    eq(kind, "function", "name " .. i)
  end
  eq({ got.comment, got.lexerr, got.max }, { "c", "e", 10000000 }, "passthroughs")
end)

test("a collapsable rule with more values than the Lua stack holds", function()
  local parser = Parser { specification = [[
    Token(nil, "N")
    Rule(V"N"^1, "list", true)
    Rule(V"list", "top")
  ]], root = "top" }
  local tokens = {}
  for i = 1, 40000 do
    tokens[i] = tok("N", tostring(i))
  end
  local tree = parser:match(tokens)
  eq({ tree.rule, tree[1].rule, #tree[1] }, { "top", "list", 40000 }, "every value in the node")
  ok(tree[1][40000] == tokens[40000], "the records themselves")
  eq(parser:match { tokens[1] }, { tokens[1], rule = "top" }, "one value still collapses")
end)

test("items that are no token records match no token", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Rule(V"A" * (V"A" + P(1))^0, "top")
  ]], root = "top" }
  local a = tok("A")
  eq(parser:match { a, { "no name" }, 7, "A", a }, { a, a, rule = "top" }, "only the records are As")
  raises(function() parser:match { { "no name" }, a } end, "error parsing tokens: ", "but is no A")
end)

test("the specification's own patterns see the token records", function()
  local parser = Parser { specification = [[
    Token(nil, "A")
    Token(nil, "B")
    Rule(V"A" * (P"A" + V"A")^0 * Cmt(V"B", function(s, i, rec)
      return i, s[i] == rec, rec.token
    end) * P(function(s, i)
      return i, #s
    end), "top")
  ]], root = "top" }
  local tokens = { tok("A"), tok("A"), comment(), tok("B") }
  eq(parser:match(tokens), { tokens[1], tokens[2], true, "B", 4, rule = "top" },
    "a character pattern takes no token; match-time functions get the records and their positions")
end)

local MARKS = [[
  Token(nil, "A")
  Token(nil, "B")
  Token(nil, "C")
  Token(nil, "X")
  Rule(V"A" * (ParseErr(V"B", "needB") + ParseErr(V"C", "needC")) + ParseErr(V"X", "needX"), "top")
]]

test("error marks at equal and different positions", function()
  local messages = { needB = "B expected", needC = "C expected", needX = "X expected" }
  local parser = Parser { specification = MARKS, root = "top", error_messages = messages }
  local msg = raises(function() parser:match { tok("B") } end, "error parsing tokens: X expected")
  eq(msg, "error parsing tokens: X expected", "no position of the toolkit in front")
  eq({ parser.errmsg, parser.errpos }, { "X expected", 0 }, "state after the error")
  -- A trailing token after a complete parse makes no mark at all.
  raises(function() parser:match { tok("X"), tok("X") } end, "error parsing tokens: ")
  eq({ parser.errmsg, parser.errpos }, { "", 0 }, "no marks")

  -- Both marks at position 1; needC, marked last, names the message without handlers.
  raises(function() parser:match { tok("A"), tok("A") } end, "")
  eq(parser.errors.ctxs.idx, 1, "furthest position")
  eq(parser.errors.ctxs.ctxs, { needB = true, needC = true, needX = nil }, "the mark at 0 was forgotten")
  eq(parser.errpos, 1, "errpos")

  local prio = { needB = 5, needC = 7 }
  local handled = Parser { specification = MARKS, root = "top", error_messages = messages,
    error_handlers = {
      needB = function(tokens, pos) return prio.needB end,
      needC = function(tokens, pos) return prio.needC end,
    } }
  raises(function() handled:match { tok("A"), tok("A") } end, "C expected")
  prio.needB, prio.needC = 9, 3
  raises(function() handled:match { tok("A"), tok("A") } end, "B expected")
end)

-- Without a message of the specification, the message says why the parse
-- failed; errmsg stays empty.
cases("a parse error without a message", {
  { "no marks", SUM, "sum", {}, function() return { tok("PLUS") } end,
    "error parsing tokens: the token list does not match rule 'sum' (the specification makes no error mark that applies)" },
  { "a mark without a message", MARKS, "top", {}, function() return { tok("A"), tok("A") } end,
    "error parsing tokens: no message in error_messages for the error mark needB, needC, made before token 2" },
  { "an item that is no record", SUM, "sum", {}, function() return { tok("NUMBER"), 3 } end,
    "error parsing tokens: item 2 of the token list is 3, a number, not a token record (a table whose field token names its token)" },
  { "a string item", SUM, "sum", {}, function() return { "x" } end,
    'error parsing tokens: item 1 of the token list is "x", a string, not a token record' },
  { "a record without a token name", SUM, "sum", {}, function() return { { "1" } } end,
    "error parsing tokens: item 1 of the token list is table" },
}, function(c)
  local parser = Parser { specification = c[2], root = c[3], error_messages = c[4] }
  local msg = raises(function() parser:match(c[5]()) end, c[6])
  ok(msg:find("^error parsing tokens: ") ~= nil, "no position in front: " .. msg)
  eq(parser.errmsg, "", "errmsg")
end)

test("match takes a table", function()
  local parser = Parser { specification = SUM, root = "sum" }
  raises(function() parser:match("1 + 2") end, 'codepeg2.Parser: match takes a token list (a table), not "1 + 2", a string')
  raises(function() parser:match(nil) end, "codepeg2.Parser: match takes a token list (a table), not nil, a nil")
end)

test("error contexts", function()
  local spec = [[
    Token(nil, "A")
    Token(nil, "B")
    Token(nil, "C")
    Rule(ErrCtx(V"A" * ParseErr(V"B", "inner"), "outer") + V"C", "top")
  ]]
  local parser = Parser { specification = spec, root = "top",
    error_messages = { ["outer.inner"] = "path message", inner = "bare message" } }
  raises(function() parser:match { tok("A"), tok("C") } end, "error parsing tokens: path message")
  eq(parser.errors.ctxs.ctxs, { ["outer.inner"] = true }, "path of the mark")
  eq(parser.errors.errmsg, "inner", "bare name")
  eq(parser.errors.ctx, "", "a failed context is removed from the path")
  eq(parser:match { tok("A"), tok("B") }.rule, "top", "success")
  eq(parser.errors.ctx, "", "a completed context leaves the path")
end)

test("a completed context is no part of a later failure's path", function()
  local spec = [[
    Token(nil, "NUM")
    Token(nil, "SEMI")
    Rule(ErrCtx(V"NUM" * ParseErr(V"SEMI", "semi"), "stmt")^1, "program")
  ]]
  local parser = Parser { specification = spec, root = "program",
    error_messages = { ["stmt.semi"] = "';' expected" } }
  local cases = {
    { { tok("NUM") }, 1 },
    { { tok("NUM"), tok("SEMI"), tok("NUM") }, 3 },
    { { tok("NUM"), tok("SEMI"), tok("NUM"), tok("SEMI"), tok("NUM") }, 5 },
  }
  for _, case in ipairs(cases) do
    raises(function() parser:match(case[1]) end, "error parsing tokens: ';' expected", #case[1] .. " tokens")
    eq(parser.errors.ctxs.ctxs, { ["stmt.semi"] = true }, "path of the mark, " .. #case[1] .. " tokens")
    eq(parser.errpos, case[2], "position of the mark")
  end
  -- nested contexts: the inner one completes inside the outer one
  local nested = Parser { specification = [[
    Token(nil, "A")
    Token(nil, "B")
    Rule(ErrCtx(ErrCtx(V"A", "first") * ParseErr(V"B", "b"), "outer"), "top")
  ]], root = "top" }
  raises(function() nested:match { tok("A"), tok("A") } end, "error parsing tokens: ")
  eq(nested.errors.ctxs.ctxs, { ["outer.b"] = true }, "the inner context has left the path")
end)

test("ParseErrInvalid and ParseErrDirect", function()
  local spec = [[
    Token(nil, "A")
    Token(nil, "B")
    Rule(ParseErrInvalid(V"A" * V"A", "twoA") + V"A" * ParseErrDirect(V"B", "sawB"), "top")
  ]]
  local parser = Parser { specification = spec, root = "top", error_messages = { twoA = "two As" } }
  raises(function() parser:match { tok("A"), tok("A") } end, "two As")
  eq(parser.errpos, 2, "marked after the construct")
  local tree = parser:match { tok("A"), tok("B") }
  eq(tree, { { "A", token = "A" }, rule = "top" }, "direct mark consumes its pattern and drops its captures")
  eq(parser.errors.errmsg, "sawB", "direct mark made")
  eq(parser.errors.errpos, 2, "position after its pattern")
end)

test("Errors", function()
  local e = Errors()
  eq({ e.ctx, e.ctxs, e.errpos, e.errmsg }, { "", { idx = 0, ctxs = {} }, 0, "" }, "fresh")
  e:push_ctx("a")
  e:push_ctx("b")
  eq(e.ctx, "a.b", "push")
  e:mark("m", 3)
  eq(e.ctxs, { idx = 3, ctxs = { ["a.b.m"] = true } }, "mark")
  e:mark("n", 2)
  eq({ e.errmsg, e.errpos, e.ctxs.idx }, { "m", 3, 3 }, "a smaller position changes nothing")
  e:add(3, "other")
  eq(e.ctxs.ctxs, { ["a.b.m"] = true, other = true }, "equal position joins")
  e:pop_ctx("ignored")
  eq(e.ctx, "a", "pop")
  e:pop_ctx()
  e:pop_ctx()
  eq(e.ctx, "", "pop of a bare name and of the empty path")
  e:mark("late", 3)
  eq({ e.errmsg, e.errpos }, { "late", 3 }, "a mark at the same position takes over errmsg")
  eq(e:geterr({}, {}, { late = "L", ["a.b.m"] = "M" }), "M", "first path in order at equal priority")
  eq(e:geterr({}, { other = function() return 2000000, "renamed" end }, { renamed = "R" }), "R",
    "handler priority and replacement")
  eq(e:geterr({}, { ["a.b.m"] = function() return false end, other = function() return 5 end }, { ["a.b.m"] = "M" }),
    "M", "missing priority keeps the default")
  eq(e:geterr({}, {}, {}), "", "no message")
  local seen
  e:geterr({ "toks" }, { other = function(tokens, pos) seen = { tokens[1], pos } end }, {})
  eq(seen, { "toks", 3 }, "handler arguments")
  e:start()
  eq(e:geterr({}, {}, { [""] = "empty" }), "empty", "no marks: the entry for errmsg")
end)

test("set_root reloads only for a new root", function()
  local lookups = 0
  local handlers = setmetatable({}, { __index = function() lookups = lookups + 1 end })
  local parser = Parser { specification = [[
    Token(nil, "A")
    Token(nil, "B")
    Rule(V"A", "ra")
    Rule(V"B", "rb")
  ]], root = "ra", handlers = handlers }
  local loaded, patt = lookups, parser.patt
  ok(loaded > 0, "handlers looked up at load")
  parser:set_root("ra")
  ok(lookups == loaded and parser.patt == patt, "same root: no reload")
  parser:set_root("rb")
  ok(lookups > loaded and parser.patt ~= patt, "new root: reload")
  eq(parser:match { tok("B") }.rule, "rb", "new root in use")
  raises(function() parser:set_root("nothing") end, "initial rule not defined in given grammar")
  -- a refused root leaves the parser as it was, and is refused again
  eq(parser.root, "rb", "root kept after a refused one")
  raises(function() parser:set_root("nothing") end, "initial rule not defined in given grammar")
  eq(parser:match { tok("B") }.rule, "rb", "old root still in use")
end)

test("specification errors", function()
  raises(function() Parser { specification = "Rule(", root = "x" } end, "specification:1:", "syntax")
  raises(function() Parser { specification = "Token(nil, 'A')", root = "x" } end,
    "initial rule not defined in given grammar", "root")
  raises(function() Parser { specification = "Rule(V'missing', 'x')", root = "x" } end,
    "rule 'missing' is not defined in given grammar", "undefined rule")
  raises(function() Parser { specification = "Token(nil, 'A')" } end, "root", "root required")
  raises(function() Parser { root = "x" } end, "specification", "specification required")
end)

test("handlers run for the nodes of the final tree", function()
  -- Values are produced once the match has succeeded, so an attempt that a
  -- backtrack dropped never reaches a handler.
  local seen = {}
  local parser = Parser { specification = [[
    Token(nil, "A")
    Token(nil, "B")
    Token(nil, "C")
    Rule(V"A", "a")
    Rule(V"a" * V"B" + V"a" * V"C", "top")
  ]], root = "top", handlers = { a = function(t) seen[#seen + 1] = t return "a:" .. t[1] end } }
  local tokens = { tok("A", "x"), tok("C") }
  eq(parser:match(tokens), { "a:x", tokens[2], rule = "top" }, "handler result in the tree")
  eq(seen, { tokens[1] }, "one call")
end)

-- An error that comes from inside the toolkit names what the user wrote.
cases("errors that name what was written", {
  { "a token used before it is defined", function()
      return Parser { specification = 'A = Token(nil, "A")\nRule(A * B, "top")', root = "top" }
    end, 'specification:2: B is not defined: a token or rule is named by the variable it was assigned to, after the assignment, or a rule by V"B"' },
  { "the same for the lexer", function()
      return Lexer { specification = 'A = Token(P"a", "A")\nX = A + B' }
    end, "specification:2: B is not defined" },
  { "a call of a name not defined keeps Lua's words", function()
      return Lexer { specification = 'A = Token(P"a", "A")\n\nfoo(A)' }
    end, "specification:3: attempt to call global 'foo' (a nil value)" },
  { "an error of a pattern function", function()
      return Lexer { specification = 'A = Token(P"a", "A")\nX = P"a" ^ "b"' }
    end, "specification:2: bad argument #2" },
  { "a loop over a mark that may match empty", function()
      return Parser { specification = 'KW = Token(P"k", "KW")\nRule((ParseErrDirect(-KW, "e1"))^0, "exp")', root = "exp" }
    end, "specification:2: loop body may accept empty string" },
  { "a lexer given no text", function()
      return Lexer { specification = 'A = Token(P"a", "A")' }:match(42)
    end, "codepeg2.Lexer: match takes the source text, a string, not 42 (a number)" },
  { "a language with a backtrack limit out of range", function()
      local L = require "codepeg2.Language" { specification = 'A = Token(P"a", "A")\nRule(A^1, "top")', root = "top" }
      L.maxstack = 1e10
      return L:match("a")
    end, "codepeg2.Language: maxstack must be a whole number from 1 to 2147483647, not 10000000000" },
}, function(c)
  local msg = raises(c[2], c[3])
  ok(not msg:find('[string "codepeg2', 1, true), "no position of the toolkit: " .. msg)
end)

H.finish()
