-- Runs every ```lua block of README.md in a fresh zel process and compares
-- its output with the ```text block that follows it, when there is one.
local zel_command, readme = ...
assert(zel_command and readme, "usage: readme_examples.lua ZEL README")

local function read(path)
    local f = assert(io.open(path, "rb"))
    local s = f:read("*a")
    f:close()
    return s
end

local function blocks(text)
    local list = {}
    for lang, body in text:gmatch("\n```(%w*)\n(.-)\n```") do
        list[#list + 1] = { lang = lang, body = body }
    end
    return list
end

local function run(code)
    local path = os.tmpname()
    local f = assert(io.open(path, "wb"))
    f:write(code, "\n")
    f:close()
    local p = assert(io.popen(zel_command .. " " .. path .. " 2>&1"))
    local out = p:read("*a")
    local ok = p:close()
    os.remove(path)
    return out, ok
end

local passed, failed = 0, 0
local list = blocks(read(readme))
for i, b in ipairs(list) do
    if b.lang == "lua" then
        local out = run(b.body)
        local want = list[i + 1] and list[i + 1].lang == "text" and list[i + 1].body
        out = out:gsub("%s+$", "")
        local bad = out:match("runtime error:") or out:match("syntax error:")
        if bad or (want and out ~= want:gsub("%s+$", "")) then
            failed = failed + 1
            io.stderr:write(("README example %d failed\n--- code\n%s\n--- expected\n%s\n--- got\n%s\n"):format(
                i, b.body, tostring(want), out))
        else
            passed = passed + 1
        end
    end
end
print(("%d passed, %d failed"):format(passed, failed))
assert(failed == 0 and passed > 0, "README examples failed")
