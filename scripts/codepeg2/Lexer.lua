-- Lexer built from a language specification. Without a root rule it runs in
-- search mode (tokens by priority, whitespace skipped, anything else is an
-- error); with a root rule the specification's rules form a grammar over
-- the source text.
local listlpeg = require "listlpeg"
local zel_errors = require "zel.errors"

local P, R, S, V = listlpeg.P, listlpeg.R, listlpeg.S, listlpeg.V
local C, Cmt, Ct, Cg, Cc, Cb, Cp = listlpeg.C, listlpeg.Cmt, listlpeg.Ct,
  listlpeg.Cg, listlpeg.Cc, listlpeg.Cb, listlpeg.Cp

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

-- In search mode the records are not built by the pattern: it yields, for
-- each token, its start, its text, the captures made inside it and a
-- marker of its name, one flat list that build_records turns into the
-- records. This takes far fewer capture entries and table resizes than a
-- table capture per token. A marker is a private table, so no capture of
-- the specification can be taken for one.
local markers = setmetatable({}, { __mode = "k" })

local function marker_of(name)
  local m = { name }
  markers[m] = true
  return m
end

local END = marker_of(nil)

local function flat_pattern(patt, name)
  return Cp() * C(patt) * Cc(marker_of(name))
end

local function build_records(flat)
  local tokens, n, i = {}, 0, 1
  local start = flat[1]
  while start ~= END do
    local text, after = flat[i + 1], flat[i + 2]
    local rec
    if markers[after] then
      rec = { text, start_idx = start, token = after[1], end_idx = start + #text }
      i = i + 3
    else
      rec = { text, start_idx = start }
      local j, k = i + 2, 2
      while not markers[after] do
        rec[k] = after
        j, k = j + 1, k + 1
        after = flat[j]
      end
      rec.token, rec.end_idx = after[1], start + #text
      i = j + 1
    end
    n = n + 1
    tokens[n] = rec
    start = flat[i]
  end
  return tokens
end

local function nothing() end

local function ignore(patt)
  return #(P(patt) / nothing)
end

local function passthrough(patt)
  return patt
end

-- The specification environment; the functions close over the registries
-- of one load.
function Lexer:environment(reg)
  local lexer = self
  local names = {
    P = P, R = R, S = S, V = V, C = C, Cmt = Cmt, Ct = Ct, Cg = Cg, Cc = Cc, Cb = Cb,
    ipairs = ipairs, pairs = pairs, print = print, tostring = tostring, type = type,
    MAX_PRIORITY = MAX_PRIORITY,
    Ignore = ignore,
    ErrCtx = passthrough, ParseErr = passthrough,
    ParseErrInvalid = passthrough, ParseErrDirect = passthrough,
  }
  function names.Token(patt, name, priority)
    local tp = token_pattern(patt, name)
    reg.tokens[name] = tp
    reg.flat[name] = flat_pattern(patt, name)
    reg.priorities[name] = priority or 0
    return tp
  end
  function names.Rule(patt, name)
    reg.rules[name] = patt
    return patt
  end
  -- A comment is a token record named "COMMENT". It is not wrapped in a
  -- match-time capture: such values are limited in number per match, and
  -- the loop check of the search would not see an empty-matching comment
  -- through one.
  function names.Comment(patt, name)
    -- only search mode takes comments by themselves
    reg.comments[name or "COMMENT"] = flat_pattern(patt, "COMMENT")
    return token_pattern(patt, "COMMENT")
  end
  -- errstart records where the offending text begins.
  -- The failure after the step tells the pattern library that it never
  -- succeeds: it raises.
  function names.LexErr(patt, msg)
    return Cmt(Cp() * patt, function(_, i, start)
      lexer.erridx = i
      lexer.errstart = start
      lexer.errmsg = msg
      error(msg, 0)
    end) * P(false)
  end
  local env = Lexer.specification_env(names)
  -- As for the parser, so that one specification serves both machines.
  function names.set(k, v)
    rawset(env, k, v)
  end
  return env
end

-- The environment in which a specification runs: it sees `names` only.
-- The names it reads that are not there are noted, in order, so that an
-- error caused by one can name it.
function Lexer.specification_env(names)
  local unknown = {}
  return setmetatable({}, {
    unknown = unknown,
    __index = function(_, k)
      local v = names[k]
      if v == nil then
        unknown[#unknown + 1] = k
      end
      return v
    end,
  })
end

local SPEC_CHUNK = "=specification"

-- the line of the specification that is running at stack level `level`
local function specification_line(level)
  local getinfo = debug and debug.getinfo
  while getinfo do
    local info = getinfo(level, "Sl")
    if not info then
      return nil
    elseif info.source == SPEC_CHUNK then
      return info.currentline
    end
    level = level + 1
  end
  return nil
end

-- An error of a specification's own code, in its terms: at the line of
-- the specification that was running, without the toolkit's position, and
-- naming the name that is not defined when a nil is what went wrong.
local function specification_error(err, line, unknown)
  if type(err) ~= "string" then
    return err
  end
  local msg = err:gsub('^%[string "codepeg2?%.[%w_]+"%]:%d+: ', "")
  local at = msg:match("^specification:(%d+): ")
  msg = msg:gsub("^specification:%d+: ", "")
  line = tonumber(at) or line
  local name = unknown[#unknown]
  if name ~= nil and msg:find("nil", 1, true) and not msg:find("'" .. tostring(name) .. "'", 1, true) then
    msg = string.format("%s is not defined: a token or rule is named by the variable it was assigned "
      .. "to, after the assignment, or a rule by V%q", tostring(name), tostring(name))
  end
  if line then
    return "specification:" .. line .. ": " .. msg
  end
  return msg
end

-- Runs the specification text in env (made by `specification_env`);
-- before, the pattern metamethods in `hooks` are put in place, and after,
-- however it ends, taken out again.
function Lexer.run_specification(text, env, hooks, meta)
  local chunk, err = loadstring(text, SPEC_CHUNK)
  if not chunk then
    zel_errors.pass_memory_error(err)
    error(err, 0)
  end
  setfenv(chunk, env)
  local saved = {}
  for k, v in pairs(hooks or {}) do
    saved[k] = rawget(meta, k)
    meta[k] = v
  end
  local line
  local ok, failure = xpcall(chunk, function(e)
    line = specification_line(3)
    return e
  end)
  for k, v in pairs(saved) do
    meta[k] = v
  end
  if not ok then
    zel_errors.pass_memory_error(failure)
    error(specification_error(failure, line, getmetatable(env).unknown), 0)
  end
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
    local cp = reg.comments[comment]
    choice = choice and choice + cp or cp
  end
  for _, name in ipairs(names) do
    choice = choice and choice + reg.flat[name] or reg.flat[name]
  end
  local lexer = self
  local invalid = Cmt(P(1), function(_, i, c)
    lexer.erridx = i
    lexer.errstart = i - 1
    lexer.errmsg = "invalid character '" .. c .. "'"
    error(lexer.errmsg, 0)
  end)
  -- Whitespace is skipped one character at a time so that a token starting
  -- inside a run of whitespace (a line-end token, say) is still found.
  return Ct((choice + S(WHITESPACE) + invalid) ^ 0 * Cc(END)) / build_records
end

function Lexer:grammar_pattern(reg)
  local grammar = { self.root }
  for name, p in pairs(reg.tokens) do
    grammar[name] = p
  end
  for name, p in pairs(reg.rules) do
    grammar[name] = p
  end
  return Ct(P(grammar))
end

function Lexer:load_specification()
  local reg = { tokens = {}, flat = {}, priorities = {}, rules = {}, comments = {} }
  Lexer.run_specification(self.specification, self:environment(reg))
  if self.root then
    self.patt = self:grammar_pattern(reg)
  else
    self.patt = self:search_pattern(reg)
  end
end

function Lexer:match(s)
  if type(s) ~= "string" then
    error(string.format("codepeg2.Lexer: match takes the source text, a string, not %s (a %s)",
      tostring(s), type(s)), 2)
  end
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
