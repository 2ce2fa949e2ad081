-- Runs the calculator example and checks what it prints.
local H = require "tests.lua.codepeg2.helpers"

local eq, test = H.eq, H.test

local lines = H.capture(function() dofile("examples/codepeg2_calc.lua") end)

local function section(name)
  local out, inside = {}, false
  for _, line in ipairs(lines) do
    if line:sub(1, 3) == "-- " then
      inside = line == "-- " .. name
    elseif inside then
      out[#out + 1] = line
    end
  end
  return out
end

test("tokens", function()
  eq(section("tokens"), {
    "1     LET ............. let",
    "2     IDENT ........... width",
    "3     ASSIGN .......... =",
    "4     NUMBER .......... 4",
    "5     SEMICOLON ....... ;",
    "6     LET ............. let",
    "7     IDENT ........... height",
    "8     ASSIGN .......... =",
  }, "first tokens")
end)

test("tree", function()
  local tree = section("tree")
  eq({ unpack(tree, 1, 17) }, {
    "program",
    "  assignment",
    "    IDENT width",
    "    NUMBER 4",
    "  assignment",
    "    IDENT height",
    "    term",
    "      call",
    "        IDENT max",
    "        IDENT width",
    "        NUMBER 2.5",
    "      TIMES *",
    "      exp",
    "        IDENT width",
    "        MINUS -",
    "        NUMBER 1",
    "  print_stmt",
  }, "tree of the first statements; comments and punctuation are gone")
end)

test("evaluation", function()
  eq(section("run"), { "=> 24", "=> 5" }, "printed values")
  eq(section("nesting"), { "=> 42" }, "1000 nested parentheses")
end)

test("located messages", function()
  local messages, current = {}, nil
  for _, line in ipairs(lines) do
    if line == "-- faulty program" then
      current = {}
      messages[#messages + 1] = current
    elseif current then
      for piece in (line .. "\n"):gmatch("(.-)\n") do
        current[#current + 1] = piece
      end
    end
  end
  eq(messages, {
    { "lexer error: 2:9: invalid character '@'", "2: print a @ 2;", "           ^" },
    { "parser error: 2:1: ';' expected", "2: print a;", "   ^" },
    { "parser error: 2:1: ')' expected", "2: print a;", "   ^", "matching token '(' found at 1:12" },
    { "parser error: 2:11: invalid expression", "2: print a + * 2;", "             ^" },
    { "parser error: 1:5: a variable name must follow 'let'", "1: let = 3;", "       ^" },
  }, "one located message per faulty program")
end)

H.finish()
