-- Spectral norm of the infinite matrix A(i, j) = 1 / ((i+j)(i+j+1)/2 + i + 1)
-- by the power method: calls of a small function in double loops over
-- arrays of numbers.
local N = 420

local function a(i, j)
  local ij = i + j - 1
  return 1.0 / (ij * (ij - 1) * 0.5 + i)
end

local function av(x, y, n)
  for i = 1, n do
    local s = 0
    for j = 1, n do
      s = s + a(i, j) * x[j]
    end
    y[i] = s
  end
end

local function atv(x, y, n)
  for i = 1, n do
    local s = 0
    for j = 1, n do
      s = s + a(j, i) * x[j]
    end
    y[i] = s
  end
end

local function atav(x, y, t, n)
  av(x, t, n)
  atv(t, y, n)
end

local function matrix_norm(n)
  local u, v, t = {}, {}, {}
  for i = 1, n do
    u[i] = 1
  end
  for _ = 1, 10 do
    atav(u, v, t, n)
    atav(v, u, t, n)
  end
  local vbv, vv = 0, 0
  for i = 1, n do
    local ui, vi = u[i], v[i]
    vbv, vv = vbv + ui * vi, vv + vi * vi
  end
  return math.sqrt(vbv / vv)
end

local function run()
  -- The published figure for n = 100 checks the method.
  local small = string.format("%.9f", matrix_norm(100))
  if small ~= "1.274219991" then
    error("spectral-norm: n = 100 gave " .. small)
  end
  return string.format("%.9f", matrix_norm(N))
end

return { run = run }
