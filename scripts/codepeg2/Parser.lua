-- Parser built from a language specification and a start rule: a list
-- grammar over token records that builds a syntax tree while it matches.
local listlpeg = require "listlpeg"
local zel_errors = require "zel.errors"
local Errors = require "codepeg2.Errors"
local Lexer = require "codepeg2.Lexer"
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

-- Put after a match-time step that always fails, so that the pattern
-- library, which takes such a step for one that may match empty, sees
-- that it never succeeds.
local never = P(false)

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

-- Whether the grammar runs over tags: outside tracking mode, and unless
-- the specification has patterns that look into the items.
function Parser:over_tags()
  return not (self.DEBUG or self.on_records)
end

-- An item that is no record stays as it is when a character pattern could
-- take it (a one-character string, which no tag is); any other becomes
-- false, which nothing takes.
local function tag_list(tokens)
  local names = {}
  for i = 1, #tokens do
    local tok = tokens[i]
    local kind = type(tok)
    if kind == "table" then
      local name = tok.token
      names[i] = name ~= nil and tags[name] or false
    elseif kind == "string" and #tok == 1 then
      names[i] = tok
    else
      names[i] = false
    end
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
  if self:over_tags() then
    return self:tag_pattern(name, collapsable)
  end
  local tracking = self.DEBUG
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
    end) * never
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
    end) * never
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

-- The pattern metatable of listlpeg: while a specification runs over tags,
-- its operators and its method lookups (`patt.Cs`) are taken over, so that
-- a function used as an operand (`patt * f`) sees the records too.
local pattern_meta = getmetatable(P(true))
local raw_mul, raw_add, raw_sub, raw_div = pattern_meta.__mul, pattern_meta.__add,
  pattern_meta.__sub, pattern_meta.__div
local raw_pow = pattern_meta.__pow
local furthest, matchfurthest = listlpeg.furthest, listlpeg.matchfurthest

local function leave(state, was, ...)
  state.active = was
  return ...
end

-- fn, run with the taking over of operators suspended.
local function internal(state, fn)
  return function(...)
    local was = state.active
    state.active = false
    return leave(state, was, fn(...))
  end
end

-- The pattern functions of a specification that the parser runs over tags.
-- Whatever reaches the specification's own code is turned back into what
-- it is on the token list: match-time functions get the token list; a
-- capture that takes the items it spans (C, and Cg, Cmt, `/` of a pattern
-- without values) gets the records. Patterns that look into items (L, Cs,
-- a "%0" replacement) cannot run over tags: they set state.records and
-- the specification is then run again over the records themselves. Our
-- own functions run with state.active off, so that the patterns they make
-- are not wrapped.
function Parser:tag_functions(state)
  local parser = self
  local function span(i, j)
    local list = parser.running
    if j - i == 1 then
      return list[i]
    end
    local items = {}
    for k = i, j - 1 do
      items[k - i + 1] = list[k]
    end
    return items
  end
  -- A pattern's values, or the records it spans when it has none; the
  -- positions around it are dropped.
  local function values(i, ...)
    local n = select("#", ...)
    if n == 1 then
      return span(i, ...)
    end
    local t = { ... }
    return unpack(t, 1, n - 1)
  end
  local function valued(patt)
    return (Cp() * patt * Cp()) / values
  end
  local f = {}
  local function operand(v)
    if type(v) == "function" then
      return f.P(v)
    end
    return v
  end
  -- (A grammar takes no function for a rule, so tables pass unchanged.)
  function f.P(v)
    if type(v) == "function" then
      return P(function(_, ...)
        return v(parser.running, ...)
      end)
    end
    return P(v)
  end
  function f.C(patt)
    return (Cp() * C(operand(patt))) / function(i, items, ...)
      return span(i, i + (type(items) == "table" and #items or 1)), ...
    end
  end
  function f.Cg(patt, ...)
    return Cg(valued(operand(patt)), ...)
  end
  function f.Cmt(patt, fn)
    -- j counts the items consumed, so the last one is at j
    return Cmt(Cp() * operand(patt), function(_, j, i, ...)
      if select("#", ...) == 0 then
        return fn(parser.running, j, span(i, j + 1))
      end
      return fn(parser.running, j, ...)
    end)
  end
  function f.Ct(patt)
    return Ct(operand(patt))
  end
  function f.Cf(patt, fn)
    return listlpeg.Cf(operand(patt), fn)
  end
  function f.Cs(...)
    state.records = true
    return listlpeg.Cs(...)
  end
  function f.L(...)
    state.records = true
    return listlpeg.L(...)
  end
  local function divide(patt, replacement)
    patt = operand(patt)
    local kind = type(replacement)
    if kind == "string" then
      -- "%1" of a pattern without values is an error on any subject
      if string.find(replacement, "%0", 1, true) then
        state.records = true
      end
    elseif kind == "function" or kind == "table" then
      patt = valued(patt)
    end
    return raw_div(patt, replacement)
  end
  local function binary(raw)
    return function(a, b)
      if state.active then
        return raw(operand(a), operand(b))
      end
      return raw(a, b)
    end
  end
  local hooks = {
    __mul = binary(raw_mul),
    __add = binary(raw_add),
    __sub = binary(raw_sub),
    __div = function(a, b)
      if state.active then
        return divide(a, b)
      end
      return raw_div(a, b)
    end,
    __index = function(_, k)
      local v = f[k]
      if v == nil then
        return listlpeg[k]
      end
      return v
    end,
  }
  for k, fn in pairs(f) do
    f[k] = internal(state, fn)
  end
  divide = internal(state, divide)
  return f, operand, hooks
end

local function identity(v)
  return v
end

-- The loops that a run of the specification makes (`patt ^ n`, n >= 0),
-- each with its body and n, so that a root rule that is a loop is known.
local function loop_hook(hooks, loops)
  local pow = hooks.__pow or raw_pow
  hooks.__pow = function(a, n)
    local patt = pow(a, n)
    if type(n) == "number" and n >= 0 then
      loops[patt] = { body = a, n = n }
    end
    return patt
  end
  return hooks
end

-- The root's loop, its body followed by a step that notes where each item
-- ends (`progress`, the token after it): there the parse may start again to
-- explain a failure that comes later, provided nothing before that point
-- was tried at it or beyond (no failure there yet). The last two such
-- points are kept.
function Parser:root_loop(loop)
  local parser = self
  self.root_is_loop = true
  local step = P(function(_, i)
    local at = i + 1
    parser.progress = at
    if furthest() < at then
      parser.restarts[1], parser.restarts[2] = parser.restarts[2], at
    end
    return true
  end)
  return raw_pow(raw_mul(P(loop.body), step), loop.n)
end

-- The environment of one run of the specification, the metamethods to
-- install while it runs (none over records) and the state of the run.
function Parser:environment(reg, quiet)
  local parser = self
  local names = {
    P = P, R = R, S = S, V = V, C = C, Cmt = Cmt, Ct = Ct, Cg = Cg, Cc = Cc, Cb = Cb,
    ipairs = ipairs, pairs = pairs, print = print, tostring = tostring, type = type,
    MAX_PRIORITY = MAX_PRIORITY,
    Comment = passthrough,
    LexErr = passthrough,
  }
  if quiet then
    -- a second run of the same text: its output was seen once already
    names.print = nothing
  end
  local state, hooks
  local operand = identity
  if self:over_tags() then
    state = { active = true }
    local f
    f, operand, hooks = self:tag_functions(state)
    for _, k in ipairs { "P", "C", "Cmt", "Ct", "Cg" } do
      names[k] = f[k]
    end
  end
  local env = Lexer.specification_env(names)
  function names.Ignore(patt)
    return ignore(operand(patt))
  end
  function names.Token(_, name, _, collapsable)
    local tp = parser:token_pattern(name, collapsable)
    reg.tokens[name] = tp
    return tp
  end
  function names.Rule(patt, name, collapsable)
    local loop = reg.loops[patt]
    if loop and name == parser.root and not parser.DEBUG then
      patt = parser:root_loop(loop)
    end
    local rp = parser:rule_pattern(operand(patt), name, collapsable)
    reg.rules[name] = rp
    return rp
  end
  -- The context is on the path while patt runs, and only then: a completed
  -- context is no part of the path of a later failure.
  function names.ErrCtx(patt, ctx)
    return P(function()
      parser.errors:push_ctx(ctx)
      return true
    end) * operand(patt) * P(function()
      parser.errors:pop_ctx()
      return true
    end) + P(function()
      parser.errors:pop_ctx()
      return false
    end) * never
  end
  function names.ParseErr(patt, ctx)
    return operand(patt) + P(function(_, i)
      parser.errors:mark(ctx, i)
      return false
    end) * never
  end
  function names.ParseErrInvalid(patt, ctx)
    return operand(patt) * P(function(_, i)
      parser.errors:mark(ctx, i)
      return false
    end) * never
  end
  function names.ParseErrDirect(patt, ctx)
    return Cmt(operand(patt), function(_, i)
      parser.errors:mark(ctx, i)
      return true
    end)
  end
  function names.set(k, v)
    rawset(env, k, v)
  end
  hooks = loop_hook(hooks or {}, reg.loops)
  if state then
    for _, k in ipairs { "Ignore", "Token", "Rule", "ErrCtx", "ParseErr", "ParseErrInvalid",
        "ParseErrDirect" } do
      names[k] = internal(state, names[k])
    end
  end
  return env, hooks, state
end

local function describe(v)
  if type(v) == "string" then
    return string.format("%q, a string", v)
  end
  return string.format("%s, a %s", tostring(v), type(v))
end

-- Why a parse failed when none of the language's error messages applies: an
-- item that is no token record, a mark without a message, or no mark at all.
function Parser:unexplained(tokens)
  for i = 1, #tokens do
    local tok = tokens[i]
    if type(tok) ~= "table" or type(tok.token) ~= "string" then
      return string.format("item %d of the token list is %s, not a token record (a table "
        .. "whose field token names its token)", i, describe(tok))
    end
  end
  local marks = {}
  for path in pairs(self.errors.ctxs.ctxs) do
    marks[#marks + 1] = path
  end
  table.sort(marks)
  if #marks > 0 then
    return string.format("no message in error_messages for the error mark %s, made before "
      .. "token %d", table.concat(marks, ", "), self.errors.ctxs.idx + 1)
  end
  return string.format("the token list does not match rule '%s' (the specification makes no "
    .. "error mark that applies)", tostring(self.root))
end

-- Raised without the toolkit's position, which tells nothing about the
-- tokens.
function Parser:parse_error(tokens)
  local errors = self.errors
  self.errmsg = errors:geterr(tokens, self.error_handlers, self.error_messages)
  self.errpos = errors.errpos
  local msg = self.errmsg
  if msg == "" then
    msg = self:unexplained(tokens)
  end
  error("error parsing tokens: " .. msg, 0)
end

function Parser:load_specification()
  self.on_records = nil
  self.root_is_loop = false
  self.patt = self:compile(false)
  self.table_patt = nil
end

-- Runs the specification text in env; with hooks, those metamethods of
-- patterns are in place while it runs, and only then.
function Parser:run_specification(env, hooks)
  Lexer.run_specification(self.specification, env, hooks, pattern_meta)
end

-- Runs the specification and builds the grammar; with in_tables every
-- rule collects its values in a table. A specification whose patterns look
-- into the items is built over the records instead of the tags; quiet
-- keeps a second run of the text from printing again.
function Parser:compile(in_tables, quiet)
  self.in_tables = in_tables or self.DEBUG
  local reg = { tokens = {}, rules = {}, loops = setmetatable({}, { __mode = "k" }) }
  local env, hooks, state = self:environment(reg, quiet)
  self:run_specification(env, hooks)
  if state and state.records then
    self.on_records = true
    return self:compile(in_tables, true)
  end
  local grammar = { self.root }
  for name, p in pairs(reg.tokens) do
    grammar[name] = p
  end
  for name, p in pairs(reg.rules) do
    grammar[name] = p
  end
  local comment = skip_comments
  if not self:over_tags() then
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
      zel_errors.rethrow(err)
    end
  end
end

-- With init, a tracking parser starts at that token (see restart).
function Parser:match(tokens, init)
  if type(tokens) ~= "table" then
    error(string.format("codepeg2.Parser: match takes a token list (a table), not %s",
      describe(tokens)), 2)
  end
  self.tokens = tokens
  self.rulestack = Rulestack()
  self.errors:start()
  self.errmsg = nil
  self.errpos = nil
  self.restarts = {}
  self.furthest = nil
  self.progress = 1
  if self.DEBUG then
    return select(2, self.patt:match(tokens, init))
  end
  -- The records table and `running` give this match's tokens until it
  -- ends; a match started by a handler puts back the list of the match
  -- around it.
  local meta = getmetatable(self.records)
  local outer, outer_running = meta.__index, self.running
  meta.__index = tokens
  self.running = tokens
  local subject = self:over_tags() and tag_list(tokens) or tokens
  -- noting the furthest failure, which the root loop's steps and the
  -- explanation of a failure read
  local ok, found, tree = pcall(matchfurthest, self.patt, subject)
  if not ok and string.find(tostring(found), "too many captures$") then
    -- a collapsable rule with more values than the Lua stack holds
    self.table_patt = self.table_patt or self:compile(true, true)
    self.errors:start()
    self.restarts = {}
    self.progress = 1
    ok, found, tree = pcall(matchfurthest, self.table_patt, subject)
  end
  self.furthest = furthest()
  meta.__index = outer
  self.running = outer_running
  if not ok then
    zel_errors.rethrow(found)
  end
  return tree
end

-- After a failed match over tags: the furthest token index at which it
-- failed, and the token from which a tracking parser, started there, goes
-- through the same steps as one started at the first token from there on
-- (nil when there is no such point but the first token). That is the
-- start of the item before the last of a root loop that began where
-- nothing had been tried yet, so that the item that failed and the last
-- token matched before it are both seen.
function Parser:restart()
  return self.furthest, self.restarts[1]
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
