-- A plain stack: the table itself holds entries 1..idx.
-- The first generation's codepeg.Stack is built from this file, its
-- requires renamed to the first generation's modules.
local Stack = {}
Stack.__index = Stack

setmetatable(Stack, {
  __call = function(class, init)
    local self = setmetatable(init or {}, class)
    self.idx = 0
    return self
  end,
})

function Stack:push(v)
  self.idx = self.idx + 1
  self[self.idx] = v
end

function Stack:pop()
  self[self.idx] = nil
  self.idx = self.idx - 1
end

-- Cuts the stack back to height idx; it never grows the stack.
function Stack:set(idx)
  assert(idx <= self.idx, "Stack:set would grow the stack")
  for i = self.idx, idx + 1, -1 do
    self[i] = nil
  end
  self.idx = idx
end

return Stack
