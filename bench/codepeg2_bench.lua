-- Lexer and parser throughput of codepeg2 on a generated calculator source
-- of about 200 KB, and the lexer's time relative to a tokenizer written
-- directly with lpeg for the same tokens. Both tokenizers must give the
-- same records and the tree must hold every generated statement.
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

-- Minimum and median of rounds, each after a full collection.
local function rounds(n, fn)
  local times, result = {}, nil
  for r = 1, n do
    collectgarbage()
    collectgarbage()
    local t0 = os.clock()
    result = fn()
    times[r] = os.clock() - t0
  end
  table.sort(times)
  local median = n % 2 == 1 and times[(n + 1) / 2] or (times[n / 2] + times[n / 2 + 1]) / 2
  return { min = times[1], median = median }, result
end

-- Both tokenizers must give the same records, field for field.
local function same_records(a, b)
  assert(#a == #b, string.format("%d records against %d", #a, #b))
  for i = 1, #a do
    local x, y = a[i], b[i]
    if x.token ~= y.token or x[1] ~= y[1] or x.start_idx ~= y.start_idx or x.end_idx ~= y.end_idx then
      error(string.format("record %d differs: %s %q at %d against %s %q at %d", i,
        tostring(x.token), tostring(x[1]), x.start_idx, tostring(y.token), tostring(y[1]), y.start_idx))
    end
  end
end

-- The tree holds one statement per generated line, each of the kind the
-- line was made as, with the names and numbers of its text.
local function check_tree(tree, source)
  local n = 0
  for line in source:gmatch("[^\n]+") do
    n = n + 1
    local stmt = tree[n]
    assert(stmt, "statement " .. n .. " missing")
    local kind = line:match("^let") and "assignment" or "print_stmt"
    assert(stmt.rule == kind, "statement " .. n .. " is a " .. tostring(stmt.rule))
    local leaves = {}
    local function walk(node)
      if node.token then
        if node.token == "IDENT" or node.token == "NUMBER" then
          leaves[#leaves + 1] = node[1]
        end
      else
        for _, child in ipairs(node) do walk(child) end
      end
    end
    walk(stmt)
    local words = {}
    for word in line:gsub("%-%-.*$", ""):gmatch("[%w_.]+") do
      if word ~= "let" and word ~= "print" then words[#words + 1] = word end
    end
    assert(table.concat(leaves, " ") == table.concat(words, " "), "statement " .. n .. " leaves: "
      .. table.concat(leaves, " ") .. " against " .. table.concat(words, " "))
  end
  assert(#tree == n, #tree .. " statements for " .. n .. " lines")
end

local kb = tonumber(arg and arg[1]) or 200
local source = generate(kb * 1024)
local lexer = Lexer { specification = SPEC }
local parser = Parser { specification = SPEC, root = "program" }
local direct = direct_tokenizer(lpeg)
local direct_list = direct_tokenizer(require "listlpeg")

local lex_time, tokens = rounds(7, function() return lexer:match(source) end)
local lpeg_time, direct_tokens = rounds(7, function() return direct:match(source) end)
same_records(tokens, direct_tokens)
local list_time, list_tokens = rounds(7, function() return direct_list:match(source) end)
same_records(tokens, list_tokens)
local parse_time, tree = rounds(7, function() return parser:match(tokens) end)
check_tree(tree, source)

local load_time = rounds(3, function() parser:load_specification() end)
local calls = 100000
local root_time = rounds(3, function()
  for _ = 1, calls do parser:set_root("program") end
end)

-- A failing parse of the same size with Language, message included: the
-- last statement lacks its ";", so the whole text is read before the error
-- is met; against Language's good parse of the text.
local Language = require "codepeg2.Language"
local language = Language { specification = SPEC, root = "program" }
local bad = source:gsub(";%s*$", "")
assert(not pcall(language.match, language, bad), "the faulty source fails")
local good_time = rounds(5, function() return language:match(source) end)
local bad_time = rounds(5, function() return pcall(language.match, language, bad) end)

print(string.format("source: %d bytes, %d tokens, %d statements; records and tree checked",
  #source, #tokens, #tree))
print(string.format("%-34s %9s %9s", "", "min (s)", "median (s)"))
local function row(name, t)
  print(string.format("%-34s %9.4f %9.4f", name, t.min, t.median))
end
row("lexer", lex_time)
row("tokenizer on lpeg", lpeg_time)
row("same tokenizer on listlpeg", list_time)
row("parser", parse_time)
print(string.format("lexer / lpeg tokenizer (median): %.2f; lexer / listlpeg tokenizer: %.2f",
  lex_time.median / lpeg_time.median, lex_time.median / list_time.median))
print(string.format("parser: %.0f tokens/s (median)", #tokens / parse_time.median))
print(string.format("load_specification: %.6f s; set_root with the current root: %.3f us per call (%.6f of a load)",
  load_time.median, root_time.median / calls * 1e6, root_time.median / calls / load_time.median))
print(string.format("Language: good %.4f s, failing %.4f s (median); failing / good %.2f median, %.2f min "
  .. "(goal at most 1.5)", good_time.median, bad_time.median, bad_time.median / good_time.median,
  bad_time.min / good_time.min))
