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

-- Child mode of a script whose cases are tables with a name and a function
-- f: run as `script --case i`, it times case i, prints "seconds result" and
-- returns true.
function harness.child(cases)
  if not (arg and arg[1] == "--case") then
    return false
  end
  local c = cases[tonumber(arg[2])]
  collectgarbage()
  local start = os.clock()
  local r = c.f()
  io.write(string.format("%.6f %s\n", os.clock() - start, tostring(r)))
  return true
end

-- Times cases 1 to n with run_a and run_b (each takes the index and returns
-- seconds and a result) in interleaved rounds, each of the two first in
-- every other round; check(i, result_a, result_b) sees every pair. Returns
-- the two lists of times per case.
function harness.interleave(n, rounds, run_a, run_b, check)
  local ta, tb = {}, {}
  for i = 1, n do
    ta[i], tb[i] = {}, {}
  end
  for round = 1, rounds do
    for i = 1, n do
      local a, ra, b, rb
      if round % 2 == 1 then
        a, ra = run_a(i)
        b, rb = run_b(i)
      else
        b, rb = run_b(i)
        a, ra = run_a(i)
      end
      check(i, ra, rb)
      ta[i][round], tb[i][round] = a, b
    end
  end
  return ta, tb
end

return harness
