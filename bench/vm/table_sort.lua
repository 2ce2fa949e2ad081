-- Table sort: table.sort of numbers with the default order and with a Lua
-- comparison, of strings, and of records by two keys; each result checked
-- in order.
local COUNT = 160000

local function numbers(n, seed)
  local t, x = {}, seed
  for i = 1, n do
    x = (x * 16807) % 2147483647
    t[i] = x
  end
  return t
end

local function ordered(t, before)
  for i = 2, #t do
    if before(t[i], t[i - 1]) then
      return false
    end
  end
  return true
end

local function less(a, b)
  return a < b
end

local function greater(a, b)
  return a > b
end

local function by_group_then_id(a, b)
  if a.group ~= b.group then
    return a.group < b.group
  end
  return a.id < b.id
end

local function run()
  local sums = {}
  local a = numbers(COUNT, 1)
  table.sort(a)
  assert(ordered(a, less), "numbers out of order")
  sums[#sums + 1] = a[1] .. ":" .. a[COUNT]

  local b = numbers(COUNT, 7)
  table.sort(b, greater)
  assert(ordered(b, greater), "numbers out of descending order")
  sums[#sums + 1] = b[1] .. ":" .. b[COUNT]

  local words = {}
  for i, v in ipairs(numbers(COUNT / 2, 3)) do
    words[i] = string.format("w%x", v)
  end
  table.sort(words)
  assert(ordered(words, less), "strings out of order")
  sums[#sums + 1] = words[1] .. ":" .. words[#words]

  local records = {}
  for i, v in ipairs(numbers(COUNT / 2, 11)) do
    records[i] = { id = i, group = v % 97 }
  end
  table.sort(records, by_group_then_id)
  assert(ordered(records, by_group_then_id), "records out of order")
  sums[#sums + 1] = records[1].id .. ":" .. records[#records].id
  return table.concat(sums, " ")
end

return { run = run }
