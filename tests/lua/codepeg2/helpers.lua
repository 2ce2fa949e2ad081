-- Small assertion helpers shared by the grammar toolkit tests.
local H = {}

local passed, failed = 0, 0

local function show(v)
  if type(v) == "string" then
    return string.format("%q", v)
  end
  return tostring(v)
end

-- Deep comparison of plain data (tables compared by keys and values).
local function same(a, b, seen)
  if a == b then
    return true
  end
  if type(a) ~= "table" or type(b) ~= "table" then
    return false
  end
  seen = seen or {}
  if seen[a] == b then
    return true
  end
  seen[a] = b
  for k, v in pairs(a) do
    if not same(v, b[k], seen) then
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

local function dump(v, depth)
  depth = depth or 0
  if type(v) ~= "table" then
    return show(v)
  end
  if depth > 6 then
    return "{...}"
  end
  local keys = {}
  for k in pairs(v) do
    keys[#keys + 1] = k
  end
  table.sort(keys, function(x, y)
    local tx, ty = type(x), type(y)
    if tx ~= ty then
      return tx < ty
    end
    return x < y
  end)
  local parts = {}
  for _, k in ipairs(keys) do
    local key = type(k) == "number" and "[" .. k .. "]" or tostring(k)
    parts[#parts + 1] = key .. "=" .. dump(v[k], depth + 1)
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end
H.dump = dump

function H.eq(actual, expected, what)
  if not same(actual, expected) then
    error((what or "value") .. ": expected " .. dump(expected) .. ", got " .. dump(actual), 2)
  end
end

function H.ok(cond, what)
  if not cond then
    error((what or "condition") .. " does not hold", 2)
  end
end

-- Runs fn, which must raise; returns the message. With a plain-text
-- expectation the message must contain it.
function H.raises(fn, expected, what)
  local ok, msg = pcall(fn)
  if ok then
    error((what or "call") .. ": expected an error" .. (expected and (" containing " .. show(expected)) or ""), 2)
  end
  msg = tostring(msg)
  if expected and not string.find(msg, expected, 1, true) then
    error((what or "call") .. ": error " .. show(msg) .. " does not contain " .. show(expected), 2)
  end
  return msg
end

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

-- Groups checks under a name; a failing group is reported and counted,
-- and the file fails at the end.
function H.test(name, fn)
  local ok, err = xpcall(fn, debug.traceback)
  if ok then
    passed = passed + 1
  else
    failed = failed + 1
    io.stderr:write("FAIL ", name, ": ", tostring(err), "\n")
  end
end

function H.finish()
  print(string.format("%d passed, %d failed", passed, failed))
  if failed > 0 then
    error(failed .. " test(s) failed", 0)
  end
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
