-- Binary trees: many short-lived trees built bottom-up and walked, beside
-- one long-lived tree; the allocator and the collector more than the VM.
local MAX_DEPTH = 14
local MIN_DEPTH = 4

local function bottom_up(depth)
  if depth == 0 then
    return {}
  end
  depth = depth - 1
  return { bottom_up(depth), bottom_up(depth) }
end

local function check(tree)
  local left = tree[1]
  if left then
    return 1 + check(left) + check(tree[2])
  end
  return 1
end

local function run()
  local lines = {}
  local stretch = MAX_DEPTH + 1
  lines[#lines + 1] = stretch .. ":" .. check(bottom_up(stretch))
  local long_lived = bottom_up(MAX_DEPTH)
  for depth = MIN_DEPTH, MAX_DEPTH, 2 do
    local iterations = 2 ^ (MAX_DEPTH - depth + MIN_DEPTH)
    local sum = 0
    for _ = 1, iterations do
      sum = sum + check(bottom_up(depth))
    end
    lines[#lines + 1] = iterations .. "x" .. depth .. ":" .. sum
  end
  lines[#lines + 1] = MAX_DEPTH .. ":" .. check(long_lived)
  return table.concat(lines, " ")
end

-- A full tree of depth d has 2^(d+1) - 1 nodes.
local function expected()
  local lines = { (MAX_DEPTH + 1) .. ":" .. (2 ^ (MAX_DEPTH + 2) - 1) }
  for depth = MIN_DEPTH, MAX_DEPTH, 2 do
    local iterations = 2 ^ (MAX_DEPTH - depth + MIN_DEPTH)
    lines[#lines + 1] = iterations .. "x" .. depth .. ":" .. iterations * (2 ^ (depth + 1) - 1)
  end
  lines[#lines + 1] = MAX_DEPTH .. ":" .. (2 ^ (MAX_DEPTH + 1) - 1)
  return table.concat(lines, " ")
end

return { run = run, expected = expected() }
