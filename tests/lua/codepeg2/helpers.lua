-- The shared harness plus what only the grammar toolkit tests need.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })

H.test = T.case

local show = T.show

local function dump(v, depth)
  depth = depth or 0
  if type(v) ~= "table" then
    return show(v)
  end
  if depth > 6 then
    return "{...}"
  end
  local keys = {}
  for k in pairs(v) do
    keys[#keys + 1] = k
  end
  table.sort(keys, function(x, y)
    local tx, ty = type(x), type(y)
    if tx ~= ty then
      return tx < ty
    end
    return x < y
  end)
  local parts = {}
  for _, k in ipairs(keys) do
    local key = type(k) == "number" and "[" .. k .. "]" or tostring(k)
    parts[#parts + 1] = key .. "=" .. dump(v[k], depth + 1)
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end
H.dump = dump

-- Calls fn with print redirected; returns the printed lines.
function H.capture(fn)
  local lines = {}
  local saved = print
  print = function(...)
    local parts = {}
    for i = 1, select("#", ...) do
      parts[i] = tostring((select(i, ...)))
    end
    lines[#lines + 1] = table.concat(parts, "\t")
  end
  local ok, err = pcall(fn)
  print = saved
  if not ok then
    error(err, 0)
  end
  return lines
end

-- Token names and texts of a token list, for compact comparisons.
function H.summary(tokens)
  local out = {}
  for i, tok in ipairs(tokens) do
    out[i] = tok.token .. ":" .. tok[1]
  end
  return out
end

return H
