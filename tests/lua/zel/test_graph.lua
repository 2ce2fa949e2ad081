-- Walking the graph that a "patcher" makes of its boxes: nodes, edges,
-- inputs and outputs, start and end nodes, and resizing a node's ports.
local zel = require "zel"
local T = require "tests.lua.zel.helpers"
local case, eq, pack, same = T.case, T.eq, T.pack, T.same_object

-- a -> b (outlet 0 to inlet 0), a -> c (0 to 1), b -> c (0 to 0); a probe
-- box has two inlets and one outlet.
local function patch_of_three()
    local patch = assert(zel.nobox("patcher"))
    local a, b, c = patch:newbox("probe"), patch:newbox("probe"), patch:newbox("probe")
    eq(patch:connect(a, 0, b, 0), 1)
    eq(patch:connect(a, 0, c, 1), 2)
    eq(patch:connect(b, 0, c, 0), 3)
    return patch, a, b, c
end

local function node_of(graph, box)
    for _, node in ipairs(graph:nodes():table()) do
        if same(node:peer(), box) then
            return node
        end
    end
end

case("a graph's lists of nodes and edges", function()
    local patch, a, _, c = patch_of_three()
    local g = patch:graph()
    eq(zel.object_classname(g), "graph")
    T.truthy(same(g:peer(), patch), "the graph's peer is its patch")
    eq(zel.object_classname(g:nodes()), "linklist")
    eq(#g:nodes(), 3)
    eq(#g:edges(), 3)
    eq(#g:startnodes(), 1)
    eq(#g:endnodes(), 1)
    T.truthy(same(g:startnodes()[1]:peer(), a), "a is where the graph starts")
    T.truthy(same(g:endnodes()[1]:peer(), c), "c is where it ends")
end)

case("nodes: degrees, inputs and outputs", function()
    local patch, a, b, c = patch_of_three()
    local g = patch:graph()
    local na, nb, nc = node_of(g, a), node_of(g, b), node_of(g, c)
    eq(zel.object_classname(na), "multinode")
    eq(na:indegree(), 0)
    eq(na:outdegree(), 2)
    eq(nc:indegree(), 2)
    eq(nc:outdegree(), 0)

    local outs = pack(na:outputs())
    eq(outs.n, 1, "one value per outlet")
    eq(#outs[1], 2, "outlet 0 of a carries two edges")
    local ins = pack(nc:inputs())
    eq(ins.n, 2, "one value per inlet")
    eq(#ins[1], 1)
    eq(#ins[2], 1)
    eq(select("#", nc:outputs()), 1)
    eq(#(nc:outputs()), 0, "c's outlet carries no edge")
    eq(type(na:peerdata()), "userdata")
    eq(na:peerdata(), a:ptr())

    -- Following an edge from b's outlet reaches c's inlet 0.
    local edge = (nb:outputs())[1]
    eq(zel.object_classname(edge), "multiedge")
    local src, outlet = edge:src()
    T.truthy(same(src, nb))
    eq(outlet, 0)
    local dst, inlet = edge:dst()
    T.truthy(same(dst, nc))
    eq(inlet, 0)
    eq(edge:peer(), nil)
    eq(select("#", edge:peer()), 1)
    local _, into_c1 = (ins[2])[1]:dst()
    eq(into_c1, 1)
end)

case("a node without a peer", function()
    local n = assert(zel.nobox("multinode", 3, 0))
    eq(select("#", n:inputs()), 3)
    eq(zel.object_classname((n:inputs())), "linklist")
    eq(select("#", n:outputs()), 0)
    eq(n:indegree(), 0)
    eq(n:outdegree(), 0)
    eq(n:peer(), nil)
    local pd = n:peerdata()
    eq(type(pd), "userdata", "the null peer is still a light userdata")
    T.truthy(pd ~= nil and getmetatable(pd) == nil)
end)

case("resizing a node's ports", function()
    local n = assert(zel.nobox("multinode", 1, 1))
    n:resizeio(2, "3")
    eq(select("#", n:inputs()), 2)
    eq(select("#", n:outputs()), 3)
    n:resizeio(4)
    eq(select("#", n:inputs()), 2, "one count alone does nothing")
    n:resizeio("x", 1)
    eq(select("#", n:outputs()), 3, "a count that is no number does nothing")
    n:resizeio(0, 1.9)
    eq(select("#", n:inputs()), 0)
    eq(select("#", n:outputs()), 1, "counts are cut toward zero")
    eq(select("#", n:resizeio(1, 1)), 0)
end)

case("entries given an object of another class answer nothing", function()
    local patch = patch_of_three()
    local g = patch:graph()
    local node = g:nodes()[1]
    local edge = g:edges()[1]
    local gmt, nmt, emt = getmetatable(g), getmetatable(node), getmetatable(edge)
    for name, f in pairs { nodes = gmt.nodes, gpeer = gmt.peer, startnodes = gmt.startnodes,
        inputs = nmt.inputs, indegree = nmt.indegree, peerdata = nmt.peerdata, npeer = nmt.peer,
        src = emt.src, dst = emt.dst, epeer = emt.peer } do
        eq(select("#", f(patch)), 0, name .. " of a patcher")
        eq(select("#", f(5)), 0, name .. " of a number")
    end
    eq(select("#", gmt.nodes(node)), 0)
    eq(select("#", emt.src(node)), 0)
    eq(select("#", nmt.outdegree(edge)), 0)
    nmt.resizeio(g, 5, 5)
    eq(#g:nodes(), 3)
end)

T.finish()
