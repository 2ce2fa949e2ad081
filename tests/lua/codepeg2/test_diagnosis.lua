-- A failed parse whose root is a loop is explained by a tracking parse that
-- starts near the failure. Its message must be the one that a tracking
-- parse over the whole token list gives: every faulty program made from a
-- good one by dropping, doubling or replacing one token is checked.
local H = require "tests.lua.codepeg2.helpers"
local Language = require "codepeg2.Language"
local Parser = require "codepeg2.Parser"

local eq, ok, test = H.eq, H.ok, H.test

local here = (debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".")
local CALC = assert(loadfile(here .. "/../../../examples/codepeg2_calc.lua"))("library").SPEC

local BRACKETS = H.BRACKETS

-- The source with token k dropped, doubled or replaced by text.
local function variants(code, tokens)
  local out = {}
  for k, tok in ipairs(tokens) do
    local before, text, after = code:sub(1, tok.start_idx - 1), code:sub(tok.start_idx, tok.end_idx - 1),
      code:sub(tok.end_idx)
    out[#out + 1] = before .. after
    out[#out + 1] = before .. text .. " " .. text .. after
    out[#out + 1] = before .. ")" .. after
    out[#out + 1] = before .. "(" .. after
  end
  return out
end

-- The inits of the tracking parser's matches while fn runs.
local function tracked_inits(lang, fn)
  local inits = {}
  lang.tracker.match = function(self, tokens, init)
    inits[#inits + 1] = init or 1
    return Parser.match(self, tokens, init)
  end
  fn()
  lang.tracker.match = nil
  return inits
end

H.cases("a tracking parse from near the failure explains it as one over the whole list", {
  { "calculator", CALC, { name = "a variable name must follow 'let'", assign = "'=' expected",
      semicolon = "';' expected" },
    "let a = 1;\nlet b = (a + 2) * 3; -- note\nprint max(a, b) - 1;\nlet c = min(a, (b));\nprint c / 2;\n" },
  { "brackets", BRACKETS, { semicolon = "';' expected" },
    "1;\n[2 (3 + 4)];\nx * (y + [1 2]);\n# note\n(a);\n[[1] [2 3]];\n" },
}, function(c)
  local lang = Language { specification = c[2], root = "program" }
  lang.parser.error_messages = c[3]
  lang:match(c[4])
  pcall(lang.match, lang, "(")  -- builds the tracker
  local windows = 0
  for _, code in ipairs(variants(c[4], lang.lexer:match(c[4]))) do
    local tokens = lang.lexer:match(code)
    local msg
    local inits = tracked_inits(lang, function()
      local good, err = pcall(lang.match, lang, code)
      msg = not good and err
    end)
    if msg and msg:match("^parser error: %d") then
      -- over the whole list, as when no restart point is known
      local whole
      local all = tracked_inits(lang, function()
        pcall(lang.parser.match, lang.parser, tokens)
        lang.parser.restarts = {}
        whole = "parser error: " .. lang:parse_error_message(code, tokens)
      end)
      eq(all, { 1 }, "the whole list tracked for " .. string.format("%q", code))
      eq(msg, whole, "message for " .. string.format("%q", code))
      if inits[1] > 1 then windows = windows + 1 end
      ok(#inits == 1 or inits[#inits] == 1, "one tracking parse, or a fall back to the whole list")
    end
  end
  ok(windows > 0, "some failures explained from near them")
end)

H.finish()
