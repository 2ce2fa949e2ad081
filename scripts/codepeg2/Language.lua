-- A lexer and a parser built from one specification and start rule, with
-- a located diagnostic for parse errors.
local Lexer = require "codepeg2.Lexer"
local Parser = require "codepeg2.Parser"

local Language = {}
Language.__index = Language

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
-- position at which it starts. A line ends after a line feed, a carriage
-- return, or a carriage return and line feed pair.
function Language.find_line(code, pos)
  local number, start, len = 1, 1, #code
  while start <= len do
    local stop = string.find(code, "[\r\n]", start)
    if not stop then
      stop = len
    elseif string.sub(code, stop, stop + 1) == "\r\n" then
      stop = stop + 1
    end
    if stop >= pos then
      return string.sub(code, start, stop), number, start
    end
    number = number + 1
    start = stop + 1
  end
  return "", number, start
end

-- Shows msg under the source line with a caret at the column; tabs are
-- kept in the marker line so that the caret lines up.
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

local function locate(code, tok)
  local line, number, start = Language.find_line(code, tok.start_idx)
  return line, number, tok.start_idx - start + 1
end

function Language:located_error(code, tok, msg)
  local line, number, col = locate(code, tok)
  return Language.error_text(line, number, col, msg)
end

local CLOSERS = {
  RIGHT_PAREN = "LEFT_PAREN",
  RIGHT_BRACKET = "LEFT_BRACKET",
  RIGHT_BRACE = "LEFT_BRACE",
}

-- A closing token was expected: find the opening token it would close.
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
            local where = tokens[entry.idx + 1] or tokens[entry.idx] or tokens[#tokens]
            local _, number, col = locate(code, tok)
            local msg = string.format("matching token '%s' found at %s:%s", tok[1], number, col)
            return self:located_error(code, where, msg)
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
      local last = tracker:lasttoken().idx
      local where = tokens[last + 1] or tokens[last] or tokens[#tokens]
      if where then
        return self:located_error(code, where, "invalid expression")
      end
      return nil
    end
  end
  return nil
end

-- Re-runs the failed parse once with a tracking parser, built on first
-- need, so that successful parses pay nothing for the diagnostic.
function Language:determine_parse_error(code, tokens)
  local tracker = self.tracker
  if not tracker then
    tracker = Parser { specification = self.specification, root = self.root, DEBUG = true }
    self.tracker = tracker
  end
  -- Only a parse error leaves the tracking state at the furthest point;
  -- after any other error (a backtrack limit, say) it tells nothing.
  if pcall(tracker.match, tracker, tokens) or tracker.errmsg == nil then
    return nil
  end
  local slot = tracker:lastslot()
  return self:check_match_err(code, tokens, slot, "RIGHT_PAREN")
    or self:check_match_err(code, tokens, slot, "RIGHT_BRACKET")
    or self:check_match_err(code, tokens, slot, "RIGHT_BRACE")
    or self:check_exp_err(code, tokens, slot)
end

function Language:match(code)
  local lexer, parser = self.lexer, self.parser
  local ok, tokens = pcall(lexer.match, lexer, code)
  if not ok then
    error("lexer error: " .. tostring(tokens))
  end
  local tree
  ok, tree = pcall(parser.match, parser, tokens)
  if not ok then
    -- The diagnostic is a help only: whatever happens while it is made,
    -- the parser's error is what gets raised.
    local found, diagnostic = pcall(self.determine_parse_error, self, code, tokens)
    if found and diagnostic then
      print(diagnostic)
    end
    error("parser error: " .. tostring(tree))
  end
  return tree
end

return Language
