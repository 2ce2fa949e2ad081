-- Parser built from a language specification and a start rule: a list
-- grammar over token records that builds a syntax tree while it matches.
-- It always tracks the furthest point it reached in its rule stack.
local listlpeg = require "listlpeg"
local zel_errors = require "zel.errors"
local Rulestack = require "codepeg.Rulestack"

local P, R, S, V = listlpeg.P, listlpeg.R, listlpeg.S, listlpeg.V
local C, Cmt, Ct, Cg, Cc = listlpeg.C, listlpeg.Cmt, listlpeg.Ct, listlpeg.Cg, listlpeg.Cc

local MAX_PRIORITY = 10000000

local Parser = {}
Parser.__index = Parser
Parser.MAX_PRIORITY = MAX_PRIORITY

setmetatable(Parser, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    assert(self.specification, "Parser: specification required")
    assert(self.root, "Parser: root required")
    self.trace = self.trace or false
    self.tracetokens = self.tracetokens or false
    self.tracematch = self.tracematch or false
    self.rulestack = Rulestack()
    self:load_specification()
    return self
  end,
})

local function nothing() end

local function ignore(patt)
  return #(P(patt) / nothing)
end

local function passthrough(patt)
  return patt
end

local function is_comment(item)
  return type(item) == "table" and item.token == "COMMENT"
end

-- The record a token pattern matched: its capture is the record itself, or
-- the list of the comment records skipped in front of it and the record.
local function matched_record(m)
  if m.token == nil then
    return m[#m]
  end
  return m
end

-- Consumes one record, skipping comment records in front of it; the record
-- reached must carry the token name. The test yields no value itself: the
-- record is captured around it, so that long token lists do not fill the
-- match's store of match-time values. A try past the end of the list is
-- reported too, so that a token missing at the end shows up at the
-- furthest point.
function Parser:token_pattern(name)
  local parser = self
  local found = Cmt(P(1), function(s, i, item)
    while is_comment(item) do
      i = i + 1
      item = s[i]
    end
    parser:push_token(i, name, item)
    return type(item) == "table" and item.token == name and i
  end)
  -- the failure after the step tells the pattern library that it never
  -- succeeds
  return C(found) / matched_record + -P(1) * P(function(_, i)
    parser:push_token(i + 1, name, nil)
    return false
  end) * P(false)
end

function Parser:rule_pattern(patt, name, collapsable)
  local parser = self
  local enter = P(function(_, i)
    parser:push_rule(i + 1, name)
    return true
  end)
  local leave = P(function(_, i)
    parser:pop_rule(i, name)
    return true
  end)
  local fail = P(function(_, i)
    parser:remove_rule(i + 1, name)
    return false
  end) * P(false)
  return (enter * (Ct(patt) * leave + fail)) / function(values)
    if collapsable and #values == 1 then
      return values[1]
    end
    values.rule = name
    return values
  end
end

function Parser:environment(reg)
  local parser = self
  local names = {
    P = P, R = R, S = S, V = V, C = C, Cmt = Cmt, Ct = Ct, Cg = Cg, Cc = Cc,
    ipairs = ipairs, pairs = pairs,
    MAX_PRIORITY = MAX_PRIORITY,
    Comment = passthrough,
    LexErr = passthrough,
    Ignore = ignore,
  }
  local env = setmetatable({}, { __index = names })
  function names.Token(_, name)
    local tp = parser:token_pattern(name)
    reg.tokens[name] = tp
    return tp
  end
  function names.Rule(patt, name, collapsable)
    local rp = parser:rule_pattern(patt, name, collapsable)
    reg.rules[name] = rp
    return rp
  end
  function names.set(k, v)
    rawset(env, k, v)
  end
  return env
end

function Parser:load_specification()
  local reg = { tokens = {}, rules = {} }
  local chunk = zel_errors.assert(loadstring(self.specification, "=specification"))
  setfenv(chunk, self:environment(reg))
  chunk()
  local grammar = { self.root }
  for name, p in pairs(reg.tokens) do
    grammar[name] = p
  end
  for name, p in pairs(reg.rules) do
    grammar[name] = p
  end
  local comment = Cmt(P(1), function(_, _, item)
    return is_comment(item)
  end)
  local failure = #P(1) * P(function()
    error("error parsing tokens")
  end)
  -- The leading constant tells a start rule that produced no value apart
  -- from a failed match.
  self.patt = Cc(true) * P(grammar) * comment ^ 0 * -P(1) + failure
end

-- Reloads the specification in every case.
function Parser:set_root(root)
  self.root = root
  self:load_specification()
end

function Parser:match(tokens)
  self.tokens = tokens
  self.rulestack = Rulestack()
  local ok, tree = self.patt:match(tokens)
  if ok == nil then
    return nil
  end
  return tree
end

function Parser:tokenlist()
  return self.rulestack.tokenlist
end

function Parser:lasttoken()
  return self.rulestack.lastmatch
end

function Parser:lastrulestack()
  return self.rulestack:laststack()
end

local function depth_prefix(i, depth)
  return tostring(i) .. string.rep(" ", depth) .. depth
end

function Parser:push_token(i, name, tok)
  local rulestack = self.rulestack
  local rule = rulestack:top()
  local actual = type(tok) == "table" and tok.token or nil
  if self.tracetokens then
    print(i .. "\t\t\tToken: " .. tostring(name) .. "\tactual: " .. tostring(actual))
  end
  rulestack:tokentry(i, name)
  if actual == name then
    rulestack:tokenmatch(i, name, tok)
    if self.tracematch then
      print(i .. "\t\t\tMatch: " .. tostring(name) .. "  Rule: " .. tostring(rule))
    end
  end
end

function Parser:push_rule(i, name)
  local rulestack = self.rulestack
  rulestack:push(i, name)
  if self.trace then
    print(depth_prefix(i, rulestack.stackidx) .. " -> " .. tostring(name) .. " ")
  end
end

function Parser:pop_rule(i, name)
  local rulestack = self.rulestack
  assert(rulestack:top() == name, "rule stack: popped rule is not on top")
  if self.trace then
    print(depth_prefix(i, rulestack.stackidx) .. " <- " .. tostring(name) .. " "
      .. rulestack.toklistidx .. " MATCH")
  end
  rulestack:popmatch(i, name)
end

function Parser:remove_rule(i, name)
  local rulestack = self.rulestack
  assert(rulestack:top() == name, "rule stack: removed rule is not on top")
  if self.trace then
    print(depth_prefix(i, rulestack.stackidx) .. " <-: " .. tostring(name))
  end
  rulestack:popfail(i, name)
end

return Parser
