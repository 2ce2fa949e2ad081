local H = require "codepeg2.helpers"
local Language = require "codepeg2.Language"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local SPEC = [[
  local digit, alpha = R"09", R("az", "AZ") + P"_"
  NUMBER = Token(digit^1, "NUMBER")
  IDENT = Token(alpha * (alpha + digit)^0, "IDENT", MAX_PRIORITY)
  PLUS = Token(P"+", "PLUS")
  TIMES = Token(P"*", "TIMES")
  SEMI = Token(P";", "SEMI", 0, true)
  LEFT_PAREN = Token(P"(", "LEFT_PAREN", 0, true)
  RIGHT_PAREN = Token(P")", "RIGHT_PAREN", 0, true)
  LEFT_BRACKET = Token(P"[", "LEFT_BRACKET", 0, true)
  RIGHT_BRACKET = Token(P"]", "RIGHT_BRACKET", 0, true)
  Comment(P"#" * (1 - P"\n")^0, "LINE")
  Rule((V"exp" * ParseErr(SEMI, "semicolon"))^1, "program")
  Rule(V"term" * (PLUS * V"term")^0, "exp", true)
  Rule(V"factor" * (TIMES * V"factor")^0, "term", true)
  Rule(NUMBER + IDENT + LEFT_PAREN * V"exp" * RIGHT_PAREN + V"list", "factor", true)
  Rule(LEFT_BRACKET * (V"exp" * V"exp"^0)^-1 * RIGHT_BRACKET, "list")
]]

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

test("lexer errors are wrapped", function()
  local msg = raises(function() language():match("1 @ 2;") end, "lexer error: invalid character '@'")
  ok(msg:find("^[^:]+:%d+: lexer error: invalid character '@'$"), "level 1 prefix: " .. msg)
end)

local function parse_failure(code)
  local lang = language()
  local msg
  local lines = H.capture(function()
    msg = raises(function() lang:match(code) end, "parser error: ")
  end)
  return msg, table.concat(lines, "\n")
end

test("parser errors carry the parser's message", function()
  local msg = parse_failure("1 + 2")
  ok(msg:find("^[^:]+:%d+: parser error: [^:]+:%d+: error parsing tokens: $"), "nested prefixes: " .. msg)
  local lang = Language { specification = SPEC, root = "program" }
  lang.parser.error_messages = { semicolon = "missing semicolon" }
  local msg2 = raises(function() H.capture(function() lang:match("1 2;") end) end)
  ok(msg2:find("error parsing tokens: missing semicolon$"), "chosen message: " .. msg2)
end)

test("an unclosed bracket is located", function()
  local cases = {
    { "x;\n  (1 + (2 * 3) ;", "matching token '(' found at 2:3", "error at 2:16", "2:   (1 + (2 * 3) ;" },
    { "[1 (2)\n3;", "matching token '[' found at 1:1", "error at 2:2", "2: 3;" },
    { "((1);", "matching token '(' found at 1:1", "error at 1:5", "1: ((1);" },
    { "1;\n[2 (3 + 4\n", "matching token '(' found at 2:4", "error at 2:9", "2: [2 (3 + 4" },
  }
  for _, case in ipairs(cases) do
    local _, printed = parse_failure(case[1])
    ok(printed:find(case[2], 1, true), "message in " .. printed)
    ok(printed:find(case[3], 1, true), "position in " .. printed)
    ok(printed:find(case[4], 1, true), "source line in " .. printed)
  end
end)

test("an invalid expression is located", function()
  local _, printed = parse_failure("1;\n2 + * 3;")
  eq(printed, "error at 2:5\n2: 2 + * 3;\n       ^   \n\ninvalid expression\n", "diagnostic")
end)

test("nothing useful is printed when no check applies", function()
  local lang = Language { specification = [[
    Token(P"a", "A")
    Token(P"b", "B")
    Rule(V"A" * V"B", "pair")
  ]], root = "pair" }
  local lines = H.capture(function()
    raises(function() lang:match("aa") end, "parser error: ")
  end)
  eq(lines, {}, "no diagnostic")
end)

test("a parse that fails for another reason gets no diagnostic", function()
  local code = string.rep("(", 1000) .. "1" .. string.rep(")", 1000) .. ";"
  local msg, printed = parse_failure(code)
  ok(msg:find("too many pending calls/choices", 1, true), "backtrack limit reported: " .. msg)
  eq(printed, "", "nothing printed")
end)

test("located error text", function()
  local text = Language.error_text("\t\tab", 12, 3, "bad")
  eq(text, "error at 12:3\n12: \t\tab\n    \t\t^ \n\nbad\n", "tabs kept before the caret")
  eq(Language.error_text("x y\r\n", 1, 3, "m"), "error at 1:3\n1: x y  \n     ^  \n\nm\n",
    "line ends become spaces")
end)

test("finding a source line", function()
  local code = "ab\ncd\r\nef\rgh"
  local cases = {
    { 1, "ab\n", 1, 1 },
    { 3, "ab\n", 1, 1 },
    { 4, "cd\r\n", 2, 4 },
    { 7, "cd\r\n", 2, 4 },
    { 8, "ef\r", 3, 8 },
    { 12, "gh", 4, 11 },
  }
  for _, case in ipairs(cases) do
    eq({ Language.find_line(code, case[1]) }, { case[2], case[3], case[4] }, "position " .. case[1])
  end
end)

test("the diagnostic costs a successful parse nothing", function()
  local lang = language()
  lang:match("1;")
  ok(lang.tracker == nil, "no tracking parser built")
  ok(lang.parser.DEBUG == false, "the parser does not track")
end)

H.finish()
