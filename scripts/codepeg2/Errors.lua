-- Collector of the error marks that a parse makes, and the choice of the
-- message to report. The module value is a constructor function.
local DEFAULT_PRIORITY = 1000000

local Errors = {}
Errors.__index = Errors

local function append_path(path, name)
  if path == "" then
    return name
  end
  return path .. "." .. name
end

function Errors:start()
  self.ctxs = { idx = 0, ctxs = {} }
  self.ctx = ""
  self.errpos = 0
  self.errmsg = ""
end

function Errors:add(idx, ctx)
  local ctxs = self.ctxs
  if idx > ctxs.idx then
    ctxs.idx = idx
    ctxs.ctxs = { [ctx] = true }
  elseif idx == ctxs.idx then
    ctxs.ctxs[ctx] = true
  end
end

function Errors:mark(ctx, i)
  self:add(i, append_path(self.ctx, ctx))
  if i >= self.errpos then
    self.errmsg = ctx
    self.errpos = i
  end
end

function Errors:push_ctx(ctx)
  self.ctx = append_path(self.ctx, ctx)
end

function Errors:pop_ctx()
  self.ctx = self.ctx:match("^(.*)%.[^%.]*$") or ""
end

-- Paths are visited in sorted order so that equal priorities always give
-- the same answer: the first path in that order wins.
function Errors:geterr(tokens, handlers, messages)
  handlers = handlers or {}
  messages = messages or {}
  local paths = {}
  for path in pairs(self.ctxs.ctxs) do
    paths[#paths + 1] = path
  end
  table.sort(paths)
  local best, best_priority = nil, 0
  for _, path in ipairs(paths) do
    local ctx, priority = path, DEFAULT_PRIORITY
    local handler = handlers[path]
    if handler then
      local p, replacement = handler(tokens, self.ctxs.idx)
      if p then
        priority = p
      end
      if replacement then
        ctx = replacement
      end
    end
    if priority > best_priority then
      best, best_priority = ctx, priority
    end
  end
  local msg
  if best then
    msg = messages[best]
  else
    msg = messages[self.errmsg]
  end
  return msg or ""
end

return function()
  local self = setmetatable({}, Errors)
  self:start()
  return self
end
