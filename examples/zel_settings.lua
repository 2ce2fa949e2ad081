-- Keeps settings in a host dictionary, with a nested dictionary and lists,
-- then reports them on the console and writes them out as text.
local zel = require "zel"
local util = require "zel.util"

local settings = zel.dictionary(true)
settings.title = "mixer"
settings.channels = 4
settings.gain = 0.75
settings.levels = { 0, -3, -6, -12 }

local output = zel.dictionary(true)
output:appendstring("device", "main out")
output:appendlong("rate", 48000)
settings:appenddictionary("output", output)

-- Each setting as one line of text.
local function describe(value)
    if type(value) == "table" then
        return "{" .. table.concat(value, ", ") .. "}"
    elseif type(value) == "userdata" and zel.object_classname(value) == "dictionary" then
        local inner = {}
        for _, k in ipairs { value:keys() } do
            local v = value[k]
            if type(v) == "userdata" then v = v:value() end
            inner[#inner + 1] = k .. "=" .. tostring(v)
        end
        table.sort(inner)
        return "[" .. table.concat(inner, " ") .. "]"
    end
    return tostring(value)
end

local keys = { settings:keys() }
table.sort(keys)
-- zel.post ends every value it is given with a tab, so each console line is
-- made as one string first.
zel.post(("settings: %d entries"):format(#settings))
for _, key in ipairs(keys) do
    print(("  %-8s %s"):format(key, describe(settings[key])))
end

-- An atom array can be changed in place and read back, indexed from 0.
local levels = zel.atomarray(unpack(settings.levels))
levels[1] = -2
levels:append(-18)
print("levels now: " .. table.concat({ levels:unpack() }, " "))

-- zel.util names things and prints text line by line.
local id = util.uid("set")
util.printlines(("saved as %s\n%d levels"):format(id, #levels), true)
