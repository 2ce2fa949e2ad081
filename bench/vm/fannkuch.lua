-- Fannkuch-redux: every permutation of 1..n, generated in place, each
-- flipped until its first element is the first; the checksum alternates
-- the signs of the flip counts. Small arrays, tight index arithmetic.
local N = 9

local function fannkuch(n)
  local perm, perm1, count = {}, {}, {}
  local max_flips, checksum, index = 0, 0, 0
  for i = 0, n - 1 do
    perm1[i] = i
  end
  local r = n
  while true do
    while r ~= 1 do
      count[r - 1] = r
      r = r - 1
    end
    for i = 0, n - 1 do
      perm[i] = perm1[i]
    end
    local flips = 0
    local k = perm[0]
    while k ~= 0 do
      local i, j = 0, k
      while i < j do
        perm[i], perm[j] = perm[j], perm[i]
        i, j = i + 1, j - 1
      end
      flips = flips + 1
      k = perm[0]
    end
    if flips > max_flips then
      max_flips = flips
    end
    if index % 2 == 0 then
      checksum = checksum + flips
    else
      checksum = checksum - flips
    end
    -- The next permutation: rotate the first r + 1 elements until one of
    -- them has rotations left.
    while true do
      if r == n then
        return checksum, max_flips
      end
      local first = perm1[0]
      for i = 0, r - 1 do
        perm1[i] = perm1[i + 1]
      end
      perm1[r] = first
      count[r] = count[r] - 1
      if count[r] > 0 then
        break
      end
      r = r + 1
    end
    index = index + 1
  end
end

local function run()
  local checksum, flips = fannkuch(N)
  return checksum .. " " .. flips
end

-- The published figures for n = 9.
return { run = run, expected = "8629 30" }
