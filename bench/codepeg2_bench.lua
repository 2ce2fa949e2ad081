-- Lexer and parser throughput of codepeg2 on a generated calculator source
-- of about 200 KB, and the lexer's time relative to a tokenizer written
-- directly with lpeg for the same tokens.
-- Run: build/bin/zel bench/codepeg2_bench.lua [kilobytes]
local Lexer = require "codepeg2.Lexer"
local Parser = require "codepeg2.Parser"
local lpeg = require "lpeg"

-- The calculator language of the example.
local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
local SPEC = assert(loadfile(here .. "/../examples/codepeg2_calc.lua"))("library").SPEC

local function generate(bytes)
  local parts, size, i = {}, 0, 0
  while size < bytes do
    i = i + 1
    local line
    if i % 5 == 0 then
      line = string.format("print max(v%d, %d.5) * (v%d - %d) / 3; -- step %d\n", i - 1, i, i - 2 > 0 and i - 2 or 1, i % 7, i)
    else
      line = string.format("let v%d = (v%d + %d) * %d - min(%d, v%d);\n", i, i > 1 and i - 1 or 0, i % 13, i % 3 + 1, i, i > 2 and i - 2 or 0)
    end
    parts[#parts + 1] = line
    size = size + #line
  end
  return table.concat(parts)
end

-- The same token records, written directly with a pattern library (lpeg,
-- or listlpeg to tell the machine's share from the toolkit's).
local function direct_tokenizer(lib)
  local P, R, S, C, Ct, Cg, Cc, Cp = lib.P, lib.R, lib.S, lib.C, lib.Ct, lib.Cg, lib.Cc, lib.Cp
  local function tok(patt, name)
    return Ct(Cg(Cp(), "start_idx") * C(patt) * Cg(Cc(name), "token") * Cg(Cp(), "end_idx"))
  end
  local digit = R"09"
  local alpha = R("az", "AZ") + P"_"
  local word_end = -(alpha + digit)
  local keyword = (P"let" + P"print") * word_end
  local token = tok(P"--" * (1 - P"\n")^0, "COMMENT")
    + tok(alpha * (alpha + digit)^0 - keyword, "IDENT")
    + tok(P"let" * word_end, "LET") + tok(P"print" * word_end, "PRINT")
    + tok(P"+", "PLUS") + tok(P"-", "MINUS") + tok(P"*", "TIMES") + tok(P"/", "DIVIDE")
    + tok(P"=", "ASSIGN") + tok(P",", "COMMA") + tok(P";", "SEMICOLON")
    + tok(P"(", "LEFT_PAREN") + tok(P")", "RIGHT_PAREN")
    + tok(digit^1 * (P"." * digit^1)^-1, "NUMBER")
  local fail = P(1) / function(c) error("invalid character '" .. c .. "'", 0) end
  return Ct((token + S"\r\n\f\t " + fail)^0)
end

local function best_of(n, fn)
  local best, result = math.huge, nil
  for _ = 1, n do
    local t0 = os.clock()
    result = fn()
    local dt = os.clock() - t0
    if dt < best then best = dt end
  end
  return best, result
end

local kb = tonumber(arg and arg[1]) or 200
local source = generate(kb * 1024)
local lexer = Lexer { specification = SPEC }
local parser = Parser { specification = SPEC, root = "program" }
local direct = direct_tokenizer(lpeg)
local direct_list = direct_tokenizer(require "listlpeg")

local lex_time, tokens = best_of(5, function() return lexer:match(source) end)
local lpeg_time, direct_tokens = best_of(5, function() return direct:match(source) end)
assert(#direct_tokens == #tokens, "both tokenizers find the same tokens")
local list_time = best_of(5, function() return direct_list:match(source) end)
local parse_time, tree = best_of(5, function() return parser:match(tokens) end)
assert(tree and tree.rule == "program", "the source parses")

local load_time = best_of(3, function() parser:load_specification() end)
local calls = 100000
local root_time = best_of(3, function()
  for _ = 1, calls do parser:set_root("program") end
end)

print(string.format("source: %d bytes, %d tokens, %d statements", #source, #tokens, #tree))
print(string.format("lexer:  %.3f s, %.0f tokens/s", lex_time, #tokens / lex_time))
print(string.format("lpeg tokenizer: %.3f s, %.0f tokens/s", lpeg_time, #tokens / lpeg_time))
print(string.format("lexer / lpeg tokenizer time ratio: %.2f", lex_time / lpeg_time))
print(string.format("same tokenizer on listlpeg: %.3f s (lexer / it: %.2f)", list_time, lex_time / list_time))
print(string.format("parser: %.3f s, %.0f tokens/s", parse_time, #tokens / parse_time))
print(string.format("load_specification: %.6f s; set_root with the current root: %.3f us per call (%.6f of a load)",
  load_time, root_time / calls * 1e6, root_time / calls / load_time))
