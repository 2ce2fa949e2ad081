/* Graph records: "multinode", "multiedge", "graph". */
#include "internal.h"

#include <cstdint>
#include <cstdlib>

namespace zh {

// Builds directed graphs out of nodes with numbered ports, the edges between those ports, and a
// graph record that lists both. An edge is entered twice, in the source's output list for its
// outlet and in the destination's input list for its inlet, and each entry is matched by one count
// in that node's degree. Connecting, shrinking a node and detaching the far end must keep lists
// and degrees in step. Nodes get their ports through host_node_resize_ports, which drops edges
// before it gives up port lists.
HostClass *cls_multinode, *cls_multiedge, *cls_graph;

namespace {

HostGraphNode *as_node(HostObject *o) { return is_a(o, cls_multinode) ? reinterpret_cast<HostGraphNode *>(o) : nullptr; }
HostGraphEdge *as_edge(HostObject *o) { return is_a(o, cls_multiedge) ? reinterpret_cast<HostGraphEdge *>(o) : nullptr; }

/* More ports than any box has; each port is a list, so a larger count would
 * only exhaust memory. */
constexpr int64_t MAX_PORTS = 65536;

/* Resizes one side's array of per-port lists; false when the count is beyond
 * MAX_PORTS.  Running out of memory is std::bad_alloc. */
bool resize_side(HostObject **&ports, int64_t &count, int64_t wanted) {
    if (wanted == count) return true;
    if (wanted > MAX_PORTS) return false;
    if (wanted < count) {
        // The lists of the removed ports are released here; their edges must already have been
        // taken out by drop_edges.
        for (int64_t i = wanted; i < count; i++) host_release_object(ports[i]);
        if (wanted == 0) {
            free(ports);
            ports = nullptr;
        }
        count = wanted;
        return true;
    }
    // If realloc fails, checked throws before ports is assigned, so the node still holds its old
    // array and count.
    auto *grown = checked(static_cast<HostObject **>(realloc(ports, static_cast<size_t>(wanted) * sizeof(HostObject *))));
    ports = grown;
    // Every new port gets an empty list before the count grows to include it.
    for (int64_t i = count; i < wanted; i++) ports[i] = host_list_new();
    count = wanted;
    return true;
}

/* Takes an edge out of the far end's port list, so that no node keeps an
 * edge whose other end has lost its port. */
void detach_far_end(HostGraphEdge *e, HostGraphNode *near) {
    // The near end is skipped because the caller has already unlisted the edge there. The far node
    // may have been released before, so live is asked before its ports are read, and the degree
    // falls only if the edge was really found.
    if (e->e_src && e->e_src != near && live(&e->e_src->n_ob)) {
        HostGraphNode *s = e->e_src;
        if (e->e_outlet >= 0 && e->e_outlet < s->n_numoutputs && list_remove(s->n_outputs[e->e_outlet], &e->e_ob))
            s->n_outdegree--;
    }
    if (e->e_dst && e->e_dst != near && live(&e->e_dst->n_ob)) {
        HostGraphNode *d = e->e_dst;
        if (e->e_inlet >= 0 && e->e_inlet < d->n_numinputs && list_remove(d->n_inputs[e->e_inlet], &e->e_ob))
            d->n_indegree--;
    }
}

/* Drops the edges on ports [from, count) of one side before those ports go. */
void drop_edges(HostGraphNode *node, bool inputs, int64_t from) {
    HostObject **ports = inputs ? node->n_inputs : node->n_outputs;
    int64_t count = inputs ? node->n_numinputs : node->n_numoutputs;
    for (int64_t i = from; i < count; i++) {
        // Taking the first item until the list is empty avoids indexes, which would shift with
        // each removal. Edges are only unlisted here, not released.
        while (host_list_size(ports[i]) > 0) {
            HostObject *item = host_list_at(ports[i], 0);
            list_remove(ports[i], item);
            if (inputs)
                node->n_indegree--;
            else
                node->n_outdegree--;
            if (HostGraphEdge *e = as_edge(item)) {
                /* A self-loop's other end is on this node too. */
                HostGraphNode *far = inputs ? e->e_src : e->e_dst;
                // For an edge from outlet 1 to inlet 2 of the same node, dropping inlet 2 also
                // clears outlet 1, and both degrees fall by one. Without this a later drop on the
                // output side would meet the edge again.
                if (far == node) {
                    int64_t port = inputs ? e->e_outlet : e->e_inlet;
                    HostObject **other = inputs ? node->n_outputs : node->n_inputs;
                    int64_t n = inputs ? node->n_numoutputs : node->n_numinputs;
                    if (port >= 0 && port < n && list_remove(other[port], item)) {
                        if (inputs)
                            node->n_outdegree--;
                        else
                            node->n_indegree--;
                    }
                } else {
                    detach_far_end(e, node);
                }
            }
        }
    }
}

// Frees the port lists and their arrays. The peer is not released, as the node only refers to it.
void node_dtor(HostGraphNode *n) {
    for (int64_t i = 0; i < n->n_numinputs; i++) host_release_object(n->n_inputs[i]);
    for (int64_t i = 0; i < n->n_numoutputs; i++) host_release_object(n->n_outputs[i]);
    free(n->n_inputs);
    free(n->n_outputs);
}

void *node_ctor(Symbol *, int64_t argc, Atom *argv) {
    // Inputs come first, then outputs; a missing argument or one that is not an integer counts as
    // 0.
    int64_t in = argc > 0 && argv[0].a_type == A_LONG ? argv[0].a_w.w_long : 0;
    int64_t out = argc > 1 && argv[1].a_type == A_LONG ? argv[1].a_w.w_long : 0;
    return new_node(nullptr, in, out);
}
void *node_raw(void *const w[8]) {
    // The raw words are the peer, the input count and the output count, in that order.
    return new_node(static_cast<HostObject *>(w[0]), reinterpret_cast<intptr_t>(w[1]), reinterpret_cast<intptr_t>(w[2]));
}

void *edge_ctor(Symbol *, int64_t, Atom *) { return instance_of<HostGraphEdge>(cls_multiedge); }
void *edge_raw(void *const[8]) { return instance_of<HostGraphEdge>(cls_multiedge); }

void graph_dtor(HostGraph *g) {
    // Edges and nodes are released while the lists that lead to them still exist. The start and
    // end lists name nodes that are also in g_nodes, so only the lists themselves are released.
    for (int64_t i = 0, n = host_list_size(g->g_edges); i < n; i++) host_release_object(host_list_at(g->g_edges, i));
    for (int64_t i = 0, n = host_list_size(g->g_nodes); i < n; i++) host_release_object(host_list_at(g->g_nodes, i));
    host_release_object(g->g_nodes);
    host_release_object(g->g_edges);
    host_release_object(g->g_startnodes);
    host_release_object(g->g_endnodes);
}

void *graph_ctor(Symbol *, int64_t, Atom *) { return new_graph(nullptr); }
void *graph_raw(void *const w[8]) { return new_graph(static_cast<HostObject *>(w[0])); }


} // namespace

HostGraphNode *new_node(HostObject *peer, int64_t inputs, int64_t outputs) {
    // The class handles are null until this has run, so it must come before instance_of.
    ensure_builtins();
    auto *n = instance_of<HostGraphNode>(cls_multinode);
    if (!n) return nullptr;
    n->n_peer = peer;
    host_node_resize_ports(n, inputs, outputs);
    return n;
}

HostGraphEdge *connect_nodes(HostGraphNode *src, int64_t outlet, HostGraphNode *dst, int64_t inlet) {
    // All checks come before the edge is made, so a refused connection changes neither node. Valid
    // ports run from 0 to the count less one.
    if (!src || !dst || !as_node(&src->n_ob) || !as_node(&dst->n_ob)) return nullptr;
    if (outlet < 0 || outlet >= src->n_numoutputs || inlet < 0 || inlet >= dst->n_numinputs) return nullptr;
    auto *e = instance_of<HostGraphEdge>(cls_multiedge);
    if (!e) return nullptr;
    e->e_src = src;
    e->e_outlet = outlet;
    e->e_dst = dst;
    e->e_inlet = inlet;
    // Source and destination may be the same node, which then gains one in each degree. Adding the
    // edge to a graph's edge list is left to the caller.
    host_list_append(src->n_outputs[outlet], &e->e_ob);
    src->n_outdegree++;
    host_list_append(dst->n_inputs[inlet], &e->e_ob);
    dst->n_indegree++;
    return e;
}

HostGraph *new_graph(HostObject *peer) {
    ensure_builtins();
    auto *g = instance_of<HostGraph>(cls_graph);
    if (!g) return nullptr;
    g->g_peer = peer;
    g->g_nodes = host_list_new();
    g->g_edges = host_list_new();
    g->g_startnodes = host_list_new();
    g->g_endnodes = host_list_new();
    return g;
}

void define_graph_classes() {
    // M casts away the function type, so the compiler cannot check that a constructor or
    // destructor fits its slot.
    cls_multinode = define_builtin_class("multinode", M(node_ctor), M(node_dtor), sizeof(HostGraphNode), node_raw);
    cls_multiedge = define_builtin_class("multiedge", M(edge_ctor), nullptr, sizeof(HostGraphEdge), edge_raw);
    cls_graph = define_builtin_class("graph", M(graph_ctor), M(graph_dtor), sizeof(HostGraph), graph_raw);
}

} // namespace zh

using namespace zh;

HOST_API void host_node_resize_ports(HostGraphNode *node, int64_t inputs, int64_t outputs) {
    if (!node || !as_node(&node->n_ob)) return;
    if (inputs < 0) inputs = 0;
    if (outputs < 0) outputs = 0;
    // Edges go first, because drop_edges reads the lists that resize_side releases. Going from 3
    // inputs to 1 clears ports 1 and 2 and keeps port 0.
    if (inputs < node->n_numinputs) drop_edges(node, true, inputs);
    if (outputs < node->n_numoutputs) drop_edges(node, false, outputs);
    // A side asked for more than MAX_PORTS keeps the ports it had, while the other side is still
    // resized.
    resize_side(node->n_inputs, node->n_numinputs, inputs);
    resize_side(node->n_outputs, node->n_numoutputs, outputs);
}
