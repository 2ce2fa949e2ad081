-- A lexer and a parser built from one specification and start rule. Every
-- lexical and syntax error it raises gives the line and column, the source
-- line and a caret under the offending character or token.
local listlpeg = require "listlpeg"
local zel_errors = require "zel.errors"
local Lexer = require "codepeg2.Lexer"
local Parser = require "codepeg2.Parser"

local Language = {}
Language.__index = Language
-- Backtrack entries that a match of a language may hold, so that deeply
-- nested sources (machine-written ones, say) parse; the pattern library's
-- own default is 400. Once a match has ended, the limit is what it was
-- before it.
Language.maxstack = 10000

setmetatable(Language, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    assert(self.specification, "Language: specification required")
    assert(self.root, "Language: root required")
    self.lexer = Lexer { specification = self.specification }
    self.parser = Parser { specification = self.specification, root = self.root }
    return self
  end,
})

-- The source line that holds position pos: its text, its number and the
-- position at which it starts. As for the lexer's line numbers, only a line
-- feed ends a line; a carriage return belongs to its line.
function Language.find_line(code, pos)
  local number, start, len = 1, 1, #code
  while start <= len do
    local stop = string.find(code, "\n", start, true) or len
    if stop >= pos then
      return string.sub(code, start, stop), number, start
    end
    number = number + 1
    start = stop + 1
  end
  return "", number, start
end

-- The five-line form of a located message, for clients that print their
-- own diagnostics: msg under the source line with a caret at the column;
-- tabs are kept in the marker line so that the caret lines up.
function Language.error_text(line, line_number, col, msg)
  line = string.gsub(line, "[\r\n]", " ")
  local marker = string.gsub(line, "[^\t ]", " ")
  if col > #marker then
    marker = marker .. string.rep(" ", col - #marker)
  end
  marker = string.sub(marker, 1, col - 1) .. "^" .. string.sub(marker, col + 1)
  local number = tostring(line_number)
  return "error at " .. string.format("%d:%d", line_number, col) .. "\n"
    .. number .. ": " .. line .. "\n"
    .. string.rep(" ", #number) .. "  " .. marker .. "\n"
    .. "\n"
    .. msg .. "\n"
end

-- Line, number and column of a source position. Past the end of the text
-- the position is placed after the last character of the last line.
local function locate(code, pos)
  if pos > #code and #code > 0 then
    pos = #code + 1
    if string.sub(code, -1) ~= "\n" then
      local line, number, start = Language.find_line(code, #code)
      return line, number, pos - start + 1
    end
  end
  local line, number, start = Language.find_line(code, pos)
  return line, number, pos - start + 1
end

-- "LINE:COL: msg", then the source line and a caret under the column.
function Language.located(code, pos, msg)
  local line, number, col = locate(code, pos)
  -- a carriage return inside the line would move the terminal's cursor
  line = string.gsub(string.gsub(line, "[\r\n]+$", ""), "\r", " ")
  local marker = string.gsub(string.sub(line, 1, col - 1), "[^\t ]", " ")
  marker = marker .. string.rep(" ", col - 1 - #marker)
  return string.format("%d:%d: %s\n%d: %s\n%s  %s^", number, col, msg, number, line,
    string.rep(" ", #tostring(number)), marker)
end

-- The first token at or after idx that is not a comment, and its index.
local function skip_comments(tokens, idx)
  local tok = tokens[idx]
  while tok and tok.token == "COMMENT" do
    idx = idx + 1
    tok = tokens[idx]
  end
  return tok, idx
end

-- Where a token stands in the source; past the end of the list, just after
-- the last token.
local function token_position(tokens, idx)
  local tok = skip_comments(tokens, idx)
  if tok then
    return tok.start_idx
  end
  for k = #tokens, 1, -1 do
    if tokens[k].token ~= "COMMENT" then
      return tokens[k].end_idx
    end
  end
  return 1
end

local function token_line_col(code, tok)
  local _, number, col = locate(code, tok.start_idx)
  return number, col
end

local CLOSERS = {
  RIGHT_PAREN = "LEFT_PAREN",
  RIGHT_BRACKET = "LEFT_BRACKET",
  RIGHT_BRACE = "LEFT_BRACE",
}
-- the order in which the diagnostic looks for an unclosed bracket
local CLOSER_ORDER = { "RIGHT_PAREN", "RIGHT_BRACKET", "RIGHT_BRACE" }

local CLOSING_TEXT = { ["("] = ")", ["["] = "]", ["{"] = "}" }

-- A closing token was expected: find the opening token it would close.
-- Returns the position where the closing token was expected, the message
-- and a note that points at the opening token.
function Language:check_match_err(code, tokens, slot, name)
  local opener = CLOSERS[name]
  for _, entry in ipairs(slot) do
    if entry.token == name then
      local count = 0
      for k = math.min(entry.idx, #tokens), 1, -1 do
        local tok = tokens[k]
        if tok.token == name then
          count = count + 1
        elseif tok.token == opener then
          count = count - 1
          if count < 0 then
            local closing = CLOSING_TEXT[tok[1]]
            local msg = closing and ("'" .. closing .. "' expected") or "closing token expected"
            local line, col = token_line_col(code, tok)
            local note = string.format("matching token '%s' found at %s:%s", tok[1], line, col)
            return token_position(tokens, entry.idx), msg, note
          end
        end
      end
      return nil
    end
  end
  return nil
end

function Language:check_exp_err(code, tokens, slot)
  local tracker = self.tracker
  local stack = tracker:lastrulestack()
  for i = 1, stack.idx do
    if stack[i] == "exp" then
      return token_position(tokens, tracker:lasttoken().idx + 1), "invalid expression"
    end
  end
  return nil
end

-- Runs the tracking parser over tokens from init; true when it failed
-- with a parse error. Only a parse error leaves the tracking state at the
-- furthest point; after any other error (a backtrack limit, say) it tells
-- nothing. Running out of memory is no parse error at all.
local function track(tracker, tokens, init)
  local ok, err = pcall(tracker.match, tracker, tokens, init)
  if not ok then
    zel_errors.pass_memory_error(err)
  end
  return not ok and tracker.errmsg ~= nil
end

-- Re-runs the failed parse with a tracking parser, built on first need, so
-- that successful parses pay nothing for the diagnostic. When the parser's
-- root is a loop, the tracking parser starts near the failure instead of at
-- the first token (see Parser.restart); it runs over the whole list when
-- that start does not reach the point where the parse failed. Returns the
-- position, the message and an optional note of the first check that
-- applies; with none, the furthest token that the parse tried.
function Language:determine_parse_error(code, tokens)
  local tracker = self.tracker
  if not tracker then
    tracker = Parser { specification = self.specification, root = self.root, DEBUG = true }
    self.tracker = tracker
  end
  local failed_at, from = self.parser:restart()
  local failed = from and track(tracker, tokens, from)
  if not (failed and tracker.rulestack.toklistidx == failed_at) then
    failed = track(tracker, tokens)
  end
  if not failed then
    return nil
  end
  local slot = tracker:lastslot()
  local furthest = tracker.rulestack.toklistidx
  for _, closer in ipairs(CLOSER_ORDER) do
    local pos, msg, note = self:check_match_err(code, tokens, slot, closer)
    if pos then
      return pos, msg, note, furthest
    end
  end
  local pos, msg = self:check_exp_err(code, tokens, slot)
  return pos, msg, nil, furthest
end

local function unexpected(code, tokens, idx)
  local tok
  tok, idx = skip_comments(tokens, idx)
  if tok then
    return tok.start_idx, "unexpected '" .. tostring(tok[1]) .. "'"
  end
  return token_position(tokens, idx), "unexpected end of input"
end

-- The message of a failed parse. The parser's message stands at the token
-- where its error mark was made; the diagnostic's message replaces it when
-- the diagnostic points elsewhere (the parse went further than the mark)
-- or the parser has none. With neither, the furthest token tried is shown.
function Language:parse_error_message(code, tokens)
  local parser = self.parser
  local found, pos, msg, note, furthest = pcall(self.determine_parse_error, self, code, tokens)
  if not found then
    zel_errors.pass_memory_error(pos)
    pos, msg, note, furthest = nil, nil, nil, nil
  end
  local marked = next(parser.errors.ctxs.ctxs) ~= nil
  local mark_pos = marked and token_position(tokens, parser.errpos + 1)
  if marked and parser.errmsg ~= "" and (not pos or pos == mark_pos) then
    pos, msg = mark_pos, parser.errmsg
  elseif not pos then
    pos, msg = unexpected(code, tokens, marked and parser.errpos + 1 or furthest or 1)
  end
  local text = Language.located(code, pos, msg)
  if note then
    text = text .. "\n" .. note
  end
  return text, pos
end

-- A lexical error at the offending character; an error raised by the
-- specification's own code is passed on as it is.
function Language:lexer_error_message(code, err)
  local lexer = self.lexer
  local msg = tostring(err)
  if lexer.erridx and lexer.errmsg == msg then
    return Language.located(code, lexer.errstart or lexer.erridx - 1, msg)
  end
  return msg
end

-- The message of a failed parse: located for a syntax error; any other
-- error (a backtrack limit, a handler's own error) keeps its text, without
-- the toolkit's own chunk position, which tells the user nothing.
function Language:parse_failure(code, tokens, err)
  if self.parser.errmsg == nil then
    local msg = string.gsub(tostring(err), '^%[string "codepeg2%.[%w_]+"%]:%d+: ', "")
    return "parser error: " .. msg
  end
  local text, pos = self:parse_error_message(code, tokens)
  return "parser error: " .. text, pos
end

local function lex_and_parse(self, code)
  local lexer, parser = self.lexer, self.parser
  lexer.erridx, lexer.errstart, lexer.errmsg = nil, nil, nil
  local ok, tokens = pcall(lexer.match, lexer, code)
  if not ok then
    zel_errors.pass_memory_error(tokens)
    error("lexer error: " .. self:lexer_error_message(code, tokens), 0)
  end
  local tree
  ok, tree = pcall(parser.match, parser, tokens)
  if not ok then
    zel_errors.pass_memory_error(tree)
    -- the diagnostic's own parse runs with the same limit
    local made, msg = pcall(self.parse_failure, self, code, tokens, tree)
    if not made then
      zel_errors.pass_memory_error(msg)
    end
    error(made and msg or ("parser error: " .. tostring(tree)), 0)
  end
  return tree
end

-- A located error of a recovering match.
local function noted(code, message, pos)
  local line, column
  if pos then
    local _
    _, line, column = locate(code, pos)
  end
  return { message = message, pos = pos, line = line, column = column }
end

-- The items of a tree of the root: its children, or the tree itself when
-- the root collapsed to its only item.
local function root_items(tree, root)
  if type(tree) == "table" and tree.rule == root then
    return tree
  end
  return { tree }
end

-- The tree of a recovering match: the root node of the first part that
-- parsed, the items of every later part added to it.
local function join_trees(tree, part, root)
  local items = root_items(part, root)
  if tree == nil then
    if items == part then return part end
    tree = { rule = root }
  end
  for _, item in ipairs(items) do tree[#tree + 1] = item end
  return tree
end

-- The tokens of part from i to j.
local function slice(list, i, j)
  local out = {}
  for k = i, j do out[#out + 1] = list[k] end
  return out
end

-- With `recover`, the name of a token: a lexical or syntax error is noted
-- and the match goes on, after the offending character, or after the next
-- token of that name, so that one match reports every error of the text.
-- Returns the tree and the list of errors, each a table with `message` (as
-- match raises it), `pos`, `line` and `column`, in source order. When the
-- root is a loop (`Rule(V"statement"^0, "program")`), the tree is its node
-- with every item that parsed: those before each syntax error and those
-- after the last; with any other root it is nil after a syntax error.
function Language:match_recovering(code)
  local lexer, parser = self.lexer, self.parser
  local errors, tokens = {}, {}
  local from = 1
  -- the tokens, going on after each lexical error
  while from <= #code + 1 do
    lexer.erridx, lexer.errstart, lexer.errmsg = nil, nil, nil
    local ok, part = pcall(lexer.patt.match, lexer.patt, code, from)
    if ok then
      for _, tok in ipairs(part or {}) do tokens[#tokens + 1] = tok end
      break
    end
    zel_errors.pass_memory_error(part)
    if not lexer.erridx then zel_errors.rethrow(part) end
    local stop = lexer.errstart or lexer.erridx - 1
    errors[#errors + 1] = noted(code, "lexer error: " .. self:lexer_error_message(code, part), stop)
    -- the tokens before the error, then on after the offending text
    local done, before = pcall(lexer.patt.match, lexer.patt, code:sub(1, stop - 1), from)
    if done then
      for _, tok in ipairs(before or {}) do tokens[#tokens + 1] = tok end
    end
    from = math.max(lexer.erridx, from + 1)
  end
  if lexer.line_numbers then lexer:add_line_numbers_to_tokens(tokens, code) end
  -- the parse, going on after the next synchronising token past each error
  local tree
  local syntax_error = false
  local first = 1
  while first <= #tokens do
    local part = slice(tokens, first, #tokens)
    local ok, result = pcall(parser.match, parser, part)
    if ok then
      tree = join_trees(tree, result, self.root)
      break
    end
    zel_errors.pass_memory_error(result)
    syntax_error = true
    local reached = parser.root_is_loop and parser.progress or 1
    local made, msg, pos = pcall(self.parse_failure, self, code, part, result)
    if not made then
      zel_errors.pass_memory_error(msg)
      msg, pos = "parser error: " .. tostring(result), nil
    end
    errors[#errors + 1] = noted(code, msg, pos)
    if reached > 1 then
      -- the items read before the error
      local done, items = pcall(parser.match, parser, slice(part, 1, reached - 1))
      if done then
        tree = join_trees(tree, items, self.root)
      else
        zel_errors.pass_memory_error(items)
      end
    end
    local at = first + reached - 1
    if pos then
      while at <= #tokens and tokens[at].start_idx < pos do at = at + 1 end
    end
    while at <= #tokens and tokens[at].token ~= self.recover do at = at + 1 end
    first = at + 1
  end
  table.sort(errors, function(a, b) return (a.pos or 0) < (b.pos or 0) end)
  if syntax_error and not parser.root_is_loop then tree = nil end
  return tree, errors
end

-- Errors are raised without a position: they are about the source text,
-- not about the code that called match. However the match ends, the
-- backtrack limit is put back, once, here.
local MAX_LIMIT = 2147483647

function Language:match(code)
  local limit = self.maxstack
  if type(limit) ~= "number" or limit ~= math.floor(limit) or limit < 1 or limit > MAX_LIMIT then
    error(string.format("codepeg2.Language: maxstack must be a whole number from 1 to %d, not %s",
      MAX_LIMIT, tostring(limit)), 2)
  end
  local previous = listlpeg.setmaxstack(limit)
  local ok, result, errors = pcall(self.recover and self.match_recovering or lex_and_parse, self, code)
  listlpeg.setmaxstack(previous)
  if not ok then
    zel_errors.rethrow(result)
  end
  if self.recover then return result, errors end
  return result
end

return Language
