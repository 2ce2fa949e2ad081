-- Whole-parse speed of codepeg2's Language on Lua 5.1 source, against a
-- grammar written by hand with lpeg for the same language and the same
-- tree. The source is the repository's own Lua modules, each wrapped in a
-- do block, cut to about the requested number of lines; both parsers must
-- give equal trees (rules, token names, texts and positions).
-- Run: build/bin/zel bench/codepeg2_lua.lua [lines [rounds]]
local Language = require "codepeg2.Language"
local lpeg = require "lpeg"

-- Lua 5.1: 21 keywords, 26 operators and punctuation, names, numbers,
-- strings, comments; 34 rules, 8 operator levels. Punctuation and the
-- keywords that only shape a statement are dropped from the tree.
local SPEC = [=====[
  local digit = R"09"
  local alpha = R("az", "AZ") + P"_"
  local alnum = alpha + digit
  local function kw(word) return P(word) * -alnum end
  local keyword = kw"and" + kw"break" + kw"do" + kw"else" + kw"elseif" + kw"end"
    + kw"false" + kw"for" + kw"function" + kw"if" + kw"in" + kw"local" + kw"nil"
    + kw"not" + kw"or" + kw"repeat" + kw"return" + kw"then" + kw"true" + kw"until"
    + kw"while"

  local long = P"[[" * (1 - P"]]")^0 * P"]]"
    + P"[=[" * (1 - P"]=]")^0 * P"]=]"
    + P"[==[" * (1 - P"]==]")^0 * P"]==]"
    + P"[===[" * (1 - P"]===]")^0 * P"]===]"
  local function quoted(q) return P(q) * (P"\\" * P(1) + (1 - S(q .. "\\\n")))^0 * P(q) end
  local exponent = S"eE" * S"+-"^-1 * digit^1
  local hex = P"0" * S"xX" * R("09", "af", "AF")^1

  Comment(P"--" * (long + (1 - P"\n")^0), "COMMENT")
  NAME = Token(alpha * alnum^0 - keyword, "NAME", MAX_PRIORITY)
  NUMBER = Token(hex + (digit^1 * (P"." * digit^0)^-1 + P"." * digit^1) * exponent^-1, "NUMBER", 3)
  STRING = Token(quoted'"' + quoted"'" + long, "STRING", 3)

  AND = Token(kw"and", "AND", 2)
  BREAK = Token(kw"break", "BREAK", 2)
  DO = Token(kw"do", "DO", 2, true)
  ELSE = Token(kw"else", "ELSE", 2, true)
  ELSEIF = Token(kw"elseif", "ELSEIF", 2, true)
  END = Token(kw"end", "END", 2, true)
  FALSE = Token(kw"false", "FALSE", 2)
  FOR = Token(kw"for", "FOR", 2, true)
  FUNCTION = Token(kw"function", "FUNCTION", 2, true)
  IF = Token(kw"if", "IF", 2, true)
  IN = Token(kw"in", "IN", 2, true)
  LOCAL = Token(kw"local", "LOCAL", 2, true)
  NIL = Token(kw"nil", "NIL", 2)
  NOT = Token(kw"not", "NOT", 2)
  OR = Token(kw"or", "OR", 2)
  REPEAT = Token(kw"repeat", "REPEAT", 2, true)
  RETURN = Token(kw"return", "RETURN", 2, true)
  THEN = Token(kw"then", "THEN", 2, true)
  TRUE = Token(kw"true", "TRUE", 2)
  UNTIL = Token(kw"until", "UNTIL", 2, true)
  WHILE = Token(kw"while", "WHILE", 2, true)

  ELLIPSIS = Token(P"...", "ELLIPSIS", 3)
  CONCAT = Token(P"..", "CONCAT", 2)
  DOT = Token(P".", "DOT", 1, true)
  EQ = Token(P"==", "EQ", 2)
  NE = Token(P"~=", "NE", 2)
  LE = Token(P"<=", "LE", 2)
  GE = Token(P">=", "GE", 2)
  LT = Token(P"<", "LT", 1)
  GT = Token(P">", "GT", 1)
  ASSIGN = Token(P"=", "ASSIGN", 1, true)
  PLUS = Token(P"+", "PLUS", 1)
  MINUS = Token(P"-", "MINUS", 1)
  TIMES = Token(P"*", "TIMES", 1)
  DIVIDE = Token(P"/", "DIVIDE", 1)
  MOD = Token(P"%", "MOD", 1)
  POW = Token(P"^", "POW", 1)
  LEN = Token(P"#", "LEN", 1)
  LEFT_PAREN = Token(P"(", "LEFT_PAREN", 1, true)
  RIGHT_PAREN = Token(P")", "RIGHT_PAREN", 1, true)
  LEFT_BRACE = Token(P"{", "LEFT_BRACE", 1, true)
  RIGHT_BRACE = Token(P"}", "RIGHT_BRACE", 1, true)
  LEFT_BRACKET = Token(P"[", "LEFT_BRACKET", 1, true)
  RIGHT_BRACKET = Token(P"]", "RIGHT_BRACKET", 1, true)
  SEMICOLON = Token(P";", "SEMICOLON", 1, true)
  COLON = Token(P":", "COLON", 1)
  COMMA = Token(P",", "COMMA", 1, true)

  Rule(V"block", "chunk")
  Rule((V"stat" * SEMICOLON^-1)^0 * (V"laststat" * SEMICOLON^-1)^-1, "block")
  Rule(RETURN * V"explist"^-1 + BREAK, "laststat")
  Rule(V"assignment" + V"callstat" + V"do_stat" + V"while_stat" + V"repeat_stat"
    + V"if_stat" + V"numfor" + V"genfor" + V"funcstat" + V"localfunc" + V"localstat", "stat", true)
  Rule(V"varlist" * ASSIGN * V"explist", "assignment")
  Rule(V"suffixedexp" * (COMMA * V"suffixedexp")^0, "varlist")
  Rule(V"suffixedexp", "callstat")
  Rule(DO * V"block" * END, "do_stat")
  Rule(WHILE * V"exp" * DO * V"block" * END, "while_stat")
  Rule(REPEAT * V"block" * UNTIL * V"exp", "repeat_stat")
  Rule(IF * V"exp" * THEN * V"block" * V"elseif_part"^0 * V"else_part"^-1 * END, "if_stat")
  Rule(ELSEIF * V"exp" * THEN * V"block", "elseif_part")
  Rule(ELSE * V"block", "else_part")
  Rule(FOR * NAME * ASSIGN * V"exp" * COMMA * V"exp" * (COMMA * V"exp")^-1 * DO * V"block" * END, "numfor")
  Rule(FOR * V"namelist" * IN * V"explist" * DO * V"block" * END, "genfor")
  Rule(FUNCTION * V"funcname" * V"funcbody", "funcstat")
  Rule(NAME * (DOT * NAME)^0 * (COLON * NAME)^-1, "funcname")
  Rule(LOCAL * FUNCTION * NAME * V"funcbody", "localfunc")
  Rule(LOCAL * V"namelist" * (ASSIGN * V"explist")^-1, "localstat")
  Rule(NAME * (COMMA * NAME)^0, "namelist")
  Rule(V"exp" * (COMMA * V"exp")^0, "explist")
  Rule(LEFT_PAREN * V"parlist"^-1 * RIGHT_PAREN * V"block" * END, "funcbody")
  Rule(V"namelist" * (COMMA * ELLIPSIS)^-1 + ELLIPSIS, "parlist")

  Rule(V"and_exp" * (OR * V"and_exp")^0, "exp", true)
  Rule(V"cmp_exp" * (AND * V"cmp_exp")^0, "and_exp", true)
  Rule(V"concat_exp" * ((LT + GT + LE + GE + NE + EQ) * V"concat_exp")^0, "cmp_exp", true)
  Rule(V"add_exp" * (CONCAT * V"concat_exp")^-1, "concat_exp", true)
  Rule(V"mul_exp" * ((PLUS + MINUS) * V"mul_exp")^0, "add_exp", true)
  Rule(V"unary_exp" * ((TIMES + DIVIDE + MOD) * V"unary_exp")^0, "mul_exp", true)
  Rule((NOT + LEN + MINUS) * V"unary_exp" + V"pow_exp", "unary_exp", true)
  Rule(V"simple_exp" * (POW * V"unary_exp")^-1, "pow_exp", true)
  Rule(NIL + FALSE + TRUE + NUMBER + STRING + ELLIPSIS + V"function_exp" + V"table"
    + V"suffixedexp", "simple_exp", true)
  Rule(FUNCTION * V"funcbody", "function_exp")
  Rule(V"primaryexp" * (V"field_suffix" + V"index_suffix" + V"method_suffix"
    + V"call_suffix")^0, "suffixedexp", true)
  Rule(NAME + LEFT_PAREN * V"exp" * RIGHT_PAREN, "primaryexp", true)
  Rule(DOT * NAME, "field_suffix")
  Rule(LEFT_BRACKET * V"exp" * RIGHT_BRACKET, "index_suffix")
  Rule(COLON * NAME * V"args", "method_suffix")
  Rule(V"args", "call_suffix")
  Rule(LEFT_PAREN * V"explist"^-1 * RIGHT_PAREN + V"table" + STRING, "args")
  Rule(LEFT_BRACE * (V"field" * ((COMMA + SEMICOLON) * V"field")^0 * (COMMA + SEMICOLON)^-1)^-1
    * RIGHT_BRACE, "table")
  Rule(LEFT_BRACKET * V"exp" * RIGHT_BRACKET * ASSIGN * V"exp" + NAME * ASSIGN * V"exp" + V"exp", "field")
]=====]

-- The same grammar by hand: each token skips the space and comments after
-- it and yields its text (with records, the lexer's record), or nothing
-- when it is dropped; each rule yields a node, or its only value when it
-- collapses.
local function handwritten(records)
  local P, R, S, V, C, Ct, Cg, Cc, Cp = lpeg.P, lpeg.R, lpeg.S, lpeg.V, lpeg.C, lpeg.Ct,
    lpeg.Cg, lpeg.Cc, lpeg.Cp
  local digit = R"09"
  local alpha = R("az", "AZ") + P"_"
  local alnum = alpha + digit
  local long = P"[[" * (1 - P"]]")^0 * P"]]"
    + P"[=[" * (1 - P"]=]")^0 * P"]=]"
    + P"[==[" * (1 - P"]==]")^0 * P"]==]"
    + P"[===[" * (1 - P"]===]")^0 * P"]===]"
  local comment = P"--" * (long + (1 - P"\n")^0)
  local sp = (S" \t\r\n\f" + comment)^0

  local function token(patt, name, dropped)
    if dropped then
      return patt * sp
    elseif not records then
      return C(patt) * sp
    end
    return Ct(Cg(Cp(), "start_idx") * C(patt) * Cg(Cc(name), "token") * Cg(Cp(), "end_idx")) * sp
  end
  local words = {}
  local keyword = P(false)
  local function kw(word, dropped)
    local p = P(word) * -alnum
    keyword = keyword + p
    words[word] = token(p, string.upper(word), dropped)
    return words[word]
  end
  local AND, BREAK, DO, ELSE = kw"and", kw"break", kw("do", true), kw("else", true)
  local ELSEIF, END, FALSE, FOR = kw("elseif", true), kw("end", true), kw"false", kw("for", true)
  local FUNCTION, IF, IN, LOCAL = kw("function", true), kw("if", true), kw("in", true), kw("local", true)
  local NIL, NOT, OR, REPEAT = kw"nil", kw"not", kw"or", kw("repeat", true)
  local RETURN, THEN, TRUE = kw("return", true), kw("then", true), kw"true"
  local UNTIL, WHILE = kw("until", true), kw("while", true)

  local function quoted(q) return P(q) * (P"\\" * P(1) + (1 - S(q .. "\\\n")))^0 * P(q) end
  local exponent = S"eE" * S"+-"^-1 * digit^1
  local hex = P"0" * S"xX" * R("09", "af", "AF")^1
  local NAME = token(alpha * alnum^0 - keyword, "NAME")
  local NUMBER = token(hex + (digit^1 * (P"." * digit^0)^-1 + P"." * digit^1) * exponent^-1, "NUMBER")
  local STRING = token(quoted'"' + quoted"'" + long, "STRING")
  -- an operator never stands where a longer one starts, as the lexer's
  -- priorities ensure
  local ELLIPSIS = token(P"...", "ELLIPSIS")
  local CONCAT = token(P".." * -P".", "CONCAT")
  local DOT = token(P"." * -P".", "DOT", true)
  local EQ, NE = token(P"==", "EQ"), token(P"~=", "NE")
  local LE, GE = token(P"<=", "LE"), token(P">=", "GE")
  local LT, GT = token(P"<" * -P"=", "LT"), token(P">" * -P"=", "GT")
  local ASSIGN = token(P"=" * -P"=", "ASSIGN", true)
  local PLUS, MINUS, TIMES = token(P"+", "PLUS"), token(P"-", "MINUS"), token(P"*", "TIMES")
  local DIVIDE, MOD, POW, LEN = token(P"/", "DIVIDE"), token(P"%", "MOD"), token(P"^", "POW"), token(P"#", "LEN")
  local LEFT_PAREN, RIGHT_PAREN = token(P"(", "LEFT_PAREN", true), token(P")", "RIGHT_PAREN", true)
  local LEFT_BRACE, RIGHT_BRACE = token(P"{", "LEFT_BRACE", true), token(P"}", "RIGHT_BRACE", true)
  local LEFT_BRACKET = token(P"[" * -S"[=", "LEFT_BRACKET", true)
  local RIGHT_BRACKET = token(P"]", "RIGHT_BRACKET", true)
  local SEMICOLON, COLON, COMMA = token(P";", "SEMICOLON", true), token(P":", "COLON"), token(P",", "COMMA", true)

  local function node(name, collapsable)
    return function(t)
      if collapsable and #t == 1 and t[2] == nil then
        return t[1]
      end
      t.rule = name
      return t
    end
  end
  local g = { "chunk" }
  local function rule(name, patt, collapsable)
    g[name] = Ct(patt) / node(name, collapsable)
  end
  rule("chunk", sp * V"block" * -P(1))
  rule("block", (V"stat" * SEMICOLON^-1)^0 * (V"laststat" * SEMICOLON^-1)^-1)
  rule("laststat", RETURN * V"explist"^-1 + BREAK)
  rule("stat", V"assignment" + V"callstat" + V"do_stat" + V"while_stat" + V"repeat_stat"
    + V"if_stat" + V"numfor" + V"genfor" + V"funcstat" + V"localfunc" + V"localstat", true)
  rule("assignment", V"varlist" * ASSIGN * V"explist")
  rule("varlist", V"suffixedexp" * (COMMA * V"suffixedexp")^0)
  rule("callstat", V"suffixedexp")
  rule("do_stat", DO * V"block" * END)
  rule("while_stat", WHILE * V"exp" * DO * V"block" * END)
  rule("repeat_stat", REPEAT * V"block" * UNTIL * V"exp")
  rule("if_stat", IF * V"exp" * THEN * V"block" * V"elseif_part"^0 * V"else_part"^-1 * END)
  rule("elseif_part", ELSEIF * V"exp" * THEN * V"block")
  rule("else_part", ELSE * V"block")
  rule("numfor", FOR * NAME * ASSIGN * V"exp" * COMMA * V"exp" * (COMMA * V"exp")^-1 * DO * V"block" * END)
  rule("genfor", FOR * V"namelist" * IN * V"explist" * DO * V"block" * END)
  rule("funcstat", FUNCTION * V"funcname" * V"funcbody")
  rule("funcname", NAME * (DOT * NAME)^0 * (COLON * NAME)^-1)
  rule("localfunc", LOCAL * FUNCTION * NAME * V"funcbody")
  rule("localstat", LOCAL * V"namelist" * (ASSIGN * V"explist")^-1)
  rule("namelist", NAME * (COMMA * NAME)^0)
  rule("explist", V"exp" * (COMMA * V"exp")^0)
  rule("funcbody", LEFT_PAREN * V"parlist"^-1 * RIGHT_PAREN * V"block" * END)
  rule("parlist", V"namelist" * (COMMA * ELLIPSIS)^-1 + ELLIPSIS)
  rule("exp", V"and_exp" * (OR * V"and_exp")^0, true)
  rule("and_exp", V"cmp_exp" * (AND * V"cmp_exp")^0, true)
  rule("cmp_exp", V"concat_exp" * ((LT + GT + LE + GE + NE + EQ) * V"concat_exp")^0, true)
  rule("concat_exp", V"add_exp" * (CONCAT * V"concat_exp")^-1, true)
  rule("add_exp", V"mul_exp" * ((PLUS + MINUS) * V"mul_exp")^0, true)
  rule("mul_exp", V"unary_exp" * ((TIMES + DIVIDE + MOD) * V"unary_exp")^0, true)
  rule("unary_exp", (NOT + LEN + MINUS) * V"unary_exp" + V"pow_exp", true)
  rule("pow_exp", V"simple_exp" * (POW * V"unary_exp")^-1, true)
  rule("simple_exp", NIL + FALSE + TRUE + NUMBER + STRING + ELLIPSIS + V"function_exp" + V"table"
    + V"suffixedexp", true)
  rule("function_exp", FUNCTION * V"funcbody")
  rule("suffixedexp", V"primaryexp" * (V"field_suffix" + V"index_suffix" + V"method_suffix"
    + V"call_suffix")^0, true)
  rule("primaryexp", NAME + LEFT_PAREN * V"exp" * RIGHT_PAREN, true)
  rule("field_suffix", DOT * NAME)
  rule("index_suffix", LEFT_BRACKET * V"exp" * RIGHT_BRACKET)
  rule("method_suffix", COLON * NAME * V"args")
  rule("call_suffix", V"args")
  rule("args", LEFT_PAREN * V"explist"^-1 * RIGHT_PAREN + V"table" + STRING)
  rule("table", LEFT_BRACE * (V"field" * ((COMMA + SEMICOLON) * V"field")^0 * (COMMA + SEMICOLON)^-1)^-1
    * RIGHT_BRACE)
  rule("field", LEFT_BRACKET * V"exp" * RIGHT_BRACKET * ASSIGN * V"exp" + NAME * ASSIGN * V"exp" + V"exp")
  return P(g)
end

-- Loaded with the argument "library", the file gives the specification
-- and the hand-written parser without running the benchmark.
if ... == "library" then
  return { SPEC = SPEC, handwritten = handwritten }
end

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
local MODULES = {
  "codepeg2/Parser", "codepeg2/Language", "codepeg2/Lexer", "codepeg2/ast", "codepeg2/Rulestack",
  "codepeg2/Errors", "codepeg2/Preprocessor", "codepeg2/Tokenlist", "codepeg2/Stack",
  "DSL/init", "DSL/Parser", "DSL/patterns", "DSL/utilities", "DSL/Nodes", "DSL/template",
  "DSL/walker/AST", "DSL/walker/Code", "DSL/walker/Format", "Lust/init", "Lust/handlers",
  "lust2", "zel/util",
}

-- Whole modules, each in a do block, until the source has at least the
-- requested number of lines; round after round if the modules run out.
local function source_of(lines)
  local parts, count = {}, 0
  while count < lines do
    for _, name in ipairs(MODULES) do
      local f = io.open(here .. "/../scripts/" .. name .. ".lua", "rb")
      if f then
        local text = f:read("*a")
        f:close()
        parts[#parts + 1] = "do\n" .. text .. "\nend\n"
        local _, n = string.gsub(text, "\n", "")
        count = count + n + 2
        if count >= lines then break end
      end
    end
    assert(#parts > 0, "no module source found under " .. here .. "/../scripts")
  end
  return table.concat(parts), count
end

-- The trees agree node for node: the same rules with the same number of
-- children, and at each leaf the same text; with records, also the same
-- token names and positions.
local function same_tree(a, b, path)
  path = path or "tree"
  if type(b) == "string" then
    return type(a) == "table" and a.token ~= nil and a[1] == b, path
  end
  if type(a) ~= "table" or type(b) ~= "table" then
    return a == b, path
  end
  if a.rule ~= b.rule or a.token ~= b.token or #a ~= #b then
    return false, path
  end
  if a.token and (a[1] ~= b[1] or a.start_idx ~= b.start_idx or a.end_idx ~= b.end_idx) then
    return false, path
  end
  if a.rule then
    for i = 1, #a do
      local same, where = same_tree(a[i], b[i], path .. "/" .. a.rule .. "[" .. i .. "]")
      if not same then return false, where end
    end
  end
  return true
end

local function count_nodes(t)
  if type(t) ~= "table" or not t.rule then return 1 end
  local n = 1
  for i = 1, #t do n = n + count_nodes(t[i]) end
  return n
end

local function timed(fn)
  collectgarbage()
  collectgarbage()
  local t0 = os.clock()
  local result = fn()
  return os.clock() - t0, result
end

local function median(times)
  local sorted = { unpack(times) }
  table.sort(sorted)
  local n = #sorted
  if n % 2 == 1 then
    return sorted[1], sorted[(n + 1) / 2]
  end
  return sorted[1], (sorted[n / 2] + sorted[n / 2 + 1]) / 2
end

local GOAL = 4
local lines = tonumber(arg and arg[1]) or 3000
local rounds = tonumber(arg and arg[2]) or 7
local source, nlines = source_of(lines)
assert(loadstring(source), "the source is Lua")

local lua = Language { specification = SPEC, root = "chunk" }
local runs = {
  { name = "codepeg2 Language:match", fn = function() return lua:match(source) end },
  { name = "  its lexer alone", fn = function() return lua.lexer:match(source) end },
  { name = "lpeg, leaves are texts", patt = handwritten(false) },
  { name = "lpeg, leaves are records", patt = handwritten(true) },
}
for _, run in ipairs(runs) do
  run.times = {}
  if run.patt then
    run.fn = function() return lpeg.match(run.patt, source) end
  end
end

-- Rounds interleave the runs, so that a slower stretch of the machine
-- falls on all of them.
local results = {}
for r = 1, rounds do
  for i, run in ipairs(runs) do
    run.times[r], results[i] = timed(run.fn)
  end
  for i = 3, 4 do
    local same, where = same_tree(results[1], results[i])
    assert(same, runs[i].name .. ": the trees differ at " .. tostring(where))
  end
end

print(string.format("source: %d lines, %d bytes, %d tokens, %d tree nodes; %d rounds, trees agree",
  nlines, #source, #results[2], count_nodes(results[1]), rounds))
print(string.format("%-30s %10s %10s", "", "min (s)", "median (s)"))
for _, run in ipairs(runs) do
  run.min, run.median = median(run.times)
  print(string.format("%-30s %10.4f %10.4f", run.name, run.min, run.median))
end
local whole, lexer, lean, full = runs[1], runs[2], runs[3], runs[4]
print(string.format("Language / lpeg with text leaves (median): %.2f  (goal: at most %.1f, %s)",
  whole.median / lean.median, GOAL, whole.median / lean.median <= GOAL and "met" or "NOT met"))
print(string.format("Language / lpeg with record leaves (median): %.2f", whole.median / full.median))
print(string.format("lexer / lpeg with text leaves: %.2f; Language without its lexer: %.0f k tokens/s",
  lexer.median / lean.median, #results[2] / math.max(whole.median - lexer.median, 1e-9) / 1000))
