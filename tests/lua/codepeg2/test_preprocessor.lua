local H = require "tests.lua.codepeg2.helpers"
local Preprocessor = require "codepeg2.Preprocessor"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local function pp(init)
  init = init or {}
  init.specification = init.specification or "unused"
  return Preprocessor(init)
end

test("defaults", function()
  raises(function() Preprocessor {} end, "specification")
  local p = pp()
  eq({ p.marker, p.define, p["if"], p.ifdef, p.endif, p.include, p.pragma },
    { "#", "define", "if", "ifdef", "endif", "include", "pragma" }, "directive words")
  eq(p.defines, {}, "no definitions")
  ok(getmetatable(p) == Preprocessor, "class instance")
end)

test("definitions", function()
  local cases = {
    { "#define FLAG\n", { FLAG = true } },
    { "#define SIZE 5\n", { SIZE = 5 } },
    { "#define HEX 0x10\n", { HEX = 16 } },
    { "#define NAME first second\n", { NAME = "first" } },
    { "#define F(a, b) a + b\n", {} },
    { "#define G (x) x\n", {} },
    { "#define E() 1\n", {} },
    { "#define V 5\n#define V 1abc\n", {} },
    { "#define LONG 1 + \\\n 2\n", { LONG = 1 } },
    { "int x;\n  #define A 3 // c\nint y;\n", { A = 3 } },
    { "#define LAST 1", {} },
    { "#define\t_x9\t\tword\n", { _x9 = "word" } },
  }
  for _, case in ipairs(cases) do
    local p = pp()
    eq(p:process(case[1]), case[1], "process returns its argument")
    eq(p.defines, case[2], "defines of " .. string.format("%q", case[1]))
  end
end)

test("splitting into pieces", function()
  local p = pp()
  local code = table.concat({
    "/* block */int a; // line\n",
    "#include <stdio.h>\n",
    "#ifdef X\n#if Y\nbody\n#endif\nafter\n#endif\n",
    "#pragma once\n",
    "#define M \\\n  2\n",
    "tail # not a directive",
  })
  local pieces = p.preprocessor:match(code)
  local shape = {}
  for i, piece in ipairs(pieces) do
    shape[i] = type(piece) == "string" and piece or { piece.token, piece[1] }
  end
  eq(shape, {
    "/* block */",
    "int a; ",
    "// line",
    "\n",
    { "include", "#include <stdio.h>\n" },
    { "conditional", "#ifdef X\n#if Y\nbody\n#endif" },
    "\nafter\n#endif\n",
    { "pragma", "#pragma once\n" },
    { "define", "#define M \\\n  2" },
    "tail # not a directive",
  }, "pieces; a definition swallows its line end")
  eq(table.concat(shape, "", 1, 4), "/* block */int a; // line\n", "text pieces keep the source")
end)

test("custom marker and words", function()
  local p = pp { marker = "%", define = "def" }
  p:process("%def K 7\n#define J 1\n")
  eq(p.defines, { K = 7 }, "only the configured directive")
end)

test("print_pptokens", function()
  local p = pp()
  local pieces = p.preprocessor:match("x\n#define A 1\n")
  local lines = H.capture(function() p:print_pptokens(pieces) end)
  eq(lines, { "", "1 ............'x\n'", "", "2 define .....'#define A 1'" }, "listing")
end)

H.finish()
