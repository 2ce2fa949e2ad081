-- A small calculator language built with codepeg2: variables, arithmetic
-- and function calls. One specification gives the lexer and the parser;
-- the tree is printed and evaluated, a thousand nested parentheses parse,
-- and five faulty programs show the located error messages.
local Language = require "codepeg2.Language"
local ast = require "codepeg2.ast"

local SPEC = [[
  local digit = R"09"
  local alpha = R("az", "AZ") + P"_"
  local word_end = -(alpha + digit)
  local keyword = (P"let" + P"print") * word_end

  NUMBER = Token(digit^1 * (P"." * digit^1)^-1, "NUMBER")
  LET = Token(P"let" * word_end, "LET", 2, true)
  PRINT = Token(P"print" * word_end, "PRINT", 2, true)
  IDENT = Token(alpha * (alpha + digit)^0 - keyword, "IDENT", MAX_PRIORITY)
  PLUS = Token(P"+", "PLUS", 1)
  MINUS = Token(P"-", "MINUS", 1)
  TIMES = Token(P"*", "TIMES", 1)
  DIVIDE = Token(P"/", "DIVIDE", 1)
  ASSIGN = Token(P"=", "ASSIGN", 1, true)
  COMMA = Token(P",", "COMMA", 1, true)
  SEMICOLON = Token(P";", "SEMICOLON", 1, true)
  LEFT_PAREN = Token(P"(", "LEFT_PAREN", 1, true)
  RIGHT_PAREN = Token(P")", "RIGHT_PAREN", 1, true)
  Comment(P"--" * (1 - P"\n")^0, "LINE_COMMENT")

  Rule(V"statement"^1, "program")
  Rule(V"assignment" + V"print_stmt", "statement", true)
  Rule(LET * ParseErr(IDENT, "name") * ParseErr(ASSIGN, "assign") * V"exp"
       * ParseErr(SEMICOLON, "semicolon"), "assignment")
  Rule(PRINT * V"exp" * ParseErr(SEMICOLON, "semicolon"), "print_stmt")
  Rule(V"term" * ((PLUS + MINUS) * V"term")^0, "exp", true)
  Rule(V"factor" * ((TIMES + DIVIDE) * V"factor")^0, "term", true)
  Rule(NUMBER + V"call" + IDENT + LEFT_PAREN * V"exp" * RIGHT_PAREN, "factor", true)
  Rule(IDENT * LEFT_PAREN * (V"exp" * (COMMA * V"exp")^0)^-1 * RIGHT_PAREN, "call")
]]

-- Loaded with the argument "library", the file gives its specification
-- without running the demonstration (the benchmark uses it).
if ... == "library" then return { SPEC = SPEC } end

local calc = Language { specification = SPEC, root = "program" }
calc.parser.error_messages = {
  name = "a variable name must follow 'let'",
  assign = "'=' expected",
  semicolon = "';' expected",
}

local functions = { max = math.max, min = math.min, sqrt = math.sqrt }

local OPS = {
  PLUS = function(a, b) return a + b end,
  MINUS = function(a, b) return a - b end,
  TIMES = function(a, b) return a * b end,
  DIVIDE = function(a, b) return a / b end,
}

local function eval(node, vars)
  if node.token == "NUMBER" then
    return tonumber(node[1])
  elseif node.token == "IDENT" then
    return assert(vars[node[1]], "undefined variable " .. node[1])
  elseif node.rule == "call" then
    local args = {}
    for i = 2, #node do
      args[#args + 1] = eval(node[i], vars)
    end
    local fn = assert(functions[node[1][1]], "unknown function " .. node[1][1])
    return fn(unpack(args))
  end
  -- exp and term: operand, then operator and operand pairs
  local value = eval(node[1], vars)
  for i = 2, #node, 2 do
    value = OPS[node[i].token](value, eval(node[i + 1], vars))
  end
  return value
end

-- Rule names with the text of every token leaf.
local function show(node, indent)
  indent = indent or ""
  if node.token then
    print(indent .. node.token .. " " .. node[1])
    return
  end
  print(indent .. node.rule)
  for _, child in ipairs(node) do
    show(child, indent .. "  ")
  end
end

local function run(tree)
  local vars = {}
  for _, stmt in ipairs(tree) do
    if stmt.rule == "assignment" then
      vars[stmt[1][1]] = eval(stmt[2], vars)
    else
      print("=> " .. eval(stmt[1], vars))
    end
  end
end

local source = [[
let width = 4;
let height = max(width, 2.5) * (width - 1);  -- 12
print width * height / 2;
print sqrt(width) + min(height, 3, 7);
]]

print("-- tokens")
ast.print_tokens(calc.lexer:match(source), 1, 8)
print("-- tree")
local tree = calc:match(source)
show(tree)
print("-- run")
run(tree)

-- Deep nesting, as machine-written sources may have it.
print("-- nesting")
local depth = 1000
local nested = calc:match("print " .. string.rep("(", depth) .. "6 * 7" .. string.rep(")", depth) .. ";")
run(nested)

local faulty = {
  "let a = 1;\nprint a @ 2;\n",            -- a character no token takes
  "let a = 1\nprint a;\n",                 -- a missing token
  "let a = max(1, 2\nprint a;\n",          -- an unclosed bracket
  "let a = 1;\nprint a + * 2;\n",          -- an invalid expression
  "let = 3;\n",                            -- a marked rule with its own message
}
for _, text in ipairs(faulty) do
  print("-- faulty program")
  local ok, err = pcall(calc.match, calc, text)
  print(ok and "parsed" or tostring(err))
end
