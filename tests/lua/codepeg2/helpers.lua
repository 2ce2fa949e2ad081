-- The shared harness plus what only the grammar toolkit tests need.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })

H.test = T.case

-- Calls fn with print redirected; returns the printed lines.
function H.capture(fn)
  local lines = {}
  local saved = print
  print = function(...)
    local parts = {}
    for i = 1, select("#", ...) do
      parts[i] = tostring((select(i, ...)))
    end
    lines[#lines + 1] = table.concat(parts, "\t")
  end
  local ok, err = pcall(fn)
  print = saved
  if not ok then
    error(err, 0)
  end
  return lines
end

-- Token names and texts of a token list, for compact comparisons.
function H.summary(tokens)
  local out = {}
  for i, tok in ipairs(tokens) do
    out[i] = tok.token .. ":" .. tok[1]
  end
  return out
end

-- A calculator with bracketed lists, statements ended by ";": the language
-- that the Language and diagnosis tests parse.
H.BRACKETS = [[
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

return H
