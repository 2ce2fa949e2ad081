// Graph nodes, edges and graphs of the host, read (and a node resized) from
// Lua.  Every object handed out is a non-owning wrapper.
#include "zel_bridge_internal.h"

#include <climits>

using namespace zel;

namespace {

// Gives null unless argument 1 is a wrapper whose object's class is exactly class_multinode; that
// comparison is what justifies the cast. The handle is filled by luaopen_zel, and while it is null
// no object matches. Callers answer a null node with no results instead of raising.
HostGraphNode *to_node(lua_State *L)
{
    return reinterpret_cast<HostGraphNode *>(lua_to_zel_object_typed(L, 1, class_multinode));
}

HostGraphEdge *to_edge(lua_State *L)
{
    return reinterpret_cast<HostGraphEdge *>(lua_to_zel_object_typed(L, 1, class_multiedge));
}

HostGraph *to_graph(lua_State *L)
{
    return reinterpret_cast<HostGraph *>(lua_to_zel_object_typed(L, 1, class_multigraph));
}

// A null object goes out as nil and still counts as one result, so an absent peer differs from a
// wrong argument, which yields no value. The collect flag of 0 means that collecting the wrapper
// never releases the object.
int push_object(lua_State *L, HostObject *o)
{
    lua_push_zel_object(L, o, 0);
    return 1;
}

// The ports become separate results, not a table, so the count returned must equal the number of
// values pushed.
int push_ports(lua_State *L, int64_t n, HostObject **ports)
{
    if (n <= 0 || !ports)
        return 0;
    // The spare 4 slots leave room for what lua_push_zel_object pushes temporarily. Comparing n
    // with INT_MAX - 4 first keeps the cast and the addition in range. On refusal the script gets
    // no ports rather than part of the list.
    if (n > INT_MAX - 4 || !lua_checkstack(L, static_cast<int>(n) + 4)) {
        host_post_error(nullptr, "Lua: insufficient stack space");
        return 0;
    }
    for (int64_t i = 0; i < n; ++i)
        lua_push_zel_object(L, ports[i], 0);
    return static_cast<int>(n);
}

// The pointer to member lets one helper serve every graph getter: &HostGraph::g_nodes makes it
// push g->g_nodes.
int push_graph_field(lua_State *L, HostObject *HostGraph::*field)
{
    HostGraph *g = to_graph(L);
    return g ? push_object(L, g->*field) : 0;
}

} // namespace

ZEL_API int lua_multinode_peer(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    return n ? push_object(L, n->n_peer) : 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multinode_peerudata(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    if (!n)
        return 0;
    // The bare address, with no liveness test or metatable lookup. A null peer becomes a light
    // userdata holding null, which is not nil and counts as true in Lua.
    lua_pushlightuserdata(L, n->n_peer);
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multinode_indegree(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    if (!n)
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(n->n_indegree));
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multinode_outdegree(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    if (!n)
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(n->n_outdegree));
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multinode_inputs(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    return n ? push_ports(L, n->n_numinputs, n->n_inputs) : 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multinode_outputs(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    return n ? push_ports(L, n->n_numoutputs, n->n_outputs) : 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multinode_resizeio(lua_State *L)
try {
    HostGraphNode *n = to_node(L);
    // lua_isnumber also accepts strings that convert to numbers. Unless both counts are present
    // and numeric, the node is left as it is and no error is raised.
    if (n && lua_isnumber(L, 2) && lua_isnumber(L, 3))
        host_node_resize_ports(n, truncate(lua_tonumber(L, 2)), truncate(lua_tonumber(L, 3)));
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multiedge_src(lua_State *L)
try {
    HostGraphEdge *e = to_edge(L);
    if (!e)
        return 0;
    // The node comes first and its outlet second, as in "local node, outlet = edge:src()".
    lua_push_zel_object(L, reinterpret_cast<HostObject *>(e->e_src), 0);
    lua_pushinteger(L, static_cast<lua_Integer>(e->e_outlet));
    return 2;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multiedge_dst(lua_State *L)
try {
    HostGraphEdge *e = to_edge(L);
    if (!e)
        return 0;
    lua_push_zel_object(L, reinterpret_cast<HostObject *>(e->e_dst), 0);
    lua_pushinteger(L, static_cast<lua_Integer>(e->e_inlet));
    return 2;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multiedge_peer(lua_State *L)
try {
    HostGraphEdge *e = to_edge(L);
    return e ? push_object(L, e->e_peer) : 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multigraph_peer(lua_State *L)
try {
    return push_graph_field(L, &HostGraph::g_peer);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multigraph_nodes(lua_State *L)
try {
    return push_graph_field(L, &HostGraph::g_nodes);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multigraph_edges(lua_State *L)
try {
    return push_graph_field(L, &HostGraph::g_edges);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multigraph_startnodes(lua_State *L)
try {
    return push_graph_field(L, &HostGraph::g_startnodes);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_multigraph_endnodes(lua_State *L)
try {
    return push_graph_field(L, &HostGraph::g_endnodes);
}
ZEL_LUA_CATCH(L)
