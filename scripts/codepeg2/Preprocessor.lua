-- Splits C-style source into directives, comments and code, and records
-- the values of simple definitions. It substitutes nothing.
local listlpeg = require "listlpeg"

local P, R, S, C, Ct, Cg, Cc = listlpeg.P, listlpeg.R, listlpeg.S, listlpeg.C,
  listlpeg.Ct, listlpeg.Cg, listlpeg.Cc

local Preprocessor = {}
Preprocessor.__index = Preprocessor

local DEFAULTS = {
  marker = "#",
  define = "define",
  ["if"] = "if",
  ifdef = "ifdef",
  endif = "endif",
  include = "include",
  pragma = "pragma",
}

setmetatable(Preprocessor, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    assert(self.specification, "Preprocessor: specification required")
    for k, v in pairs(DEFAULTS) do
      if self[k] == nil then
        self[k] = v
      end
    end
    self:build()
    self.defines = {}
    return self
  end,
})

local blank = S " \t"
local eol = P "\r\n" + S "\r\n"
local name = (R("az", "AZ") + P "_") * (R("az", "AZ", "09") + P "_") ^ 0

local function directive(patt, kind)
  return Ct(patt * Cg(Cc(kind), "token"))
end

function Preprocessor:build()
  local marker = P(self.marker)
  local comment = P "/*" * (P(1) - P "*/") ^ 0 * P "*/" + P "//" * (P(1) - eol) ^ 0
  local define = directive(
    C(marker * P(self.define) * blank ^ 1 * (P "\\" * eol + (P(1) - eol)) ^ 1) * eol,
    "define")
  local endif = marker * P(self.endif)
  local conditional = directive(
    C(marker * (P(self.ifdef) + P(self["if"])) * blank ^ 1 * (P(1) - endif) ^ 0 * endif),
    "conditional")
  local function line_directive(word, kind)
    return directive(C(marker * P(word) * blank ^ 1 * (P(1) - eol) ^ 1 * eol), kind)
  end
  local piece = C(comment) + define + conditional
    + line_directive(self.include, "include") + line_directive(self.pragma, "pragma")
  self.preprocessor = Ct((piece + C((P(1) - piece) ^ 1)) ^ 0)

  local params = P "(" * blank ^ 0 * (name * (blank ^ 0 * P "," * blank ^ 0 * name) ^ 0) ^ -1
    * blank ^ 0 * P ")"
  self.macro = marker * P(self.define) * blank ^ 0 * C(name) * blank ^ 0
    * (params * Cc(true) + Cc(false)) * C(P(1) ^ 0)
end

function Preprocessor:define_pattern(piece)
  local text = type(piece) == "table" and piece[1] or piece
  local macro_name, has_params, rest = self.macro:match(text)
  if not macro_name or has_params then
    return
  end
  local value = string.match(rest, "^%s*(%S*)")
  if value == "" then
    self.defines[macro_name] = true
  elseif string.find(value, "%d") then
    self.defines[macro_name] = tonumber(value)
  else
    self.defines[macro_name] = value
  end
end

function Preprocessor:process(code)
  local pieces = self.preprocessor:match(code)
  for _, piece in ipairs(pieces) do
    if type(piece) == "table" and piece.token == "define" then
      self:define_pattern(piece)
    end
  end
  return code
end

function Preprocessor:print_pptokens(pieces)
  for i, piece in ipairs(pieces) do
    print("")
    if type(piece) == "string" then
      print(i .. " " .. string.rep(".", 12) .. "'" .. piece .. "'")
    else
      print(i .. " " .. tostring(piece.token) .. " " .. string.rep(".", 5) .. "'" .. tostring(piece[1]) .. "'")
    end
  end
end

return Preprocessor
