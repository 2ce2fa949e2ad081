local H = require "tests.lua.codepeg2.helpers"
local Language = require "codepeg2.Language"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local SPEC = H.BRACKETS

local function language()
  return Language { specification = SPEC, root = "program" }
end

test("construction", function()
  raises(function() Language { root = "x" } end, "specification")
  raises(function() Language { specification = SPEC } end, "root")
  local lang = language()
  ok(lang.lexer.root == nil, "the lexer runs in search mode")
  eq(lang.parser.root, "program", "parser root")
end)

test("match returns the tree", function()
  local tree = language():match("1 + a * 2; # note\n(b);")
  eq(tree.rule, "program", "root node")
  eq(#tree, 2, "two expressions")
  eq(tree[1].rule, "exp", "sum")
  eq(H.summary { tree[1][1], tree[1][2] }, { "NUMBER:1", "PLUS:+" }, "operands and operator")
  eq(tree[1][3].rule, "term", "product")
  eq(tree[2].token, "IDENT", "parenthesised name collapses to the token")
end)

-- Runs a failing match, which must print nothing (the message carries the
-- whole diagnostic); returns the message.
local function failure(lang, code)
  local msg
  local lines = H.capture(function()
    msg = raises(function() lang:match(code) end)
  end)
  eq(table.concat(lines, "\n"), "", "nothing printed for " .. string.format("%q", code))
  return msg
end

test("lexer errors are located at the offending character", function()
  local lang = Language { specification = SPEC .. [[
    local body = P"'" * (1 - S"'\n")^0
    STRING = Token(body * P"'" + LexErr(body, "unterminated string"), "STRING")
  ]], root = "program" }
  local cases = {
    { "1 @ 2;", "lexer error: 1:3: invalid character '@'\n1: 1 @ 2;\n     ^" },
    { "1;\n\tx + \"open\n", "lexer error: 2:6: invalid character '\"'\n2: \tx + \"open\n   \t    ^" },
    { "1;\n2 + 'never\n3;", "lexer error: 2:5: unterminated string\n2: 2 + 'never\n       ^" },
  }
  for _, case in ipairs(cases) do
    local msg = failure(lang, case[1])
    eq(msg, case[2], "message for " .. string.format("%q", case[1]))
  end
  eq({ lang.lexer.erridx, lang.lexer.errmsg }, { 14, "unterminated string" }, "lexer fields as before")
end)

test("parser errors start with their kind and carry the chosen message", function()
  local lang = language()
  lang.parser.error_messages = { semicolon = "';' expected" }
  local cases = {
    -- missing token in the middle: the caret is on the token that stands
    -- where the semicolon was expected
    { "1 + 2\n3;", "parser error: 2:1: ';' expected\n2: 3;\n   ^" },
    -- missing at the end: just after the last token
    { "1;\n2 # note", "parser error: 2:2: ';' expected\n2: 2 # note\n    ^" },
    -- a comment between is passed over
    { "1 # note\n  2;", "parser error: 2:3: ';' expected\n2:   2;\n     ^" },
  }
  for _, case in ipairs(cases) do
    local msg = failure(lang, case[1])
    eq(msg, case[2], "message for " .. string.format("%q", case[1]))
  end
  eq({ lang.parser.errmsg, lang.parser.errpos }, { "';' expected", 1 }, "parser fields as before")
  local msg = failure(language(), "1 + 2")
  eq(msg, "parser error: 1:6: invalid expression\n1: 1 + 2\n        ^",
    "no message for the mark: the diagnostic's")
end)

test("an unclosed bracket is located where the closing token was expected", function()
  local cases = {
    { "x;\n  (1 + (2 * 3) ;", "2:16: ')' expected", "2:   (1 + (2 * 3) ;", "matching token '(' found at 2:3" },
    { "[1 (2)\n3;", "2:2: ']' expected", "2: 3;", "matching token '[' found at 1:1" },
    { "((1);", "1:5: ')' expected", "1: ((1);", "matching token '(' found at 1:1" },
    { "1;\n[2 (3 + 4\n", "2:10: ')' expected", "2: [2 (3 + 4", "matching token '(' found at 2:4" },
    -- the failure before the last token: the caret is on the token where
    -- the bracket had to close, not one later
    { "x;\n(1 + 2\ny;", "3:1: ')' expected", "3: y;", "matching token '(' found at 2:1" },
    { "x;\n[1 (2 + 3) y\n4;", "3:2: ']' expected", "3: 4;", "matching token '[' found at 2:1" },
  }
  for _, case in ipairs(cases) do
    local msg = failure(language(), case[1])
    local lines = {}
    for line in (msg .. "\n"):gmatch("(.-)\n") do
      lines[#lines + 1] = line
    end
    eq(lines[1], "parser error: " .. case[2], "headline for " .. string.format("%q", case[1]))
    eq(lines[2], case[3], "source line")
    eq(lines[4], case[4], "opening token")
  end
end)

test("an invalid expression is located", function()
  local msg = failure(language(), "1;\n2 + * 3;")
  eq(msg, "parser error: 2:5: invalid expression\n2: 2 + * 3;\n       ^", "diagnostic")
end)

test("with no check and no mark the furthest token is named", function()
  local lang = Language { specification = [[
    Token(P"a", "A")
    Token(P"b", "B")
    Rule(V"A" * V"B", "pair")
  ]], root = "pair" }
  local msg = failure(lang, "a\n\ta")
  eq(msg, "parser error: 2:2: unexpected 'a'\n2: \ta\n   \t^", "message")
  eq(failure(lang, "a "), "parser error: 1:2: unexpected end of input\n1: a \n    ^", "at the end")
end)

test("deep nesting parses; past the limit the message is kept", function()
  local function nested(n)
    return string.rep("(", n) .. "1" .. string.rep(")", n) .. ";"
  end
  local tree = language():match(nested(1000))
  eq({ tree.rule, tree[1].token, tree[1][1] }, { "program", "NUMBER", "1" }, "1000 parentheses")
  local msg = failure(language(), nested(5000))
  eq(msg, "parser error: too many pending calls/choices", "backtrack limit reported")
end)

test("the raised backtrack limit holds for the language's own matches only", function()
  local listlpeg = require "listlpeg"
  local deep = listlpeg.P { "x", x = listlpeg.P"(" * listlpeg.V"x" * listlpeg.P")" + listlpeg.P"1" }
  local text = string.rep("(", 500) .. "1" .. string.rep(")", 500)
  local function limited()
    return raises(function() deep:match(text) end, "too many pending calls/choices")
  end
  limited()
  language():match("1;")
  limited()
  pcall(language().match, language(), "1 +;")
  limited()
end)

test("a limit the script set is back after every match", function()
  local listlpeg = require "listlpeg"
  local lang = language()
  lang.maxstack = 1234
  local during
  lang.parser.handlers = {
    NUMBER = function(tok)
      during = listlpeg.setmaxstack(lang.maxstack)
      if tok[1] == "13" then
        error("unlucky", 0)
      end
      return tok
    end,
  }
  lang.parser:load_specification()
  lang.parser.error_handlers = {
    semicolon = function()
      during = listlpeg.setmaxstack(lang.maxstack)
    end,
  }
  local outside = 77
  local cases = {
    { "a match", "1;" },
    { "a lexer error", "1 $;", "lexer error" },
    { "a parse error", "1 +;", "parser error" },
    { "a handler's error", "13;", "unlucky" },
  }
  local old = listlpeg.setmaxstack(outside)
  for _, case in ipairs(cases) do
    during = nil
    if case[3] then
      raises(function() lang:match(case[2]) end, case[3], case[1])
    else
      lang:match(case[2])
    end
    eq(listlpeg.setmaxstack(outside), outside, case[1] .. ": the script's limit")
    if case[1] ~= "a lexer error" then
      eq(during, 1234, case[1] .. ": the language's limit while it matched")
    end
  end
  listlpeg.setmaxstack(old)
end)

test("located error text", function()
  local text = Language.error_text("\t\tab", 12, 3, "bad")
  eq(text, "error at 12:3\n12: \t\tab\n    \t\t^ \n\nbad\n", "tabs kept before the caret")
  eq(Language.error_text("x y\r\n", 1, 3, "m"), "error at 1:3\n1: x y  \n     ^  \n\nm\n",
    "line ends become spaces")
end)

test("finding a source line: only line feeds end lines", function()
  local code = "ab\ncd\r\nef\rgh"
  local cases = {
    { 1, "ab\n", 1, 1 },
    { 3, "ab\n", 1, 1 },
    { 4, "cd\r\n", 2, 4 },
    { 7, "cd\r\n", 2, 4 },
    { 8, "ef\rgh", 3, 8 },
    { 12, "ef\rgh", 3, 8 },
  }
  for _, case in ipairs(cases) do
    eq({ Language.find_line(code, case[1]) }, { case[2], case[3], case[4] }, "position " .. case[1])
  end
end)

test("errors and the lexer's line numbers count lines alike", function()
  local Lexer = require "codepeg2.Lexer"
  local lexer = Lexer { line_numbers = true, specification = [[ Token(R"az"^1, "W") ]] }
  local sources = {
    { "line feeds", "ab cd\nef\n\ngh\n" },
    { "carriage return and line feed", "ab cd\r\nef\r\n\r\ngh\r\n" },
    { "lone carriage returns", "ab cd\ref\r\rgh\r" },
    { "mixed", "ab\r\rcd\n\ref\r\ngh" },
  }
  for _, source in ipairs(sources) do
    local name, code = source[1], source[2]
    for _, tok in ipairs(lexer:match(code)) do
      local where = string.match(Language.located(code, tok.start_idx, "m"), "^(%d+:%d+):")
      eq(where, tok.line_number .. ":" .. tok.start_col, name .. ", token " .. tok[1])
    end
  end
  local lang = Language { root = "words", specification = [[ Rule(Token(R"az"^1, "W")^1, "words") ]] }
  local msg = raises(function() lang:match("ab\rcd\r$") end, "lexer error: ")
  eq(msg, "lexer error: 1:7: invalid character '$'\n1: ab cd $\n         ^",
    "located on the one line; the carriage returns show as spaces")
end)

test("the diagnostic costs a successful parse nothing", function()
  local lang = language()
  lang:match("1;")
  ok(lang.tracker == nil, "no tracking parser built")
  ok(lang.parser.DEBUG == false, "the parser does not track")
end)

-- With recover, a token name, match goes on after each error: after the
-- offending character for a lexical one, after the next token of that name
-- for a syntax one; it returns every error, in source order, and the tree
-- of the root loop with every statement that parsed, before, between and
-- after the errors (nil when none did).
local function leaf_texts(tree)
  if tree == nil then return nil end
  local out = {}
  for i, item in ipairs(tree) do
    out[i] = item.token and item[1] or item.rule
  end
  return out
end

H.cases("recovering matches", {
  { "three errors in one pass", "1 + ;\n2 * (3 ;\n4 5 $;\n6;", {
      "parser error: 1:5: invalid expression", "parser error: 2:8: ')' expected", "parser error: 3:3: invalid expression",
      "lexer error: 3:5: invalid character '$'" }, { "6" } },
  { "statements before, between and after errors", "a; 1 + ;\nb; [c];\n(3 ;\nd;", {
      "parser error: 1:8: invalid expression", "parser error: 3:4: ')' expected" }, { "a", "b", "list", "d" } },
  { "no error", "1 + 2; 3;", {}, { "exp", "3" } },
  { "a lexical error only", "x; $ y;", { "lexer error: 1:4: invalid character '$'" }, { "x", "y" } },
  { "an error without a token after it", "1 +", { "parser error: 1:4: invalid expression" }, nil },
  { "an error after a statement", "1; 2 +", { "parser error: 1:7: invalid expression" }, { "1" } },
}, function(c)
  local L = Language { specification = SPEC, root = "program", recover = "SEMI" }
  local tree, errors = L:match(c[2])
  local got = {}
  for i, e in ipairs(errors) do
    got[i] = e.message:match("^[^\n]*")
    eq(string.format("%d:%d", e.line, e.column), got[i]:match("(%d+:%d+):"), "line and column of " .. got[i])
  end
  eq(got, c[3], "errors")
  eq(leaf_texts(tree), c[4], "the statements of the tree")
  if tree then eq(tree.rule, "program", "the root node") end
end)

test("with a root that is no loop, a recovering match gives no tree after a syntax error", function()
  local L = Language { root = "pair", recover = "SEMI", specification = [[
    SEMI = Token(P";", "SEMI", 0, true)
    NUMBER = Token(R"09"^1, "NUMBER")
    Rule(NUMBER * SEMI * NUMBER * SEMI, "pair")
  ]] }
  local tree, errors = L:match("1; ;")
  eq({ tree, #errors }, { nil, 1 }, "no tree, the error")
  tree, errors = L:match("1; 2;")
  eq({ tree and tree.rule, #errors }, { "pair", 0 }, "the tree without errors")
end)

test("without recover, match raises the first error", function()
  raises(function() language():match("1 + ;\n2 * (3 ;") end, "parser error: 1:5: invalid expression")
end)

H.finish()
