-- Deep recursion on the main thread of the zel command, whose stack the
-- library finds from its top before it reads the real bounds: a child runs
-- each case under a stack limit of 256 KB and of 8 MB, and gets the error
-- on the small stack (past the first 256 KB, where the real bounds are
-- read) and the result on the large one.  The thread cases are in
-- tests/engine/deep_recursion_test.cpp.
local T = require "tests.lua.harness"

local zel = arg and arg[-1]

local script = [[
local cases = {
  gsub = function()
    local function level(k)
      if k == 0 then return "x" end
      return (string.gsub("a", "a", function() return level(k - 1) end))
    end
    return level(190)
  end,
  pattern = function()
    local n = 50000
    return string.find(string.rep("a", n), string.rep("a?", n))
  end,
  parser = function()
    local nested = ("return function() "):rep(50) .. ("end "):rep(50)
    local refused
    local function level(k)
      local f, err = loadstring(nested)
      if not f then refused = err return end
      if k > 0 then string.gsub("a", "a", function() level(k - 1) end) end
    end
    level(90)
    if refused then error(refused, 0) end
    return "parsed"
  end,
}
for _, name in ipairs{ "gsub", "pattern", "parser" } do
  local ok, v = pcall(cases[name])
  io.write(name, " ", tostring(ok), " ", tostring(v), "\n")
end
]]

local function run(kb)
    local path = os.tmpname()
    local f = assert(io.open(path, "w"))
    f:write(script)
    f:close()
    local out = io.popen("ulimit -s " .. kb .. " && '" .. zel .. "' '" .. path .. "' 2>&1; echo \"status $?\""):read("*a")
    os.remove(path)
    local lines = {}
    for line in out:gmatch("[^\n]+") do lines[#lines + 1] = line end
    return lines, out
end

T.case("deep recursion on a 256 KB main thread fails plainly", function()
    T.ok(zel, "the command's path")
    local lines, out = run(256)
    T.eq(lines[#lines], "status 0", out)
    T.eq(#lines, 4, out)
    T.ok(lines[1]:match("^gsub false stack overflow %((.-)%)$"), lines[1])
    T.eq(lines[2], "pattern false stack overflow (string patterns)")
    T.ok(lines[3]:match("^parser false .*stack overflow %(Lua parser%)$"), lines[3])
end)

T.case("the same recursion on an 8 MB main thread runs to its end", function()
    local lines, out = run(8192)
    T.eq(lines, { "gsub true x", "pattern true 1", "parser true parsed", "status 0" }, out)
end)

T.finish()
