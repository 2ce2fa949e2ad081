/* "patcher": a patch document holding boxes made from text, their
 * connections, and the graphs made from them. */
#include "internal.h"

#include <mutex>
#include <string>

namespace zh {

// Makes boxes from atoms or text, records the connections between them, and builds graphs from
// both on request. Messages and the exported function create boxes through the same make_box, so
// the same checks apply and both fill one list. A connection is checked against the boxes and
// their port counts when it is made. A graph shows the patcher as it was when built; later only
// the deletion of a box reaches into it, to clear the node's peer. The patcher owns its boxes and
// graphs, and its state has no lock of its own.
HostClass *cls_patcher;

namespace {

// The patcher owns obj and releases it on "delete" or in its destructor.
struct Box {
    HostObject *obj;
    std::string text;
};

// Both ends are borrowed from the box list, so a box's connections have to go before the box does.
// Ports count from 0.
struct Connection {
    HostObject *src;
    int64_t outlet;
    HostObject *dst;
    int64_t inlet;
};

struct PatcherState {
    std::vector<Box> boxes;
    std::vector<Connection> connections;
    std::vector<HostObject *> graphs; /* made by "graph", owned */
};

// ob must stay first, because as_patcher casts the object's address to the record.
struct PatcherRec {
    HostObject ob;
    PatcherState *st;
};

PatcherRec *as_patcher(HostObject *o) { return is_a(o, cls_patcher) ? reinterpret_cast<PatcherRec *>(o) : nullptr; }



// Compares addresses without reading through o, so it can vet a pointer before use. The result
// points into the vector and holds only until boxes are added or removed.
Box *find_box(PatcherRec *p, const HostObject *o) {
    if (!o) return nullptr;
    for (Box &b : p->st->boxes)
        if (b.obj == o) return &b;
    return nullptr;
}

/* Port counts come from the box's "numinlets"/"numoutlets" attributes, 1 without them. */
int64_t port_count(HostObject *box, const char *attr) {
    Symbol *name = sym(attr);
    // Only a missing attribute gives the default of 1. A negative count becomes 0, which leaves no
    // valid port on that side.
    if (!host_find_attribute(box, name)) return 1;
    int64_t n = host_get_attribute_int(box, name);
    return n < 0 ? 0 : n;
}

// The first atom must be a symbol naming the class; the rest go to the constructor. "probe 1 2"
// makes a probe from two atoms.
HostObject *make_box(PatcherRec *p, const std::vector<Atom> &atoms, std::string text) {
    if (atoms.empty() || atoms[0].a_type != A_SYM || !atoms[0].a_w.w_sym) return nullptr;
    Symbol *classname = atoms[0].a_w.w_sym;
    /* Words typed into a box would reach such a constructor as made-up pointers. */
    HostClass *c = host_find_class(host_common_symbols()->s_nobox, classname);
    // c is null for a name that is not found; that case is left to host_create_object.
    if (c && !host_class_accepts_atoms(c)) {
        host_post_error(&p->ob, "class %s takes raw words and cannot be made into a box", classname->s_name);
        return nullptr;
    }
    std::vector<Atom> args(atoms.begin() + 1, atoms.end());
    HostObject *box = host_create_object(host_common_symbols()->s_nobox, classname,
                                         static_cast<int64_t>(args.size()), args.empty() ? nullptr : args.data());
    if (!box) return nullptr;
    // Added only after creation succeeded, so the list holds no null objects and keeps the order
    // of creation.
    p->st->boxes.push_back(Box{box, std::move(text)});
    return box;
}

// Reads a whole number: 2.0 gives 2, while 2.5 and NaN are refused and out stays unchanged. The
// lower bound, -2^63, is itself an int64 value and is allowed; the upper one, 2^63, is one too
// large and is not.
bool int_arg(const Atom &a, int64_t &out) {
    if (a.a_type == A_LONG) {
        out = a.a_w.w_long;
        return true;
    }
    /* Only whole floats inside the int64 range convert; the range test comes first. */
    if (a.a_type == A_FLOAT && a.a_w.w_float >= -9223372036854775808.0 && a.a_w.w_float < 9223372036854775808.0 &&
        a.a_w.w_float == static_cast<double>(static_cast<int64_t>(a.a_w.w_float))) {
        out = static_cast<int64_t>(a.a_w.w_float);
        return true;
    }
    return false;
}

// The order of tests matters: both ends must be boxes of this patcher and still live before
// port_count reads their attributes. With 2 outlets, 0 and 1 pass and 2 is refused.
bool valid_connection(PatcherRec *p, const Connection &c) {
    return find_box(p, c.src) && find_box(p, c.dst) && live(c.src) && live(c.dst) && c.outlet >= 0 &&
           c.outlet < port_count(c.src, "numoutlets") && c.inlet >= 0 && c.inlet < port_count(c.dst, "numinlets");
}

HostGraph *build_graph(PatcherRec *p) {
    HostGraph *g = new_graph(&p->ob);
    if (!g) return nullptr;
    // Pairs each box with its node, because connections name boxes while edges join nodes.
    std::vector<std::pair<HostObject *, HostGraphNode *>> nodes;
    for (const Box &b : p->st->boxes) {
        if (!live(b.obj)) continue;
        HostGraphNode *n = new_node(b.obj, port_count(b.obj, "numinlets"), port_count(b.obj, "numoutlets"));
        if (!n) continue;
        host_list_append(g->g_nodes, &n->n_ob);
        nodes.emplace_back(b.obj, n);
    }
    auto node_of = [&](HostObject *box) -> HostGraphNode * {
        for (auto &[obj, node] : nodes)
            if (obj == box) return node;
        return nullptr;
    };
    for (const Connection &c : p->st->connections) {
        HostGraphNode *src = node_of(c.src), *dst = node_of(c.dst);
        // An end without a node, such as a box no longer live, drops the connection from the graph
        // but not from the patcher.
        if (!src || !dst) continue;
        HostGraphEdge *e = connect_nodes(src, c.outlet, dst, c.inlet);
        if (e) host_list_append(g->g_edges, &e->e_ob);
    }
    // Runs last, so that the degrees are read with the edges in place. A node with both degrees 0
    // goes into both lists.
    for (auto &[obj, node] : nodes) {
        if (node->n_indegree == 0) host_list_append(g->g_startnodes, &node->n_ob);
        if (node->n_outdegree == 0) host_list_append(g->g_endnodes, &node->n_ob);
    }
    return g;
}

/* ---- lifecycle ---- */

void *patcher_ctor(Symbol *, int64_t, Atom *) {
    auto *p = instance_of<PatcherRec>(cls_patcher);
    if (p) p->st = new PatcherState();
    return p;
}

void patcher_dtor(PatcherRec *p) {
    /* Taken out first: a box's destructor may call back into the patcher. */
    std::vector<HostObject *> graphs = std::move(p->st->graphs);
    std::vector<Box> boxes = std::move(p->st->boxes);
    p->st->graphs.clear();
    p->st->boxes.clear();
    p->st->connections.clear();
    // Graphs go before boxes, because their nodes refer to the boxes. A callback during these
    // releases finds empty lists rather than freed state, which is why st is deleted last.
    for (HostObject *g : graphs) host_release_object(g);
    for (Box &b : boxes) host_release_object(b.obj);
    delete p->st;
}

/* ---- methods ---- */

HostError m_newbox(PatcherRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    std::vector<Atom> atoms(argv, argv + argc);
    // The text is rebuilt from the atoms with single spaces between them, so spacing in the
    // original message is not kept.
    std::string text;
    for (int64_t i = 0; i < argc; i++) {
        if (i) text += ' ';
        text += atom_text(argv[i]);
    }
    HostObject *box = make_box(p, atoms, std::move(text));
    if (!box) return HOST_ERR_GENERIC;
    *result = obj_atom(box);
    return HOST_ERR_NONE;
}

// Takes source box, outlet, destination box and inlet, and ignores further atoms. Port numbers may
// be whole floats.
HostError m_connect(PatcherRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    Connection c{};
    if (argc < 4 || argv[0].a_type != A_OBJ || argv[2].a_type != A_OBJ || !int_arg(argv[1], c.outlet) ||
        !int_arg(argv[3], c.inlet))
        return HOST_ERR_GENERIC;
    c.src = argv[0].a_w.w_obj;
    c.dst = argv[2].a_w.w_obj;
    if (!valid_connection(p, c)) return HOST_ERR_GENERIC;
    // Only an exact repeat is a duplicate; the same two boxes may be joined again through other
    // ports.
    for (const Connection &k : p->st->connections)
        if (k.src == c.src && k.outlet == c.outlet && k.dst == c.dst && k.inlet == c.inlet) return HOST_ERR_DUPLICATE;
    // The answer is the number of connections including this one, so the first gives 1.
    p->st->connections.push_back(c);
    *result = long_atom(static_cast<int64_t>(p->st->connections.size()));
    return HOST_ERR_NONE;
}

HostError m_graph(PatcherRec *p, Symbol *, int64_t, Atom *, Atom *result) {
    HostGraph *g = build_graph(p);
    if (!g) return HOST_ERR_OUT_OF_MEM;
    // Each call builds a new graph, which the patcher keeps until its own destructor; the caller
    // only borrows it.
    p->st->graphs.push_back(&g->g_ob);
    *result = obj_atom(&g->g_ob);
    return HOST_ERR_NONE;
}

HostError m_count(PatcherRec *p, Symbol *, int64_t, Atom *, Atom *result) {
    *result = long_atom(static_cast<int64_t>(p->st->boxes.size()));
    return HOST_ERR_NONE;
}

// The index is the place in the list, so deleting a box moves later ones down: once box 0 is gone,
// the former box 1 answers to 0.
HostError m_box(PatcherRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    int64_t i;
    if (argc < 1 || !int_arg(argv[0], i) || i < 0 || i >= static_cast<int64_t>(p->st->boxes.size()))
        return HOST_ERR_GENERIC;
    *result = obj_atom(p->st->boxes[static_cast<size_t>(i)].obj);
    return HOST_ERR_NONE;
}

HostError m_boxtext(PatcherRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    Box *b = argc > 0 && argv[0].a_type == A_OBJ ? find_box(p, argv[0].a_w.w_obj) : nullptr;
    if (!b) return HOST_ERR_GENERIC;
    result->a_type = A_SYM;
    result->a_w.w_sym = sym(b->text.c_str());
    return HOST_ERR_NONE;
}

/* Removes a box with its connections and releases it. */
HostError m_delete(PatcherRec *p, Symbol *, int64_t argc, Atom *argv, Atom *) {
    HostObject *box = argc > 0 && argv[0].a_type == A_OBJ ? argv[0].a_w.w_obj : nullptr;
    // Without an object argument box is null, which find_box also refuses.
    if (!find_box(p, box)) return HOST_ERR_GENERIC;
    auto &cs = p->st->connections;
    std::erase_if(cs, [box](const Connection &c) { return c.src == box || c.dst == box; });
    // Only the entry goes here; the local pointer keeps the address for the graph search and the
    // release below.
    std::erase_if(p->st->boxes, [box](const Box &b) { return b.obj == box; });
    /* Graphs made earlier must not lead to the released box. */
    for (HostObject *go : p->st->graphs) {
        if (!is_a(go, cls_graph)) continue; /* released by someone else */
        auto *g = reinterpret_cast<HostGraph *>(go);
        for (int64_t i = 0, n = host_list_size(g->g_nodes); i < n; i++) {
            HostObject *no = host_list_at(g->g_nodes, i);
            if (!is_a(no, cls_multinode)) continue;
            auto *node = reinterpret_cast<HostGraphNode *>(no);
            // The node and its edges stay, so the graph keeps its shape and has a null peer in
            // this place.
            if (node->n_peer == box) node->n_peer = nullptr;
        }
    }
    // Comes last, so that a destructor calling back into the patcher finds the box already gone
    // from its lists.
    host_release_object(box);
    return HOST_ERR_NONE;
}


} // namespace

void define_patcher_class() {
    HostClass *c = host_define_class("patcher", M(patcher_ctor), M(patcher_dtor), sizeof(PatcherRec), nullptr, A_GIMME, 0);
    // Has to be set before a patcher is created, because patcher_ctor makes its instance from it.
    cls_patcher = c;
    // M casts away the function's type, so the compiler cannot check these methods. Each must keep
    // the same parameters: record, symbol, count, atoms and result.
    host_add_method(c, M(m_newbox), "newbox", A_GIMMEBACK, 0);
    host_add_method(c, M(m_connect), "connect", A_GIMMEBACK, 0);
    host_add_method(c, M(m_graph), "graph", A_GIMMEBACK, 0);
    host_add_method(c, M(m_count), "count", A_GIMMEBACK, 0);
    host_add_method(c, M(m_box), "box", A_GIMMEBACK, 0);
    host_add_method(c, M(m_boxtext), "boxtext", A_GIMMEBACK, 0);
    host_add_method(c, M(m_delete), "delete", A_GIMMEBACK, 0);
    host_register_class(host_common_symbols()->s_nobox, c);
}

void ensure_builtins() {
    /* Once, whichever thread comes first; the others wait for the classes. */
    static std::once_flag once;
    // If one of these throws, the flag stays unset and the next call starts again from the first.
    // None of them may call ensure_builtins, which would wait for itself.
    std::call_once(once, [] {
        define_container_classes();
        define_graph_classes();
        define_probe_class();
        define_patcher_class();
    });
}

} // namespace zh

using namespace zh;

// The patcher owns the box it returns; sending "delete" takes it out and releases it.
HOST_API HostObject *host_create_box_from_text(HostObject *patch, const char *text) {
    PatcherRec *p = as_patcher(patch);
    if (!p || !text) return nullptr;
    /* The text is kept as given: "probe 50%d" stays "probe 50%d". */
    return make_box(p, parse_atoms(text), text);
}

ZELHOST_API HostClass *zelhost_patcher_class(void) {
    ensure_builtins();
    return cls_patcher;
}

// 0 stands both for an empty patcher and for an object that is not a patcher.
ZELHOST_API int64_t zelhost_patcher_box_count(HostObject *patch) {
    PatcherRec *p = as_patcher(patch);
    return p ? static_cast<int64_t>(p->st->boxes.size()) : 0;
}

ZELHOST_API HostObject *zelhost_patcher_box(HostObject *patch, int64_t index) {
    PatcherRec *p = as_patcher(patch);
    if (!p || index < 0 || index >= static_cast<int64_t>(p->st->boxes.size())) return nullptr;
    return p->st->boxes[static_cast<size_t>(index)].obj;
}

// The pointer leads into the box's own string, so it is good only until boxes are next added or
// removed.
ZELHOST_API const char *zelhost_patcher_box_text(HostObject *patch, HostObject *box) {
    PatcherRec *p = as_patcher(patch);
    Box *b = p ? find_box(p, box) : nullptr;
    return b ? b->text.c_str() : nullptr;
}
