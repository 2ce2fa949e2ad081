-- Parser built from a language specification and a start rule: a list
-- grammar over token records that builds a syntax tree while it matches.
local listlpeg = require "listlpeg"
local Errors = require "codepeg2.Errors"
local Rulestack = require "codepeg2.Rulestack"

local P, R, S, V, L = listlpeg.P, listlpeg.R, listlpeg.S, listlpeg.V, listlpeg.L
local C, Cmt, Ct, Cg, Cc, Cb, Cp = listlpeg.C, listlpeg.Cmt, listlpeg.Ct,
  listlpeg.Cg, listlpeg.Cc, listlpeg.Cb, listlpeg.Cp

local MAX_PRIORITY = 10000000

local Parser = {}
Parser.__index = Parser
Parser.MAX_PRIORITY = MAX_PRIORITY
-- Tracking mode: the patterns report to the rule stack. An instance may
-- set its own DEBUG field to build a tracking parser.
Parser.DEBUG = false

setmetatable(Parser, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    assert(self.specification, "Parser: specification required")
    assert(self.root, "Parser: root required")
    self.handlers = self.handlers or {}
    self.error_handlers = self.error_handlers or {}
    self.error_messages = self.error_messages or {}
    self.trace = self.trace or false
    self.tracetokens = self.tracetokens or false
    self.tracematch = self.tracematch or false
    self.rulestack = Rulestack()
    self.errors = Errors()
    -- Token patterns capture the record at a list index through this
    -- table, which reads the token list of the running match.
    self.records = setmetatable({}, { __index = {} })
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

-- Outside tracking mode the parser matches the list of the records' token
-- names (tags), so that testing a token is a string comparison inside the
-- pattern machine instead of a call of a Lua function. A name of one
-- character gets a suffix, so that character patterns never take a tag.
local tags = setmetatable({}, { __index = function(t, name)
  local tag = name
  if type(name) ~= "string" then
    tag = false
  elseif #name < 2 then
    tag = name .. "\0"
  end
  t[name] = tag
  return tag
end })
local COMMENT_TAG = tags.COMMENT
local skip_comments = L(COMMENT_TAG) ^ 0

local function tag_list(tokens)
  local names = {}
  for i = 1, #tokens do
    local tok = tokens[i]
    local name = type(tok) == "table" and tok.token
    names[i] = name and tags[name] or false
  end
  return names
end

-- Skips comment tags, then takes the token's tag; the record is captured
-- by its list index.
function Parser:tag_pattern(name, collapsable)
  local handler = self.handlers[name]
  local tag = L(tags[name])
  if collapsable then
    return skip_comments * tag
  end
  local patt = (skip_comments * Cp() * tag) / self.records
  if handler then
    patt = patt / handler
  end
  return patt
end

-- Consumes one record, skipping comment records in front of it; the record
-- reached must carry the token name. The test yields no value itself: the
-- record is captured around it, so that long token lists do not fill the
-- match's store of match-time values. In tracking mode a try past the end
-- of the list is reported too, so that a token missing at the end shows up
-- at the furthest point.
function Parser:token_pattern(name, collapsable)
  local tracking = self.DEBUG
  if not tracking then
    return self:tag_pattern(name, collapsable)
  end
  local handler = self.handlers[name]
  local parser = self
  local patt = Cmt(P(1), function(s, i, item)
    while is_comment(item) do
      i = i + 1
      item = s[i]
    end
    if tracking then
      parser:push_token(i, name, item)
    end
    return type(item) == "table" and item.token == name and i
  end)
  if collapsable then
    -- matched and dropped
  elseif handler then
    patt = C(patt) / function(m)
      return handler(matched_record(m))
    end
  else
    patt = C(patt) / matched_record
  end
  if tracking then
    patt = patt + -P(1) * P(function(_, i)
      parser:push_token(i + 1, name, nil)
      return false
    end)
  end
  return patt
end

local END = {}

-- Number of values before the END marker that closes a node's table. The
-- marker sits right after the last value, so the border usually finds it;
-- a nil value leaves a hole and then the marker is searched for.
local function count_values(t)
  local n = #t
  if t[n] ~= END then
    for k, v in pairs(t) do
      if v == END then
        n = k
        break
      end
    end
  end
  t[n] = nil
  return n - 1
end

-- The body's values are collected in a table that becomes the node, so
-- that a rule with very many children needs no room on the Lua stack. The
-- node is made when the captures of the match are produced. A collapsable
-- rule without a handler usually yields one value and makes no node: it
-- gets its values as arguments instead, unless the parser is compiled for
-- values beyond the room of the Lua stack (match falls back to that).
function Parser:rule_pattern(patt, name, collapsable)
  local handler = self.handlers[name]
  local body = P(patt)
  if self.DEBUG then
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
    end)
    body = enter * (body * leave + fail)
  end
  if collapsable and not handler and not self.in_tables then
    -- the constant keeps a body without values from passing its match
    return (Cc(nil) * body) / function(_, ...)
      if select("#", ...) == 1 then
        return ...
      end
      return { rule = name, ... }
    end
  end
  return Ct(body * Cc(END)) / function(node)
    local n = count_values(node)
    if n == 1 and collapsable then
      return node[1]
    elseif handler then
      return handler(unpack(node, 1, n))
    end
    node.rule = name
    return node
  end
end

function Parser:environment(reg)
  local parser = self
  local names = {
    P = P, R = R, S = S, V = V, C = C, Cmt = Cmt, Ct = Ct, Cg = Cg, Cc = Cc, Cb = Cb,
    ipairs = ipairs, pairs = pairs, print = print, tostring = tostring, type = type,
    MAX_PRIORITY = MAX_PRIORITY,
    Comment = passthrough,
    LexErr = passthrough,
    Ignore = ignore,
  }
  if not self.DEBUG then
    -- Match-time functions of the specification see the token list, not
    -- the tags; the positions are the same in both.
    names.P = function(v)
      if type(v) == "function" then
        return P(function(_, ...)
          return v(parser.tokens, ...)
        end)
      end
      return P(v)
    end
    names.Cmt = function(patt, fn)
      return Cmt(patt, function(_, ...)
        return fn(parser.tokens, ...)
      end)
    end
  end
  local env = setmetatable({}, { __index = names })
  function names.Token(_, name, _, collapsable)
    local tp = parser:token_pattern(name, collapsable)
    reg.tokens[name] = tp
    return tp
  end
  function names.Rule(patt, name, collapsable)
    local rp = parser:rule_pattern(patt, name, collapsable)
    reg.rules[name] = rp
    return rp
  end
  -- The context is on the path while patt runs, and only then: a completed
  -- context is no part of the path of a later failure.
  function names.ErrCtx(patt, ctx)
    return P(function()
      parser.errors:push_ctx(ctx)
      return true
    end) * patt * P(function()
      parser.errors:pop_ctx()
      return true
    end) + P(function()
      parser.errors:pop_ctx()
      return false
    end)
  end
  function names.ParseErr(patt, ctx)
    return patt + P(function(_, i)
      parser.errors:mark(ctx, i)
      return false
    end)
  end
  function names.ParseErrInvalid(patt, ctx)
    return patt * P(function(_, i)
      parser.errors:mark(ctx, i)
      return false
    end)
  end
  function names.ParseErrDirect(patt, ctx)
    return Cmt(patt, function(_, i)
      parser.errors:mark(ctx, i)
      return true
    end)
  end
  function names.set(k, v)
    rawset(env, k, v)
  end
  return env
end

function Parser:parse_error(tokens)
  local errors = self.errors
  self.errmsg = errors:geterr(tokens, self.error_handlers, self.error_messages)
  self.errpos = errors.errpos
  error("error parsing tokens: " .. self.errmsg)
end

function Parser:load_specification()
  self.patt = self:compile(false)
  self.table_patt = nil
end

-- Runs the specification and builds the grammar; with in_tables every
-- rule collects its values in a table.
function Parser:compile(in_tables)
  self.in_tables = in_tables or self.DEBUG
  local reg = { tokens = {}, rules = {} }
  local chunk, err = loadstring(self.specification, "=specification")
  assert(chunk, err)
  setfenv(chunk, self:environment(reg))
  chunk()
  local grammar = { self.root }
  for name, p in pairs(reg.tokens) do
    grammar[name] = p
  end
  for name, p in pairs(reg.rules) do
    grammar[name] = p
  end
  local comment = skip_comments
  if self.DEBUG then
    comment = Cmt(P(1), function(_, _, item)
      return is_comment(item)
    end) ^ 0
  end
  local parser = self
  local failure = #P(1) * P(function()
    parser:parse_error(parser.tokens)
  end)
  -- The leading constant tells a start rule that produced no value apart
  -- from a failed match.
  return Cc(true) * P(grammar) * comment * -P(1) + failure
end

function Parser:set_root(root)
  if root ~= self.root then
    local previous = self.root
    self.root = root
    -- A root the grammar refuses leaves the parser as it was.
    local ok, err = pcall(self.load_specification, self)
    if not ok then
      self.root = previous
      error(err, 0)
    end
  end
end

function Parser:match(tokens)
  self.tokens = tokens
  self.rulestack = Rulestack()
  self.errors:start()
  self.errmsg = nil
  self.errpos = nil
  if self.DEBUG then
    return select(2, self.patt:match(tokens))
  end
  -- The records table reads this match's tokens until it ends; a match
  -- started by a handler puts back the list of the match around it.
  local meta = getmetatable(self.records)
  local outer = meta.__index
  meta.__index = tokens
  local names = tag_list(tokens)
  local ok, found, tree = pcall(self.patt.match, self.patt, names)
  if not ok and string.find(tostring(found), "too many captures$") then
    -- a collapsable rule with more values than the Lua stack holds
    self.table_patt = self.table_patt or self:compile(true)
    self.errors:start()
    ok, found, tree = pcall(self.table_patt.match, self.table_patt, names)
  end
  meta.__index = outer
  if not ok then
    error(found, 0)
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

-- The tokens tried at the furthest position reached, as records with the
-- token name and its index in the token list.
function Parser:lastslot()
  local rulestack = self.rulestack
  local slot = {}
  for i, tok in ipairs(rulestack.tokenlist.tokens) do
    slot[i] = { token = tok, idx = rulestack.toklistidx }
  end
  return slot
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
