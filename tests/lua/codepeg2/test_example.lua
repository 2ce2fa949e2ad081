-- Runs the calculator example and checks what it prints.
local H = require "codepeg2.helpers"

local eq, ok, test = H.eq, H.ok, H.test

local lines = H.capture(function() dofile("examples/codepeg2_calc.lua") end)
local text = table.concat(lines, "\n")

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
end)

test("diagnostics", function()
  ok(text:find("error at 2:21\n2: print max(a, (a + 2); \n                       ^ \n\nmatching token '(' found at 2:10\n",
    1, true), "unclosed bracket located")
  ok(text:find("error at 2:11\n2: print a + * 2; \n             ^    \n\ninvalid expression\n", 1, true),
    "invalid expression located")
  local messages = {}
  for _, line in ipairs(lines) do
    local msg = line:match("^message: (.*)$")
    if msg then messages[#messages + 1] = msg end
  end
  eq(messages, { "';' expected", "';' expected", "a variable name must follow 'let'" }, "parser messages")
end)

H.finish()
