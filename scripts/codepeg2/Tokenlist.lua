-- A duplicate-free list of (token name, rule name) pairs, kept as two
-- parallel lists in insertion order.
-- The first generation's codepeg.Tokenlist is built from this file, its
-- requires renamed to the first generation's modules.
local Tokenlist = {}
Tokenlist.__index = Tokenlist

setmetatable(Tokenlist, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    self.tokens = {}
    self.rules = {}
    return self
  end,
})

function Tokenlist:clear()
  self.tokens = {}
  self.rules = {}
end

function Tokenlist:append(tok, rule)
  local tokens, rules = self.tokens, self.rules
  for i = 1, #tokens do
    if tokens[i] == tok and rules[i] == rule then
      return
    end
  end
  tokens[#tokens + 1] = tok
  rules[#rules + 1] = rule
end

function Tokenlist:remove(rule)
  local tokens, rules = self.tokens, self.rules
  for i = #rules, 1, -1 do
    if rules[i] == rule then
      table.remove(tokens, i)
      table.remove(rules, i)
    end
  end
end

function Tokenlist:findtoken(tok)
  local tokens = self.tokens
  for i = 1, #tokens do
    if tokens[i] == tok then
      return i
    end
  end
  return nil
end

local function resolve(list, idx)
  if idx < 0 then
    idx = #list + 1 + idx
  end
  return list[idx]
end

function Tokenlist:token(idx)
  return resolve(self.tokens, idx)
end

function Tokenlist:rule(idx)
  return resolve(self.rules, idx)
end

function Tokenlist:print()
  local n = #self.tokens
  local width = #tostring(n)
  for i = 1, n do
    local tok = tostring(self.tokens[i])
    print(string.format("%" .. width .. "d  %-15s%s", i, tok, tostring(self.rules[i])))
  end
end

return Tokenlist
