-- The shared harness plus what only the listlpeg tests need.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })

-- The values a call returned (a pack) against the wanted list, value by
-- value, their count included.
function H.values(got, want, label)
  T.eq(got.n, want.n or #want, (label or "") .. ": number of values " .. T.show(got))
  for i = 1, got.n do
    T.eq(got[i], want[i], (label or "") .. ": value " .. i)
  end
end

H.done = T.finish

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

return H
