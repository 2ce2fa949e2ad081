-- Records the path of open rules at the furthest token a parse reached.
-- Two stacks are kept: the current one and a saved one; whenever a parse
-- backtracks after having matched tokens, the stacks are exchanged so that
-- the path that got further is not overwritten.
-- The first generation's codepeg.Rulestack is built from this file, its
-- requires renamed to the first generation's modules.
local Stack = require "codepeg2.Stack"
local Tokenlist = require "codepeg2.Tokenlist"

local Rulestack = {}
Rulestack.__index = Rulestack

setmetatable(Rulestack, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    self.stacks = { Stack(), Stack() }
    self.stackidx = 0
    self.tokidxs = { 0, 0 }
    self.matched = false
    self.tokenlist = Tokenlist()
    self.toklistidx = 0
    self.lastmatch = { idx = 0 }
    return self
  end,
})

function Rulestack:top()
  return self.stacks[1][self.stackidx]
end

function Rulestack:swap(idx, name)
  local stacks, tokidxs = self.stacks, self.tokidxs
  stacks[1], stacks[2] = stacks[2], stacks[1]
  tokidxs[1], tokidxs[2] = tokidxs[2], tokidxs[1]
  local current, saved = stacks[1], stacks[2]
  local depth = self.stackidx
  if depth <= current.idx then
    current:set(depth)
  end
  for i = 1, depth do
    current[i] = saved[i]
  end
  current.idx = depth
  self.matched = false
end

function Rulestack:checkidx(idx, name)
  if not self.matched then
    return
  end
  local tokidxs = self.tokidxs
  if idx < tokidxs[1] then
    if tokidxs[2] < tokidxs[1] then
      self:swap(idx, name)
    else
      tokidxs[1] = idx
    end
  else
    self:swap(idx, name)
  end
end

function Rulestack:push(idx, name)
  self:checkidx(idx, name)
  local current = self.stacks[1]
  current:set(self.stackidx)
  current:push(name)
  self.stackidx = current.idx
  self.tokidxs[1] = idx
end

function Rulestack:popfail(idx, name)
  self:checkidx(idx, name)
  self.stackidx = self.stackidx - 1
end

function Rulestack:popmatch(idx, name)
  self.stackidx = self.stackidx - 1
  self.tokidxs[1] = idx
  if idx >= self.toklistidx then
    self.tokenlist:remove(name)
  end
end

function Rulestack:tokentry(idx, name)
  if idx > self.toklistidx then
    self.tokenlist:clear()
    self.toklistidx = idx
  end
  if idx == self.toklistidx then
    self.tokenlist:append(name, self:top())
  end
end

function Rulestack:tokenmatch(idx, name, tok)
  self.matched = true
  if idx >= self.lastmatch.idx then
    self.lastmatch = { idx = idx, tok = tok, rule = self:top() }
  end
end

function Rulestack:laststack()
  if self.tokidxs[1] > self.tokidxs[2] then
    return self.stacks[1]
  end
  return self.stacks[2]
end

function Rulestack:print()
  local tokidxs = self.tokidxs
  if tokidxs[1] >= tokidxs[2] then
    print("\t___ 1 is equal or further")
  else
    print("\t___ 2 is further")
  end
  local current = self.stacks[1]
  print(string.format("\t___ tok: %d  idx: %d", tokidxs[1], current.idx))
  for i = 1, current.idx do
    local line = "\t___ " .. i .. " " .. string.format("%-24s", tostring(current[i]))
    if i == self.stackidx then
      line = line .. "<----------"
    end
    print(line)
  end
  print("")
end

return Rulestack
