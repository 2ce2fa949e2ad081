-- The shared harness plus what only the grammar toolkit tests need.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })

H.test = T.case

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
