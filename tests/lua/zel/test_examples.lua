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

local expected = {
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
        "settings:\t5\tentries\t",
        "\tchannels\t4\t",
        "\tgain\t0.75\t",
        "\tlevels\t{0, -3, -6, -12}\t",
        "\toutput\t[device=main out rate=48000]\t",
        "\ttitle\tmixer\t",
        "levels now: 0 -2 -6 -12 -18",
        "levels = {",
        "  [1] = 0.000000,",
        "  [2] = -3.000000,",
        "  [3] = -6.000000,",
        "  [4] = -12.000000,",
        "},",
        "settings id set1",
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
