-- Runs each zel example in its own zel process and compares what it prints.
local T = require "tests.lua.zel.helpers"
local case, eq = T.case, T.eq

local build = os.getenv("ZEL_BUILD_DIR")
local zel_command = build and (build .. "/bin/zel") or arg[-1] or "build/bin/zel"

local function run(script)
    local pipe = assert(io.popen(("'%s' '%s' 2>&1; echo \"exit $?\""):format(zel_command, script)))
    local out = pipe:read("*a")
    pipe:close()
    return out
end

local function read(path)
    local f = assert(io.open(path, "rb"))
    local text = f:read("*a")
    f:close()
    return text
end

local expected = {
    -- The tour touches every module; its expected output has a file of its own.
    ["examples/tour.lua"] = read("tests/examples/tour.txt") .. "exit 0\n",
    ["examples/zel_patch_graph.lua"] = [[
4 nodes, 4 edges
1. source -> left (outlet 0 to inlet 0), right (outlet 0 to inlet 0)
2. left -> sink (outlet 0 to inlet 0)
3. right -> sink (outlet 0 to inlet 1)
4. sink -> nothing
ends at: sink
exit 0
]],
    ["examples/zel_settings.lua"] = table.concat({
        "settings: 5 entries\t",
        "  channels 4",
        "  gain     0.75",
        "  levels   {0, -3, -6, -12}",
        "  output   [device=main out rate=48000]",
        "  title    mixer",
        "levels now: 0 -2 -6 -12 -18",
        "saved as set1",
        "5 levels",
        "exit 0",
        "",
    }, "\n"),
}

for script, want in pairs(expected) do
    case(script, function()
        eq(run(script), want, script .. " output")
    end)
end

T.finish()
