-- Lexer built from a language specification: tokens are searched for by
-- priority, whitespace is skipped and anything else is an error. Rules in
-- the specification mean nothing to it.
local listlpeg = require "listlpeg"
local zel_errors = require "zel.errors"

local P, R, S, V = listlpeg.P, listlpeg.R, listlpeg.S, listlpeg.V
local C, Cmt, Ct, Cg, Cc, Cp = listlpeg.C, listlpeg.Cmt, listlpeg.Ct,
  listlpeg.Cg, listlpeg.Cc, listlpeg.Cp

local MAX_PRIORITY = 10000000
local WHITESPACE = "\r\n\f\t "

local Lexer = {}
Lexer.__index = Lexer
Lexer.MAX_PRIORITY = MAX_PRIORITY

setmetatable(Lexer, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    assert(self.specification, "Lexer: specification required")
    if self.line_numbers == nil then
      self.line_numbers = false
    end
    self:load_specification()
    return self
  end,
})

local function token_pattern(patt, name)
  return Ct(Cg(Cp(), "start_idx") * C(patt) * Cg(Cc(name), "token") * Cg(Cp(), "end_idx"))
end

local function nothing() end

local function ignore(patt)
  return #(P(patt) / nothing)
end

-- The specification environment; the functions close over the registries
-- of one load.
function Lexer:environment(reg)
  local lexer = self
  local names = {
    P = P, R = R, S = S, V = V, C = C, Cmt = Cmt, Ct = Ct, Cg = Cg, Cc = Cc,
    ipairs = ipairs, pairs = pairs, print = print,
    MAX_PRIORITY = MAX_PRIORITY,
    Ignore = ignore,
    -- Rules belong to the parser alone.
    Rule = nothing,
  }
  function names.Token(patt, name, priority)
    local tp = token_pattern(patt, name)
    reg.tokens[name] = tp
    reg.priorities[name] = priority or 0
    return tp
  end
  -- A comment is a token record named "COMMENT". It is not wrapped in a
  -- match-time capture: such values are limited in number per match, and
  -- the loop check of the search would not see an empty-matching comment
  -- through one.
  function names.Comment(patt, name)
    local cp = token_pattern(patt, "COMMENT")
    reg.comments[name or "COMMENT"] = cp
    return cp
  end
  function names.LexErr(patt, msg)
    return Cmt(patt, function(_, i)
      lexer.erridx = i
      lexer.errmsg = msg
      error(msg, 0)
    end) * P(false)
  end
  return setmetatable({}, { __index = names })
end

local function sorted_keys(t, before)
  local keys = {}
  for k in pairs(t) do
    keys[#keys + 1] = k
  end
  table.sort(keys, before)
  return keys
end

local function by_name(a, b)
  return tostring(a) < tostring(b)
end

-- Highest priority first; equal priorities are taken in name order so the
-- same specification always lexes the same way.
function Lexer:search_pattern(reg)
  local prio = reg.priorities
  local names = sorted_keys(reg.tokens, function(a, b)
    if prio[a] ~= prio[b] then
      return prio[a] > prio[b]
    end
    return by_name(a, b)
  end)
  if #names == 0 then
    error("Lexer: the specification defines no tokens", 0)
  end
  local choice
  for _, comment in ipairs(sorted_keys(reg.comments, by_name)) do
    choice = choice and choice + reg.comments[comment] or reg.comments[comment]
  end
  for _, name in ipairs(names) do
    choice = choice and choice + reg.tokens[name] or reg.tokens[name]
  end
  local lexer = self
  local invalid = Cmt(P(1), function(_, i, c)
    lexer.erridx = i
    lexer.errmsg = "invalid character '" .. c .. "'"
    error(lexer.errmsg, 0)
  end)
  -- Whitespace is skipped one character at a time so that a token starting
  -- inside a run of whitespace (a line-end token, say) is still found.
  return Ct((choice + S(WHITESPACE) + invalid) ^ 0)
end

function Lexer:load_specification()
  local reg = { tokens = {}, priorities = {}, comments = {} }
  local chunk = zel_errors.assert(loadstring(self.specification, "=specification"))
  setfenv(chunk, self:environment(reg))
  chunk()
  self.patt = self:search_pattern(reg)
end

function Lexer:match(s)
  local tokens = self.patt:match(s)
  if tokens and self.line_numbers then
    self:add_line_numbers_to_tokens(tokens, s)
  end
  return tokens
end

-- Lines end at line feeds only; a carriage return belongs to its line.
function Lexer:add_line_numbers_to_tokens(tokens, code)
  local cursor, ntokens = 1, #tokens
  local line, offset, len = 1, 0, #code
  while offset < len and cursor <= ntokens do
    local lf = string.find(code, "\n", offset + 1, true)
    local line_end = lf or len
    while cursor <= ntokens do
      local tok = tokens[cursor]
      if tok.start_idx > line_end then
        break
      end
      tok.line_number = line
      tok.start_col = tok.start_idx - offset
      cursor = cursor + 1
    end
    line = line + 1
    offset = line_end
  end
end

return Lexer
