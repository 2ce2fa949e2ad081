-- Fasta: DNA sequences written as lines of 60 letters, one repeated from a
-- fixed text and two drawn letter by letter from cumulative probability
-- tables with a linear congruential generator. Text built into a buffer
-- instead of standard output.
local N = 180000
local LINE = 60

local ALU = "GGCCGGGCGCGGTGGCTCACGCCTGTAATCCCAGCACTTTGG" ..
  "GAGGCCGAGGCGGGCGGATCACCTGAGGTCAGGAGTTCGAGA" ..
  "CCAGCCTGGCCAACATGGTGAAACCCCGTCTCTACTAAAAAT" ..
  "ACAAAAATTAGCCGGGCGTGGTGGCGCGCGCCTGTAATCCCA" ..
  "GCTACTCGGGAGGCTGAGGCAGGAGAATCGCTTGAACCCGGG" ..
  "AGGCGGAGGTTGCAGTGAGCCGAGATCGCGCCACTGCACTCC" ..
  "AGCCTGGGCGACAGAGCGAGACTCCGTCTCAAAAA"

local IUB = {
  { "a", 0.27 }, { "c", 0.12 }, { "g", 0.12 }, { "t", 0.27 },
  { "B", 0.02 }, { "D", 0.02 }, { "H", 0.02 }, { "K", 0.02 },
  { "M", 0.02 }, { "N", 0.02 }, { "R", 0.02 }, { "S", 0.02 },
  { "V", 0.02 }, { "W", 0.02 }, { "Y", 0.02 },
}

local HOMO_SAPIENS = {
  { "a", 0.3029549426680 }, { "c", 0.1979883004921 },
  { "g", 0.1975473066391 }, { "t", 0.3015094502008 },
}

local IM, IA, IC = 139968, 3877, 29573

local function generator()
  local last = 42
  return function(max)
    last = (last * IA + IC) % IM
    return max * last / IM
  end
end

local function repeated(out, header, text, n)
  out[#out + 1] = header
  local doubled = text .. text
  local len, at = #text, 0
  while n > 0 do
    local m = n < LINE and n or LINE
    out[#out + 1] = doubled:sub(at + 1, at + m)
    at = (at + m) % len
    n = n - m
  end
end

-- Letters and their cumulative probabilities, in two arrays.
local function cumulative(table_)
  local letters, limits, p = {}, {}, 0
  for i, entry in ipairs(table_) do
    p = p + entry[2]
    letters[i], limits[i] = entry[1], p
  end
  limits[#limits] = 1
  return letters, limits
end

local function random_letters(out, header, table_, n, random)
  out[#out + 1] = header
  local letters, limits = cumulative(table_)
  local count = #letters
  local line = {}
  while n > 0 do
    local m = n < LINE and n or LINE
    for i = 1, m do
      local r = random(1)
      local k = 1
      while k < count and limits[k] < r do
        k = k + 1
      end
      line[i] = letters[k]
    end
    out[#out + 1] = table.concat(line, "", 1, m)
    n = n - m
  end
end

local function fasta(n)
  local out = {}
  local random = generator()
  repeated(out, ">ONE Homo sapiens alu", ALU, 2 * n)
  random_letters(out, ">TWO IUB ambiguity codes", IUB, 3 * n, random)
  random_letters(out, ">THREE Homo sapiens frequency", HOMO_SAPIENS, 5 * n, random)
  out[#out + 1] = ""
  return table.concat(out, "\n")
end

local function run()
  local text = fasta(N)
  local counts = {}
  for _, c in ipairs({ "a", "c", "g", "t", "B", "Y" }) do
    local _, k = text:gsub(c, "")
    counts[#counts + 1] = k
  end
  local letters, lines = 0, 0
  for line in text:gmatch("([^\n]*)\n") do
    if line:sub(1, 1) ~= ">" then
      if #line > LINE then
        error("fasta: a line of " .. #line .. " letters")
      end
      letters, lines = letters + #line, lines + 1
    end
  end
  return letters .. " " .. lines .. " " .. table.concat(counts, " ")
end

-- The three sequences hold 2N, 3N and 5N letters in lines of 60.
local function lines_of(n)
  return math.ceil(n / LINE)
end
local EXPECTED_HEAD = (10 * N) .. " " .. (lines_of(2 * N) + lines_of(3 * N) + lines_of(5 * N)) .. " "

local function check(result)
  return result:sub(1, #EXPECTED_HEAD) == EXPECTED_HEAD, "expected " .. EXPECTED_HEAD .. "..."
end

return { run = run, check = check }
