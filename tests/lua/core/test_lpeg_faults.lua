-- LPeg 1.0.2 faults mended by patches/lua-lpeg, written in the style of
-- LPeg's own test.lua (checkerr finds the message anywhere in the error).
-- A crash or an assertion abort fails the file; the sanitizer build of it
-- is what shows the absence of undefined behaviour.
local T = require "tests.lua.harness"
local m = require "lpeg"

local function checkerr(msg, f, ...)
    local st, err = pcall(f, ...)
    T.ok(not st, "raises " .. msg)
    T.ok(m.match({ m.P(msg) + 1 * m.V(1) }, tostring(err)), "message " .. tostring(err))
end

T.case("a grammar inside a predicate hides no left recursion", function()
    -- was a segfault: getfirst recursed without end
    checkerr("rule 'S' may be left recursive", m.match,
        { "S", S = -m.P { m.P(1) } * m.V "S" + "c" }, "c")
    checkerr("rule 'S' may be left recursive", m.P, { "S", S = #m.P { m.P "x" } * m.V "S" })
    checkerr("rule 'S' may be left recursive", m.P, { "S", S = m.P { m.P "x" } ^ 0 * m.V "S" })
    -- a nested grammar that consumes input still ends the check
    assert(m.match(m.P { "S", S = m.P { m.P "a" } * m.V "S" + "c" }, "aac") == 4)
    assert(m.match(m.P { "S", S = -m.P { m.P "a" } * m.P "c" }, "c") == 2)
end)

T.case("huge repeat counts are too big", function()
    -- were signed overflow, then 13 to 16 GB
    checkerr("pattern too big", function() return m.R "09" ^ 1000000001 end)
    checkerr("pattern too big", function() return m.P(1) ^ 1000000001 end)
    checkerr("pattern too big", function() return m.P "ab" ^ -1000000001 end)
    checkerr("pattern too big", function() return m.P(1) ^ (2 ^ 40) end)
    checkerr("pattern too big", function() return m.P(1) ^ (0 / 0) end)
    checkerr("pattern too big", m.P, 2 ^ 40)
    checkerr("pattern too big", m.P, -2 ^ 31)
    -- counts below the limit behave as before
    assert(m.match(m.P "a" ^ 3, "aaaa") == 5)
    assert(not m.match(m.P "a" ^ 3, "aa"))
    assert(m.match(m.P "a" ^ -2, "aaa") == 3)
    assert(m.match(m.P(1) ^ 100000, string.rep("x", 100000)) == 100001)
    assert(m.match(m.P(-3), "ab") == 1)
end)

T.case("an and predicate drops its match-time captures", function()
    -- was an assertion abort in lpvm.c
    assert(m.match(#m.Cmt(m.P(true), function() return true, 1 end), "x") == 1)
    local t = { m.match(#m.Cmt(m.P(true), function() return true, 1, 2 end) * m.C(1) * m.Cc("k"), "x") }
    T.eq(t, { "x", "k" })
    t = { m.match(m.Cmt(1, function() return true, "a" end) * #m.Cmt(m.P(true), function() return true, "b" end)
        * m.Cmt(1, function() return true, "c" end), "xy") }
    T.eq(t, { "a", "c" })
end)

-- The child runs with a 512 KB stack, so that a moderate depth reaches the
-- end of it quickly (the same patterns about 100,000 deep reach an 8 MB stack).
local zel = arg and arg[-1]
T.case("deep patterns raise an error instead of crashing", function()
    T.ok(zel, "the command's path")
    local script = [[
local m = require "lpeg"
local function deep(n, step)
  local p = m.P"a"
  for i = 1, n do p = step(p, i) end
  return p
end
local shapes = {
  function(p) return m.P"b" + m.C(p) end,
  function(p, i) return p + m.P(tostring(i)) end,
  function(p, i) return m.P(tostring(i)) + p end,
  function(p) return -p end,
  function(p) return m.P(true) * #p end,
}
for _, step in ipairs(shapes) do
  local p = deep(8000, step)
  local ok, err = pcall(m.match, p, "a")
  io.write(tostring(ok), " ", tostring(err), "\n")
  -- a second match compiles again instead of running half-made code
  ok, err = pcall(m.match, p, "a")
  io.write(tostring(ok), " ", tostring(err), "\n")
end
]]
    local path = os.tmpname()
    local f = assert(io.open(path, "w"))
    f:write(script)
    f:close()
    local out = io.popen("ulimit -s 512 && '" .. zel .. "' '" .. path .. "' 2>&1; echo \"status $?\""):read("*a")
    os.remove(path)
    local lines = {}
    for line in out:gmatch("[^\n]+") do lines[#lines + 1] = line end
    T.eq(lines[#lines], "status 0", out)
    T.eq(#lines, 11, out)
    for i = 1, 10 do
        T.eq(lines[i], "false pattern nested too deeply (C stack overflow)", "line " .. i)
    end
end)

T.finish()
