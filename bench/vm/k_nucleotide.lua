-- K-nucleotide: a DNA sequence drawn like fasta's third one, then the
-- frequencies of its one- and two-letter fragments and the counts of five
-- longer fragments, each by counting every fragment of that length in a
-- hash table keyed by substrings.
local LENGTH = 400000

local function sequence(n)
  local IM, IA, IC = 139968, 3877, 29573
  local last = 42
  local letters = { "A", "C", "G", "T" }
  local limits = { 0.3029549426680, 0.5009432431601, 0.6984905497992, 1 }
  local out = {}
  for i = 1, n do
    last = (last * IA + IC) % IM
    local r = last / IM
    local k = 1
    while limits[k] < r do
      k = k + 1
    end
    out[i] = letters[k]
  end
  return table.concat(out)
end

local function count(seq, length)
  local counts = {}
  for i = 1, #seq - length + 1 do
    local fragment = seq:sub(i, i + length - 1)
    counts[fragment] = (counts[fragment] or 0) + 1
  end
  return counts
end

local function frequencies(seq, length)
  local counts = count(seq, length)
  local list = {}
  for fragment, n in pairs(counts) do
    list[#list + 1] = { fragment, n }
  end
  table.sort(list, function(a, b)
    if a[2] ~= b[2] then
      return a[2] > b[2]
    end
    return a[1] < b[1]
  end)
  local total = #seq - length + 1
  local lines = {}
  for i, entry in ipairs(list) do
    lines[i] = string.format("%s %.3f", entry[1], 100 * entry[2] / total)
  end
  return table.concat(lines, ","), list
end

local FRAGMENTS = { "GGT", "GGTA", "GGTATT", "GGTATTTTAATT", "GGTATTTTAATTTATAGT" }

local function run()
  local seq = sequence(LENGTH)
  local parts = {}
  local single, list = frequencies(seq, 1)
  local sum = 0
  for _, entry in ipairs(list) do
    sum = sum + entry[2]
  end
  if #list ~= 4 or sum ~= LENGTH then
    error("k-nucleotide: single letters counted " .. sum .. " of " .. LENGTH)
  end
  parts[#parts + 1] = single
  parts[#parts + 1] = (frequencies(seq, 2))
  for _, fragment in ipairs(FRAGMENTS) do
    local n = count(seq, #fragment)[fragment] or 0
    -- A plain search, overlapping finds included, must count the same.
    local m, at = 0, 1
    while true do
      local found = seq:find(fragment, at, true)
      if not found then
        break
      end
      m, at = m + 1, found + 1
    end
    if n ~= m then
      error("k-nucleotide: " .. fragment .. " counted " .. n .. ", found " .. m)
    end
    parts[#parts + 1] = n .. " " .. fragment
  end
  return table.concat(parts, "; ")
end

return { run = run }
