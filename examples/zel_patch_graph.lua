-- Builds a small patch of probe boxes, asks the patcher for its graph and
-- walks it from the start nodes, printing each box once its inputs are done.
local zel = require "zel"

local patch = zel.nobox("patcher")
local boxes = {}
for _, text in ipairs { "probe source", "probe left", "probe right", "probe sink" } do
    local box = zel.newobject_sprintf(patch, text)
    boxes[#boxes + 1] = { box = box, name = text:match("%S+$") }
end

local function connect(from, outlet, to, inlet)
    patch:connect(boxes[from].box, outlet, boxes[to].box, inlet)
end
connect(1, 0, 2, 0)
connect(1, 0, 3, 0)
connect(2, 0, 4, 0)
connect(3, 0, 4, 1)

local graph = patch:graph()
print(("%d nodes, %d edges"):format(#graph:nodes(), #graph:edges()))

-- Names a node by the box it stands for.
local function name_of(node)
    local peer = node:peerdata()
    for _, b in ipairs(boxes) do
        if b.box:ptr() == peer then return b.name end
    end
    return "?"
end

-- The edges leaving a node, over all its outlets.
local function edges_from(node)
    local edges = {}
    for _, outlet in ipairs { node:outputs() } do
        for _, edge in ipairs(outlet:table()) do edges[#edges + 1] = edge end
    end
    return edges
end

local waiting, ready = {}, {}
for _, node in ipairs(graph:nodes():table()) do
    waiting[name_of(node)] = node:indegree()
end
for _, node in ipairs(graph:startnodes():table()) do ready[#ready + 1] = node end

local step = 0
while #ready > 0 do
    table.sort(ready, function(a, b) return name_of(a) < name_of(b) end)
    local node = table.remove(ready, 1)
    step = step + 1
    local targets = {}
    for _, edge in ipairs(edges_from(node)) do
        local dst, inlet = edge:dst()
        local _, outlet = edge:src()
        local target = name_of(dst)
        targets[#targets + 1] = ("%s (outlet %d to inlet %d)"):format(target, outlet, inlet)
        waiting[target] = waiting[target] - 1
        if waiting[target] == 0 then ready[#ready + 1] = dst end
    end
    table.sort(targets)
    print(("%d. %s -> %s"):format(step, name_of(node),
        #targets > 0 and table.concat(targets, ", ") or "nothing"))
end

local ends = {}
for _, node in ipairs(graph:endnodes():table()) do ends[#ends + 1] = name_of(node) end
print("ends at: " .. table.concat(ends, ", "))
