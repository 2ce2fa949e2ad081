-- The shared harness plus what only the zel tests need.
local T = require "tests.lua.harness"
local H = setmetatable({}, { __index = T })

H.truthy = T.ok

-- Two wrappers refer to one host object.
function H.same_object(a, b)
    return a ~= nil and b ~= nil and a:ptr() == b:ptr()
end

return H
