-- Closures: functions made at run time and called through upvalues,
-- higher-order helpers (map, filter, fold, compose), closure iterators,
-- memoisation and varargs.
local N = 800000

local function map(t, f)
  local r = {}
  for i = 1, #t do
    r[i] = f(t[i])
  end
  return r
end

local function filter(t, keep)
  local r = {}
  for i = 1, #t do
    local v = t[i]
    if keep(v) then
      r[#r + 1] = v
    end
  end
  return r
end

local function fold(t, f, acc)
  for i = 1, #t do
    acc = f(acc, t[i])
  end
  return acc
end

local function compose(...)
  local fs = { ... }
  return function(x)
    for i = #fs, 1, -1 do
      x = fs[i](x)
    end
    return x
  end
end

local function range(from, to, step)
  local i = from - step
  return function()
    i = i + step
    if i <= to then
      return i
    end
  end
end

local function counter()
  local n = 0
  return function(by)
    n = n + (by or 1)
    return n
  end
end

local function memoize(f)
  local cache = {}
  return function(x)
    local v = cache[x]
    if v == nil then
      v = f(x)
      cache[x] = v
    end
    return v
  end
end

local function run()
  local t = {}
  for i in range(1, N, 1) do
    t[#t + 1] = i
  end
  local adders = {}
  for k = 1, 8 do
    adders[k] = function(x)
      return x + k
    end
  end
  local f = compose(adders[1], function(x) return x * 3 end, adders[5])
  local mapped = map(t, f)
  local odd = filter(mapped, function(v) return v % 2 == 1 end)
  local sum = fold(odd, function(acc, v) return acc + v end, 0)

  local count = counter()
  for _ = 1, N do
    count()
  end
  count(-N / 2)

  local fib
  fib = memoize(function(n)
    if n < 2 then
      return n
    end
    return fib(n - 1) + fib(n - 2)
  end)
  local total = 0
  for i = 1, N / 20 do
    local made = memoize(function(x) return x * i end)
    total = total + made(i) + made(i) + fib(i % 40)
  end

  local function sum_all(...)
    local s = 0
    for i = 1, select("#", ...) do
      s = s + select(i, ...)
    end
    return s
  end
  local vs = 0
  for i = 1, N / 4 do
    vs = vs + sum_all(i, 1, 2, 3)
  end
  return table.concat({ #odd, sum, count(0), total, vs }, " ")
end

-- The same figures by formula and plain loops: f(x) = 3x + 16 is odd for
-- odd x.
local function expected()
  local half, quarter = N / 2, N / 4
  local a, b = 0, 1
  local fibs = {}
  for i = 0, 39 do
    fibs[i], a, b = a, b, a + b
  end
  local total = 0
  for i = 1, N / 20 do
    total = total + 2 * i * i + fibs[i % 40]
  end
  return table.concat({ half, 3 * half * half + 16 * half, half, total,
    quarter * (quarter + 1) / 2 + 6 * quarter }, " ")
end

return { run = run, expected = expected() }
