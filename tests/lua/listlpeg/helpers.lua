-- Assertion helpers shared by the listlpeg tests.
local H = {}

local passed = 0

local function show(v, depth)
  depth = depth or 0
  if type(v) == "string" then
    return string.format("%q", v)
  elseif type(v) ~= "table" or depth > 4 then
    return tostring(v)
  end
  local parts = {}
  local n = #v
  for i = 1, n do
    parts[#parts + 1] = show(v[i], depth + 1)
  end
  local keys = {}
  for k in pairs(v) do
    if not (type(k) == "number" and k >= 1 and k <= n and k % 1 == 0) then
      keys[#keys + 1] = k
    end
  end
  table.sort(keys, function(a, b)
    return tostring(a) < tostring(b)
  end)
  for _, k in ipairs(keys) do
    parts[#parts + 1] = "[" .. show(k, depth + 1) .. "]=" .. show(v[k], depth + 1)
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end
H.show = show

local function same(a, b)
  if a == b then
    return true
  end
  if type(a) ~= "table" or type(b) ~= "table" then
    return false
  end
  for k, v in pairs(a) do
    if not same(v, b[k]) then
      return false
    end
  end
  for k in pairs(b) do
    if a[k] == nil then
      return false
    end
  end
  return true
end
H.same = same

local function fail(label, msg)
  error((label and (label .. ": ") or "") .. msg, 3)
end

function H.ok(cond, label)
  if not cond then
    fail(label, "condition is false")
  end
  passed = passed + 1
end

-- Deep equality of two values.
function H.eq(got, want, label)
  if not same(got, want) then
    fail(label, "got " .. show(got) .. ", want " .. show(want))
  end
  passed = passed + 1
end

-- Compares the list of values a call returned with the wanted list.
function H.values(want, label, ...)
  local got = { n = select("#", ...), ... }
  local n = want.n or #want
  if got.n ~= n then
    fail(label, "got " .. got.n .. " values " .. show(got) .. ", want " .. n .. " " .. show(want))
  end
  for i = 1, n do
    if not same(got[i], want[i]) then
      fail(label, "value " .. i .. ": got " .. show(got[i]) .. ", want " .. show(want[i]))
    end
  end
  passed = passed + 1
end

-- f(...) must raise an error whose message contains text (plain).
function H.raises(text, label, f, ...)
  local ok, msg = pcall(f, ...)
  if ok then
    fail(label, "no error, wanted one containing " .. show(text))
  end
  if not tostring(msg):find(text, 1, true) then
    fail(label, "error " .. show(tostring(msg)) .. " does not contain " .. show(text))
  end
  passed = passed + 1
end

-- Runs Lua code in a child interpreter and returns what it wrote to
-- standard output (print writes there directly); with seconds, the child
-- is stopped after that long.
function H.output(code, seconds)
  local interp = arg and arg[-1] or "lua"
  local file = os.tmpname()
  local f = assert(io.open(file, "w"))
  f:write(code)
  f:close()
  local limit = seconds and string.format("timeout %d ", seconds) or ""
  local p = assert(io.popen(string.format("%s%q %q 2>&1", limit, interp, file)))
  local out = p:read("*a")
  p:close()
  os.remove(file)
  return out
end

function H.done()
  print(passed .. " passed, 0 failed")
end

return H
