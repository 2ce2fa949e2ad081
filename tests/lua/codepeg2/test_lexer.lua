local H = require "tests.lua.codepeg2.helpers"
local Lexer = require "codepeg2.Lexer"

local eq, ok, raises, test, summary = H.eq, H.ok, H.raises, H.test, H.summary

local ARITH = [[
NUMBER = Token(R"09"^1, "NUMBER")
IDENT = Token(R("az", "AZ") * R("az", "AZ", "09")^0, "IDENT")
PLUS = Token(P"+", "PLUS")
LTE = Token(P"<=", "LTE", 2)
LT = Token(P"<", "LT", 1)
Comment(P"--" * (1 - P"\n")^0, "LINE")
]]

test("search mode: texts to token lists", function()
  local lexer = Lexer { specification = ARITH }
  local cases = {
    { "", {} },
    { " \t\r\n\f ", {} },
    { "12", { "NUMBER:12" } },
    { "a1+22", { "IDENT:a1", "PLUS:+", "NUMBER:22" } },
    { "x <= 3", { "IDENT:x", "LTE:<=", "NUMBER:3" } },
    { "x<y", { "IDENT:x", "LT:<", "IDENT:y" } },
    { "1 -- a + b\n2", { "NUMBER:1", "COMMENT:-- a + b", "NUMBER:2" } },
    { "--only", { "COMMENT:--only" } },
  }
  for _, case in ipairs(cases) do
    eq(summary(lexer:match(case[1])), case[2], "lexing " .. string.format("%q", case[1]))
  end
end)

test("token record fields", function()
  local lexer = Lexer { specification = ARITH }
  local tokens = lexer:match("ab\ncd")
  eq(tokens, {
    { start_idx = 1, "ab", token = "IDENT", end_idx = 3 },
    { start_idx = 4, "cd", token = "IDENT", end_idx = 6 },
  }, "records")
  ok(lexer.line_numbers == false, "line_numbers defaults to false")
end)

test("captures inside a token pattern follow the text", function()
  local lexer = Lexer { specification = [[
    Token(C(R"az"^1) * P"=" * C(R"09"^1), "ASSIGN")
  ]] }
  local tok = lexer:match("abc=42")[1]
  eq({ tok[1], tok[2], tok[3] }, { "abc=42", "abc", "42" }, "captures")
  eq(tok.end_idx, 7, "end_idx")
end)

test("priorities decide between overlapping tokens", function()
  local function lex(lte, lt, text)
    local spec = string.format([[
      Token(P"<=", "LTE", %d)
      Token(P"<", "LT", %d)
      Token(P"=", "EQ")
    ]], lte, lt)
    return summary(Lexer { specification = spec }:match(text))
  end
  eq(lex(2, 1, "<="), { "LTE:<=" }, "higher LTE")
  eq(lex(1, 2, "<="), { "LT:<", "EQ:=" }, "higher LT")

  local swapped = Lexer { specification = [[
    Token(P"<=", "LTE", 1)
    Token(P"<", "LT", 2)
  ]] }
  local msg = raises(function() swapped:match("<=") end, "invalid character '='")
  eq(msg, "invalid character '='", "message has no position prefix")
  eq(swapped.erridx, 3, "erridx after the character")
  eq(swapped.errmsg, "invalid character '='", "errmsg")
end)

test("MAX_PRIORITY tokens are tried first, keywords must be excluded by the token itself", function()
  local naive = Lexer { specification = [[
    Token(R"az"^1, "IDENT", MAX_PRIORITY)
    Token(P"if", "IF", 5)
  ]] }
  eq(summary(naive:match("if x")), { "IDENT:if", "IDENT:x" }, "identifier wins")
  local careful = Lexer { specification = [[
    local kw = P"if" * -R"az"
    Token(kw, "IF", 5)
    Token(R"az"^1 - kw, "IDENT", MAX_PRIORITY)
  ]] }
  eq(summary(careful:match("if iffy")), { "IF:if", "IDENT:iffy" }, "keyword excluded")
end)

test("equal priorities and several comments are tried in name order", function()
  -- Both tokens match "ab"; AA sorts first whatever the registration order.
  for _, spec in ipairs {
    [[ Token(P"ab", "BB"); Token(P"a", "AA"); Token(P"b", "CC") ]],
    [[ Token(P"a", "AA"); Token(P"ab", "BB"); Token(P"b", "CC") ]],
  } do
    eq(summary(Lexer { specification = spec }:match("ab")), { "AA:a", "CC:b" }, "name order")
  end
  local lexer = Lexer { specification = [[
    Token(P"/", "SLASH")
    Comment(P"//" * (1 - P"\n")^0, "B_LINE")
    Comment(P"/" * R"az"^1, "A_WORD")
  ]] }
  local tokens = lexer:match("/abc // x")
  eq(summary(tokens), { "COMMENT:/abc", "COMMENT:// x" }, "comments before tokens")
end)

test("a comment wins over every token at its position", function()
  local lexer = Lexer { specification = [[
    Token(P"#" * R"az"^1, "TAG", MAX_PRIORITY)
    Comment(P"#" * (1 - P"\n")^0, "HASH")
  ]] }
  local tokens = lexer:match("#tag rest")
  eq(#tokens, 1, "one record")
  eq(tokens[1].token, "COMMENT", "comment record")
  eq(tokens[1][1], "#tag rest", "comment text")
end)

test("a later Token of the same name replaces the earlier one", function()
  local lexer = Lexer { specification = [[
    Token(P"a", "X", 1)
    Token(P"b", "X", 1)
  ]] }
  eq(summary(lexer:match("b")), { "X:b" }, "second definition")
  raises(function() lexer:match("a") end, "invalid character 'a'")
end)

test("Ignore and LexErr", function()
  local lexer = Lexer { specification = [[
    Token(R"az"^1 * Ignore(P";"), "STMT")
    Token(P";", "SEMI")
    Token(LexErr(P'"' * (1 - P'"')^0 * -1, "unterminated string"), "STRING")
  ]] }
  local tokens = lexer:match("ab;")
  eq(summary(tokens), { "STMT:ab", "SEMI:;" }, "lookahead consumed nothing")
  eq(#tokens[1], 1, "Ignore produced no captures")
  local msg = raises(function() lexer:match('ab; "open') end, "unterminated string")
  eq(msg, "unterminated string", "no position prefix")
  eq(lexer.erridx, 10, "erridx after the match")
  eq(lexer.errmsg, "unterminated string", "errmsg")
  eq(summary(lexer:match("cd;")), { "STMT:cd", "SEMI:;" }, "usable after an error")
end)

-- Runs a specification with print redirected and returns what it printed
-- as raw values: the environment is otherwise unreachable from outside.
local function spec_report(make, spec)
  local got
  local saved = print
  print = function(v) got = v end
  local ok, err = pcall(make, spec)
  print = saved
  assert(ok, err)
  return got
end
H.spec_report = spec_report

test("the specification environment", function()
  local report = spec_report(function(spec) return Lexer { specification = spec } end, [[
    Token(P"x", "X")
    leaked = true
    print({
      absent = { string = string, require = require, os = os, io = io, _G = _G,
                 setmetatable = setmetatable, loadstring = loadstring, Cp = Cp, L = L, Cs = Cs,
                 Cf = Cf, select = select, unpack = unpack, error = error },
      present = { P = type(P), R = type(R), S = type(S), V = type(V), C = type(C), Cmt = type(Cmt),
                  Ct = type(Ct), Cg = type(Cg), Cc = type(Cc), Cb = type(Cb), ipairs = type(ipairs),
                  pairs = type(pairs), tostring = type(tostring), type = type(type),
                  Token = type(Token), Rule = type(Rule), Comment = type(Comment),
                  Ignore = type(Ignore), LexErr = type(LexErr) },
      MAX_PRIORITY = MAX_PRIORITY,
      passthrough = { ErrCtx("a", "c"), ParseErr("b", "c"), ParseErrInvalid("c", "c"),
                      ParseErrDirect("d", "c") },
      own = leaked,
    })
  ]])
  eq(report.absent, {}, "names outside the environment")
  for name, kind in pairs(report.present) do
    eq(kind, "function", name)
  end
  eq(report.MAX_PRIORITY, 10000000, "MAX_PRIORITY")
  eq(report.passthrough, { "a", "b", "c", "d" }, "parser-only functions return their pattern")
  eq(report.own, true, "own assignments are visible to the specification")
  ok(rawget(_G, "leaked") == nil, "specification globals do not leak")
end)

test("Rule records a pattern for grammar mode and returns it unchanged", function()
  local report = spec_report(function(spec) return Lexer { specification = spec } end, [[
    local p = P"x"
    Token(p, "X")
    print(Rule(p, "r") == p)
  ]])
  eq(report, true, "Rule result")
end)

test("set defines a global for the statements after it, as for the parser", function()
  local spec = [[
    set("WORD", Token(R"az"^1, "WORD"))
    set("SEP", Token(P",", "SEP", 1, true))
    Rule(WORD * (SEP * WORD)^0, "list")
  ]]
  eq(summary(Lexer { specification = spec }:match("ab, c")), { "WORD:ab", "SEP:,", "WORD:c" }, "search mode")
  eq(summary(Lexer { specification = spec, root = "list" }:match("ab,c")), { "WORD:ab", "SEP:,", "WORD:c" },
    "grammar mode")
  local Language = require "codepeg2.Language"
  local tree = Language { specification = spec, root = "list" }:match("ab, c")
  eq({ tree.rule, tree[1][1], tree[2][1], #tree }, { "list", "ab", "c", 2 }, "and so with Language")
  ok(rawget(_G, "WORD") == nil, "no global of the script")
end)

test("grammar mode", function()
  local spec = [[
    local ws = S" \t\n"^0
    NAME = Token(R"az"^1, "NAME")
    NUM = Token(R"09"^1, "NUM")
    Comment(P"#" * (1 - P"\n")^0, "HASH")
    Rule(ws * (V"item" * ws)^1, "list")
    Rule(V"NAME" + V"NUM" + V"note", "item")
    Rule(Comment(P"%" * R"az"^0, "PCT"), "note")
  ]]
  local lexer = Lexer { specification = spec, root = "list" }
  eq(summary(lexer:match(" ab 12 %x cd")), { "NAME:ab", "NUM:12", "COMMENT:%x", "NAME:cd" }, "rules")
  eq(summary(lexer:match("ab 12 ?? cd")), { "NAME:ab", "NUM:12" }, "prefix only")
  eq(lexer:match("?? ab"), nil, "root fails")
  -- The registered comment takes part only where a rule uses it.
  eq(summary(lexer:match("ab #x")), { "NAME:ab" }, "unused comment")
  lexer.root = "item"
  lexer:load_specification()
  eq(summary(lexer:match("12 ab")), { "NUM:12" }, "after changing root")
  lexer.root = nil
  lexer:load_specification()
  eq(summary(lexer:match("12 ab #c")), { "NUM:12", "NAME:ab", "COMMENT:#c" }, "back to search mode")
end)

test("line numbers", function()
  local spec = [[ Token(R"az"^1, "W") ]]
  local lexer = Lexer { specification = spec, line_numbers = true }
  local function lines(text)
    local out = {}
    for i, tok in ipairs(lexer:match(text)) do
      out[i] = { tok[1], tok.line_number, tok.start_col }
    end
    return out
  end
  local cases = {
    { "ab\ncd", { { "ab", 1, 1 }, { "cd", 2, 1 } } },
    { "ab cd\n  ef", { { "ab", 1, 1 }, { "cd", 1, 4 }, { "ef", 2, 3 } } },
    { "ab\r\ncd", { { "ab", 1, 1 }, { "cd", 2, 1 } } },
    { "ab\r\n\r\ncd\r\n", { { "ab", 1, 1 }, { "cd", 3, 1 } } },
    { "ab\rcd", { { "ab", 1, 1 }, { "cd", 1, 4 } } },
    { "\n\n\nx", { { "x", 4, 1 } } },
  }
  for _, case in ipairs(cases) do
    eq(lines(case[1]), case[2], "lines of " .. string.format("%q", case[1]))
  end
  local plain = Lexer { specification = spec }
  ok(plain:match("ab")[1].line_number == nil, "no numbers without line_numbers")
  local tokens = plain:match("ab\ncd")
  plain:add_line_numbers_to_tokens(tokens, "ab\ncd")
  eq({ tokens[2].line_number, tokens[2].start_col }, { 2, 1 }, "explicit numbering")
end)

test("errors a specification can cause", function()
  raises(function() Lexer { specification = "Token(P'x', 'X'" } end,
    "specification:1: ')' expected near '<eof>'", "syntax error")
  raises(function() Lexer { specification = "Token(P'x', 'X') undefined_function()" } end, "undefined_function", "runtime error")
  raises(function() Lexer {} end, "specification", "missing specification")
  raises(function() Lexer { specification = "local x = 1" } end, nil, "no tokens")
  raises(function() Lexer { specification = "Token(P'x'^0, 'X')" } end, "loop body may accept empty string",
    "empty-matching token")
  raises(function() Lexer { specification = "Comment(P'', 'C') Token(P'x', 'X')" } end,
    "loop body may accept empty string", "empty-matching comment")
  raises(function() Lexer { specification = "Token(P'x', 'X')", root = "nope" } end,
    "initial rule not defined in given grammar", "unknown root")
end)

H.finish()
