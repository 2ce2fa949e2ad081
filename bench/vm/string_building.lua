-- String building: the ways Lua programs make text, a buffer table joined
-- by table.concat, repeated concatenation, string.format, string.rep,
-- gsub with a function and with a table, byte and char.
local ROWS = 120000

local function csv(rows)
  local out = {}
  for i = 1, rows do
    out[#out + 1] = string.format("%d,%s,%.2f,%s", i, "name" .. i, i / 7, i % 2 == 0 and "even" or "odd")
  end
  return table.concat(out, "\n")
end

-- One growing string: each step copies it, as a naive program does.
local function concatenated(n)
  local s = ""
  for i = 1, n do
    s = s .. (i % 10)
  end
  return s
end

local function escaped(text)
  local map = { ["<"] = "&lt;", [">"] = "&gt;", ["&"] = "&amp;" }
  return (text:gsub("[<>&]", map))
end

local function caesar(text)
  local a, z = string.byte("a"), string.byte("z")
  return (text:gsub("%a", function(c)
    local b = c:byte()
    if b >= a and b <= z then
      return string.char((b - a + 13) % 26 + a)
    end
    return c
  end))
end

local function hash(s)
  local h = 0
  for i = 1, #s, 7 do
    h = (h * 31 + s:byte(i)) % 2147483647
  end
  return h
end

local function run()
  local text = csv(ROWS)
  local grown = concatenated(10000)
  local page = escaped(string.rep("<b>a & b</b> ", ROWS / 4))
  local rotated = caesar(text:sub(1, 200000))
  if caesar(rotated) ~= text:sub(1, 200000) then
    error("string building: rot13 twice changed the text")
  end
  local fields = 0
  for _ in text:gmatch("[^,\n]+") do
    fields = fields + 1
  end
  if fields ~= 4 * ROWS then
    error("string building: " .. fields .. " fields in " .. ROWS .. " rows")
  end
  return table.concat({ #text, hash(text), #grown, hash(grown), #page, hash(page), hash(rotated) }, " ")
end

return { run = run }
