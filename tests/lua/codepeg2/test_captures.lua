-- What the captures and match-time functions of a specification's own
-- patterns are given: the token records, whichever way the parser matches
-- them, and the same as in a tracking parser.
local H = require "tests.lua.codepeg2.helpers"
local listlpeg = require "listlpeg"
local Parser = require "codepeg2.Parser"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

local function rec(name, text)
  return { text, token = name }
end

-- A one-letter token name, a comment, a collapsable token and an item that
-- is no record (a one-character string, which character patterns take).
local TOKENS = {
  rec("A", "a"), rec("COMMENT", "--"), rec("BB", "b"), rec("K", "k"), "x", rec("A", "a2"),
}

local HEAD = [[
  Token(nil, "A")
  Token(nil, "BB")
  Token(nil, "K", 0, true)
  local function pack(...) return { ... } end
  local function pack_at(s, i, ...) return i, { ... } end
  local function next_item(s, i) return i + 1, s[i + 1] end
]]

-- Values as text: a record of TOKENS is "#index", the token list "LIST".
local function label(v)
  if type(v) == "string" then
    return string.format("%q", v)
  elseif type(v) ~= "table" then
    return tostring(v)
  elseif v == TOKENS then
    return "LIST"
  end
  for i, t in ipairs(TOKENS) do
    if v == t then
      return "#" .. i
    end
  end
  local parts, keys = {}, {}
  for i = 1, #v do
    parts[i] = label(v[i])
  end
  for k in pairs(v) do
    if type(k) ~= "number" then
      keys[#keys + 1] = k
    end
  end
  table.sort(keys)
  for _, k in ipairs(keys) do
    parts[#parts + 1] = k .. "=" .. label(v[k])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end

local function parse(body, debug, more)
  local parser = Parser { specification = HEAD .. "Rule(" .. body .. ', "top")\n' .. (more or ""),
    root = "top", DEBUG = debug }
  local done, tree = pcall(parser.match, parser, TOKENS)
  if not done then
    return "error: " .. string.gsub(tostring(tree), "^.-:%d+: ", "")
  end
  return label(tree)
end

-- Each body takes the whole list; the tree's rule field is left out of
-- the wanted text.
local FORMS = {
  { "C of one record is the record, of several a list of them",
    'C(V"A") * V"BB" * C(V"K") * C(P(2))',
    '{#1,#1,#3,#4,{"x",#6}}' },
  { "C of a span with a comment and a dropped token",
    'V"A" * C(V"BB" * V"K") * P(2)',
    '{#1,{#2,#3,#4},#3}' },
  { "Ct of C, C of C, C of nothing",
    'Ct(C(V"A")) * C(C(P(3)) * C(P(0))) * P(2)',
    '{{#1,#1},{#2,#3,#4},{#2,#3,#4},{}}' },
  { "groups without values hold the records; Cb gives them back",
    'Ct(Cg(P(1), "k")) * Cg(P(2)) * Cg(V"K", "g") * Cb("g") * P(2)',
    '{{k=#1},{#2,#3},#4,g=#4}' },
  { "a function capture of a pattern without values",
    '(P(1) / pack) * (P(2) / pack) * (V"K" / pack) * (P(2) / pack)',
    '{{#1},{{#2,#3}},{#4},{{"x",#6}}}' },
  { "functions as operands get the token list",
    'function(s, i) return i, #s, s end * V"A" * function(s, i) return i, s[i] end'
      .. ' * (function() return false end + P(1)) * (P(1) - function() return false end)'
      .. ' * P(1) * (P(1) * function(s, i) return i, s[i] end) * P(1)',
    '{6,LIST,#1,#1,"x"}' },
  { "Cmt gets the records it spans when its pattern has no values",
    'Cmt(P(2), pack_at) * Cmt(P(true), pack_at) * Cmt(V"BB", pack_at) * Cmt(P(1) / function() end, pack_at) * Cmt(V"K" + P(1), pack_at) * P(1)',
    '{{{#1,#2}},{{}},{#3},{#4},{"x"}}' },
  { "functions given to the error marks, Ignore and Rule",
    'ErrCtx(next_item, "c") * ParseErr(next_item, "e")'
      .. ' * Ignore(function(s, i) return s[i + 1].token == "BB" end) * V"r" * P(3)',
    '{#1,#2,{#3,rule="r"}}', 'Rule(next_item, "r")' },
  { "functions reached through a pattern's methods",
    'V"A".C(V"A") * V"A".Cmt(P(1), pack_at) * V"A".Cp()'
      .. ' * V"A".Cf(C(P(1)) * C(P(1)), function(a, b) return b end) * P(1) * V"A".Cp() * P(1)',
    '{#1,#1,{#2},3,#4,6}' },
  { "query and string captures of a plain item",
    'P(4) * #(P"x" / { x = "found" }) * (C(P"x") / "<%1>") * P(1)',
    '{"found","<x>"}' },
  { "patterns that look into the items",
    'V"A".L(P(1)) * V"A".Cs(P(2)) * P(1) * (P"x" / "%0") * C(V"A")',
    '{{#2,#3},"x",#6,#6}' },
  { "a string capture of a pattern without values",
    '(P(1) / "%1") * P(5)',
    'error: invalid capture index (1)' },
}

test("captures of the specification get the records, as in a tracking parser", function()
  for _, form in ipairs(FORMS) do
    local name, body, want, more = form[1], form[2], form[3], form[4]
    local got = parse(body, false, more)
    eq((string.gsub(got, ',rule="top"}$', "}")), want, name)
    eq(parse(body, true, more), got, name .. ", tracking")
  end
end)

test("a specification that looks into items runs once", function()
  local lines = H.capture(function()
    local parser = Parser { root = "top", specification = [[
      print("loading")
      Token(nil, "A")
      Rule(V"A".L(P(1)) * C(V"A"), "top")
    ]] }
    local a, b = rec("A", "a"), rec("A", "b")
    eq(parser:match { a, b }, { b, b, rule = "top" }, "its tree")
  end)
  eq(lines, { "loading" }, "printed once")
end)

test("the pattern operators are the library's own outside a specification", function()
  local meta = getmetatable(listlpeg.P(true))
  local before = { meta.__mul, meta.__add, meta.__sub, meta.__div, meta.__index }
  raises(function()
    Parser { root = "top", specification = [[
      Token(nil, "A")
      Rule(V"A" * function() return true end, "top")
      stop_here()
    ]] }
  end, "global 'stop_here'", "the specification's error")
  eq({ meta.__mul, meta.__add, meta.__sub, meta.__div, meta.__index }, before, "after a failed load")
  Parser { root = "top", specification = HEAD .. 'Rule(V"A" * function() return true end / pack, "top")' }
  eq({ meta.__mul, meta.__add, meta.__sub, meta.__div, meta.__index }, before, "after a load")
  local list = { "ab", "cd" }
  local seen
  local p = listlpeg.P(1) * function(s, i)
    seen = s[i]
    return true
  end
  ok(p:match(list) == 2 and seen == "ab", "a function operand gets the subject")
  eq(listlpeg.match(listlpeg.P(1) / function(x) return x end, list), "ab", "whole match of a plain pattern")
end)

H.finish()
