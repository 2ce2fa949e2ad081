-- What the Lua benchmarks share: the least and the median of a list of
-- times, and one case timed in another interpreter run as a second process
-- (`interpreter script --case index`, which prints "seconds result").
local harness = {}

function harness.stats(times)
  local t = {}
  for i, v in ipairs(times) do
    t[i] = v
  end
  table.sort(t)
  local n = #t
  local median = n % 2 == 1 and t[(n + 1) / 2] or (t[n / 2] + t[n / 2 + 1]) / 2
  return t[1], median
end

-- The seconds and the result the case printed; `what` names it in the
-- error raised when the interpreter printed no figure.
function harness.run_case(interpreter, script, index, what)
  local p = assert(io.popen(string.format("%q %q --case %d", interpreter, script, index)))
  local line = p:read("*l")
  p:close()
  local t, result = (line or ""):match("^(%S+) (.*)$")
  if not t then
    error(interpreter .. " gave no figure for " .. what, 0)
  end
  return tonumber(t), result
end

return harness
