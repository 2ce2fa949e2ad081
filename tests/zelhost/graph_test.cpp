/* Graph records, port resizing, and patchers with boxes made from text. */
#include "helpers.h"

#include <cmath>

using namespace zt;

namespace {

// Checks graph records in two ways: built by hand, and built by a patcher from its boxes. The
// first tests make nodes with node() and join them with edge(), which fills the port lists and
// degree counters at both ends, so that host_node_resize_ports can be checked from either side of
// an edge. The later tests drive a patcher by message through gimme() and gimme_long(), which also
// check the error code. Hand-made records are released by the test, while boxes and graphs go with
// their patcher, and the fixture compares live counts at the end.
class Graphs : public LeakCheck {};

// The counts travel as two long atoms, inlets first. The caller owns the node and has to release
// it, or the fixture reports a leak.
HostGraphNode *node(int64_t in, int64_t out) {
    Atom a[2] = {L(in), L(out)};
    return reinterpret_cast<HostGraphNode *>(host_create_object(nobox(), S("multinode"), 2, a));
}

/* Connects by hand as a graph builder would. */
HostGraphEdge *edge(HostGraphNode *src, int64_t outlet, HostGraphNode *dst, int64_t inlet) {
    // The edge is made without arguments, so its ends and port numbers are filled in by hand
    // below.
    auto *e = reinterpret_cast<HostGraphEdge *>(host_create_object(nobox(), S("multiedge"), 0, nullptr));
    e->e_src = src;
    e->e_outlet = outlet;
    e->e_dst = dst;
    e->e_inlet = inlet;
    // The one edge goes into two lists, that of the source's outlet and that of the destination's
    // inlet, and each append is paired with its degree counter. Neither index is checked here, so
    // both ports must already exist on their nodes.
    host_list_append(src->n_outputs[outlet], &e->e_ob);
    src->n_outdegree++;
    host_list_append(dst->n_inputs[inlet], &e->e_ob);
    dst->n_indegree++;
    return e;
}

// Adds up the edges over n port lists, to be compared with the node's degree counter.
int64_t total(HostObject **ports, int64_t n) {
    int64_t sum = 0;
    for (int64_t i = 0; i < n; i++) sum += host_list_size(ports[i]);
    return sum;
}

// Sends a message and expects the error given in want. The result is null both when the call
// failed and when it gave something other than an object, so callers that expect failure can
// ignore it.
HostObject *gimme(HostObject *o, const char *method, std::vector<Atom> args, HostError want = HOST_ERR_NONE) {
    Atom r{};
    EXPECT_EQ(host_call_method_typed(o, S(method), static_cast<int64_t>(args.size()),
                                     args.empty() ? nullptr : args.data(), &r),
              want)
        << method;
    return r.a_type == A_OBJ ? r.a_w.w_obj : nullptr;
}

// The checks are EXPECT_ ones because the ASSERT_ macros return without a value and so work only
// in void functions. After a failed check the word is still returned.
int64_t gimme_long(HostObject *o, const char *method, std::vector<Atom> args = {}) {
    Atom r{};
    EXPECT_EQ(host_call_method_typed(o, S(method), static_cast<int64_t>(args.size()),
                                     args.empty() ? nullptr : args.data(), &r),
              HOST_ERR_NONE);
    EXPECT_EQ(r.a_type, A_LONG);
    return r.a_w.w_long;
}

} // namespace

TEST_F(Graphs, ResizingPortsCreatesAndReleasesTheirLists) {
    HostGraphNode *n = node(1, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->n_numinputs, 1);
    EXPECT_EQ(host_class_name_of(n->n_inputs[0]), S("linklist"));
    // The baseline already includes the node and its two first lists, one per port.
    int64_t objects = zelhost_live_objects();
    host_node_resize_ports(n, 3, 4);
    EXPECT_EQ(n->n_numinputs, 3);
    EXPECT_EQ(n->n_numoutputs, 4);
    for (int i = 0; i < 3; i++) EXPECT_EQ(host_class_name_of(n->n_inputs[i]), S("linklist"));
    for (int i = 0; i < 4; i++) EXPECT_EQ(host_class_name_of(n->n_outputs[i]), S("linklist"));
    // Going from 1 + 1 ports to 3 + 4 adds 7 - 2 = 5 lists.
    EXPECT_EQ(zelhost_live_objects(), objects + 5);
    host_node_resize_ports(n, 0, -2); /* negative counts as 0 */
    EXPECT_EQ(n->n_numinputs, 0);
    EXPECT_EQ(n->n_numoutputs, 0);
    // Both lists from the baseline are gone as well, which leaves the count two below it while the
    // node itself lives on.
    EXPECT_EQ(zelhost_live_objects(), objects - 2);
    host_node_resize_ports(nullptr, 1, 1);
    /* counts beyond 65536 ports are refused, the node unchanged; 65536 is made */
    host_node_resize_ports(n, 65536, 1);
    EXPECT_EQ(n->n_numinputs, 65536);
    // Brings the node back to one port each way, the state that the refused calls below must leave
    // in place.
    host_node_resize_ports(n, 1, 1);
    // The values run from one past the limit to the largest int64. With 8-byte pointers, (2^61 +
    // 512) * 8 wraps in 64 bits to 4096, so a size computed before the limit check would look
    // small and valid.
    for (int64_t huge : {int64_t{65537}, int64_t{1} << 53, (int64_t{1} << 61) + 512, INT64_MAX}) {
        // One direction is too large at a time while the other stays in range, so each count has
        // to be checked by itself.
        host_node_resize_ports(n, huge, 1);
        EXPECT_EQ(n->n_numinputs, 1) << huge;
        host_node_resize_ports(n, 1, huge);
        EXPECT_EQ(n->n_numoutputs, 1) << huge;
    }
    host_release_object(&n->n_ob);
}

TEST_F(Graphs, ShrinkingPortsDropsTheirEdgesAtBothEnds) {
    HostGraphNode *a = node(0, 2), *b = node(3, 1), *c = node(1, 0);
    HostGraphEdge *e1 = edge(a, 0, b, 0);
    HostGraphEdge *e2 = edge(a, 1, b, 2); /* on b's inlet 2, which goes */
    HostGraphEdge *e3 = edge(b, 0, c, 0);
    // The self-loop counts once in each of b's degrees: incoming are e1, e2 and loop, outgoing are
    // e3 and loop.
    HostGraphEdge *loop = edge(b, 0, b, 1);
    ASSERT_EQ(b->n_indegree, 3);
    ASSERT_EQ(b->n_outdegree, 2);
    // Inlets go from 3 to 2, so inlet 2 disappears with e2, and e1 and loop remain as incoming
    // edges.
    host_node_resize_ports(b, 2, 1);
    EXPECT_EQ(b->n_indegree, 2);
    EXPECT_EQ(total(b->n_inputs, b->n_numinputs), 2);
    EXPECT_EQ(a->n_outdegree, 1) << "the far end drops the edge too";
    EXPECT_EQ(host_list_size(a->n_outputs[1]), 0);
    EXPECT_EQ(host_list_size(a->n_outputs[0]), 1);
    /* dropping inlet 1 takes the self-loop from outlet 0 as well */
    host_node_resize_ports(b, 1, 1);
    EXPECT_EQ(b->n_indegree, 1);
    EXPECT_EQ(b->n_outdegree, 1);
    // Outlet 0 held e3 and then loop. Checking the entry as well as the count shows that the right
    // edge was removed.
    EXPECT_EQ(host_list_at(b->n_outputs[0], 0), &e3->e_ob);
    /* dropping outlets updates the destination */
    host_node_resize_ports(b, 1, 0);
    EXPECT_EQ(b->n_outdegree, 0);
    EXPECT_EQ(c->n_indegree, 0);
    EXPECT_EQ(total(c->n_inputs, c->n_numinputs), 0);
    // Edges are released by hand whether or not a port still lists them. By now only e1 is listed,
    // on a's outlet 0 and b's inlet 0.
    for (HostGraphEdge *e : {e1, e2, e3, loop}) host_release_object(&e->e_ob);
    for (HostGraphNode *n : {a, b, c}) host_release_object(&n->n_ob);
}

TEST_F(Graphs, PatcherMakesBoxesFromTextAndOwnsThem) {
    HostObject *patch = host_create_object(nobox(), S("patcher"), 0, nullptr);
    // The first word picks the class and the rest become its arguments, so three are expected. The
    // word 50%d is no number and stays a symbol, and it would be mangled if the text were used as
    // a printf format.
    HostObject *box = host_create_box_from_text(patch, "probe 50%d 3 2.5");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(host_class_name_of(box), S("probe"));
    EXPECT_STREQ(zelhost_patcher_box_text(patch, box), "probe 50%d 3 2.5");
    ASSERT_EQ(zelhost_probe_arg_count(box), 3);
    EXPECT_EQ(zelhost_probe_args(box)[0].a_w.w_sym, S("50%d"));
    EXPECT_EQ(zelhost_probe_args(box)[1].a_w.w_long, 3);
    EXPECT_EQ(zelhost_probe_args(box)[2].a_type, A_FLOAT);
    Atom r{};
    Atom b = O(box);
    ASSERT_EQ(host_call_method_typed(patch, S("boxtext"), 1, &b, &r), HOST_ERR_NONE);
    EXPECT_EQ(r.a_w.w_sym, S("probe 50%d 3 2.5"));

    // An unknown class, an empty text, a number in place of the class name and a null text each
    // make no box. The count further down confirms that none was added.
    EXPECT_EQ(host_create_box_from_text(patch, "no_such_class 1"), nullptr);
    EXPECT_EQ(host_create_box_from_text(patch, ""), nullptr);
    EXPECT_EQ(host_create_box_from_text(patch, "42"), nullptr);
    EXPECT_EQ(host_create_box_from_text(patch, nullptr), nullptr);
    // A live object that is not a patcher is refused just as a null one is.
    HostObject *not_patch = new_probe();
    EXPECT_EQ(host_create_box_from_text(not_patch, "probe"), nullptr);
    EXPECT_EQ(host_create_box_from_text(nullptr, "probe"), nullptr);
    host_release_object(not_patch);

    {
        /* Typed words reach no constructor of raw words as made-up pointers. */
        static bool called = false;
        // The unary plus turns the lambda into a plain function pointer. That needs a lambda
        // without captures, which is why the flag it sets is static.
        auto raw_ctor = +[](void *) -> void * {
            called = true;
            return nullptr;
        };
        // No type codes come before the closing 0, so this constructor takes raw words. Passed on
        // as a word, the 4096 below would arrive as a pointer.
        HostClass *raw = host_define_class("t_boxraw", reinterpret_cast<HostMethod>(raw_ctor), nullptr,
                                           sizeof(HostObject), nullptr, 0);
        host_register_class(nobox(), raw);
        ConsoleCapture console;
        EXPECT_EQ(host_create_box_from_text(patch, "t_boxraw 4096"), nullptr);
        gimme(patch, "newbox", {Y("t_boxraw"), L(77)}, HOST_ERR_GENERIC);
        EXPECT_FALSE(called);
        // Two refusals, one by text and one by message, give one console line each.
        ASSERT_EQ(console.lines.size(), 2u);
        EXPECT_EQ(console.lines[0].kind, HOST_CONSOLE_ERROR);
        EXPECT_NE(console.lines[0].text.find("t_boxraw"), std::string::npos) << console.lines[0].text;
    }

    HostObject *second = gimme(patch, "newbox", {Y("linklist")});
    EXPECT_EQ(host_class_name_of(second), S("linklist"));
    gimme(patch, "newbox", {Y("nothing_like_it")}, HOST_ERR_GENERIC);
    EXPECT_EQ(gimme_long(patch, "count"), 2);
    // Boxes are numbered from 0 in the order they were made: the probe is 0, the linklist 1, and 2
    // is past the end.
    EXPECT_EQ(gimme(patch, "box", {L(1)}), second);
    gimme(patch, "box", {L(2)}, HOST_ERR_GENERIC);
    host_release_object(patch);
    EXPECT_FALSE(host_object_is_live(box)) << "boxes go with their patcher";
    EXPECT_FALSE(host_object_is_live(second));
}

TEST_F(Graphs, PatcherGraphHasNodesEdgesAndEnds) {
    HostObject *patch = host_create_object(nobox(), S("patcher"), 0, nullptr);
    HostObject *p1 = host_create_box_from_text(patch, "probe");
    HostObject *p2 = host_create_box_from_text(patch, "probe");
    HostObject *p3 = host_create_box_from_text(patch, "probe");
    HostObject *lone = host_create_box_from_text(patch, "probe");
    // A successful connect answers with the number of connections so far. The refused ones below
    // do not count, so the next success gives 4.
    EXPECT_EQ(gimme_long(patch, "connect", {O(p1), L(0), O(p2), L(1)}), 1);
    EXPECT_EQ(gimme_long(patch, "connect", {O(p2), L(0), O(p3), L(0)}), 2);
    EXPECT_EQ(gimme_long(patch, "connect", {O(p1), L(0), O(p3), L(1)}), 3);
    gimme(patch, "connect", {O(p1), L(0), O(p2), L(1)}, HOST_ERR_DUPLICATE);
    gimme(patch, "connect", {O(p1), L(1), O(p2), L(0)}, HOST_ERR_GENERIC); /* probe has one outlet */
    gimme(patch, "connect", {O(p1), L(0), O(p2), L(2)}, HOST_ERR_GENERIC); /* and two inlets */
    HostObject *stranger = new_probe();
    gimme(patch, "connect", {O(p1), L(0), O(stranger), L(0)}, HOST_ERR_GENERIC);
    gimme(patch, "connect", {O(p1), L(0)}, HOST_ERR_GENERIC);
    // Neither 1e300 nor NaN fits an int64, and converting such a value is undefined in C++, so it
    // must be refused before it becomes a port number.
    gimme(patch, "connect", {O(p1), F(1e300), O(p2), L(0)}, HOST_ERR_GENERIC);
    gimme(patch, "connect", {O(p1), L(0), O(p2), F(std::nan(""))}, HOST_ERR_GENERIC);
    host_release_object(stranger);

    HostObject *go = gimme(patch, "graph", {});
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(host_class_name_of(go), S("graph"));
    auto *g = reinterpret_cast<HostGraph *>(go);
    EXPECT_EQ(g->g_peer, patch);
    ASSERT_EQ(host_list_size(g->g_nodes), 4);
    EXPECT_EQ(host_list_size(g->g_edges), 3);
    // Nodes stand in the order in which the boxes were made, so index 0 is p1's node.
    auto *n1 = reinterpret_cast<HostGraphNode *>(host_list_at(g->g_nodes, 0));
    auto *n2 = reinterpret_cast<HostGraphNode *>(host_list_at(g->g_nodes, 1));
    auto *n3 = reinterpret_cast<HostGraphNode *>(host_list_at(g->g_nodes, 2));
    EXPECT_EQ(n1->n_peer, p1);
    EXPECT_EQ(n1->n_numinputs, 2);
    EXPECT_EQ(n1->n_numoutputs, 1);
    EXPECT_EQ(n1->n_outdegree, 2);
    EXPECT_EQ(n1->n_indegree, 0);
    EXPECT_EQ(n3->n_indegree, 2);
    EXPECT_EQ(host_list_size(n2->n_inputs[1]), 1);
    auto *e = reinterpret_cast<HostGraphEdge *>(host_list_at(n2->n_inputs[1], 0));
    EXPECT_EQ(host_class_name_of(&e->e_ob), S("multiedge"));
    EXPECT_EQ(e->e_src, n1);
    EXPECT_EQ(e->e_outlet, 0);
    EXPECT_EQ(e->e_dst, n2);
    EXPECT_EQ(e->e_inlet, 1);
    /* starts: no incoming edges; ends: no outgoing edges (the lone box is both) */
    ASSERT_EQ(host_list_size(g->g_startnodes), 2);
    EXPECT_EQ(host_list_at(g->g_startnodes, 0), &n1->n_ob);
    EXPECT_EQ(reinterpret_cast<HostGraphNode *>(host_list_at(g->g_startnodes, 1))->n_peer, lone);
    ASSERT_EQ(host_list_size(g->g_endnodes), 2);
    EXPECT_EQ(host_list_at(g->g_endnodes, 0), &n3->n_ob);

    /* port counts follow the attributes */
    Atom three = L(3);
    // With a third inlet, p3 accepts inlet 2, the same index that was refused on p2 with its two
    // inlets.
    host_set_attribute_values(p3, S("numinlets"), 1, &three);
    EXPECT_EQ(gimme_long(patch, "connect", {O(p1), L(0), O(p3), L(2)}), 4);
    auto *g2 = reinterpret_cast<HostGraph *>(gimme(patch, "graph", {}));
    EXPECT_EQ(reinterpret_cast<HostGraphNode *>(host_list_at(g2->g_nodes, 2))->n_numinputs, 3);
    EXPECT_EQ(host_list_size(g2->g_edges), 4);

    /* deleting a box drops its connections */
    ASSERT_EQ(gimme(patch, "delete", {O(p2)}), nullptr);
    EXPECT_FALSE(host_object_is_live(p2));
    // n2 belongs to the first graph, which is still alive because the patcher keeps it.
    EXPECT_EQ(n2->n_peer, nullptr) << "earlier graphs keep no pointer to the released box";
    EXPECT_EQ(n1->n_peer, p1);
    EXPECT_EQ(gimme_long(patch, "count"), 3);
    auto *g3 = reinterpret_cast<HostGraph *>(gimme(patch, "graph", {}));
    EXPECT_EQ(host_list_size(g3->g_nodes), 3);
    // Of the four connections, p1 to p2 and p2 to p3 touched the deleted box. The two from p1 to
    // p3, on inlets 1 and 2, remain.
    EXPECT_EQ(host_list_size(g3->g_edges), 2);
    host_release_object(patch); /* releases the three graphs and the boxes */
    EXPECT_FALSE(host_object_is_live(go));
}
