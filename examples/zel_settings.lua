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

local keys = { settings:keys() }
table.sort(keys)
zel.post("settings:", #settings, "entries")
for _, key in ipairs(keys) do
    local value = settings[key]
    if type(value) == "table" then
        value = "{" .. table.concat(value, ", ") .. "}"
    elseif type(value) == "userdata" and zel.object_classname(value) == "dictionary" then
        local inner = {}
        for _, k in ipairs { value:keys() } do
            local v = value[k]
            if type(v) == "userdata" then v = v:value() end
            inner[#inner + 1] = k .. "=" .. tostring(v)
        end
        table.sort(inner)
        value = "[" .. table.concat(inner, " ") .. "]"
    end
    zel.post("", key, value)
end

-- An atom array can be changed in place and read back, indexed from 0.
local levels = zel.atomarray(unpack(settings.levels))
levels[1] = -2
levels:append(-18)
print("levels now: " .. table.concat({ levels:unpack() }, " "))

print(util.table_tostring(settings.levels, "levels"))
print("settings id " .. util.uid("set"))
