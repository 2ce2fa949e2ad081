/* Runtime internals shared by the zelhost sources; nothing here is exported. */
#ifndef ZELHOST_INTERNAL_H
#define ZELHOST_INTERNAL_H

#include "zelhost.h"
#include "zelhost_runtime.h"

#include <new>
#include <string>
#include <vector>

/* An attribute record; the runtime owns every one it makes. */
struct HostAttribute {
    Symbol *name;
    Symbol *type;
    int64_t flags;
    HostAttrGetter getter;
    HostAttrSetter setter;
    size_t offset;
    int kind; /* zh::AttrKind */
};

namespace zh {

constexpr uint64_t FLAG_HOST_ALLOCATED = 1; /* host_instantiate made the record */
constexpr uint64_t FLAG_RELEASING = 2;      /* destructor running */
constexpr uint64_t FLAG_OWNED = 4;          /* held by a dictionary */

enum AttrKind { ATTR_LONG, ATTR_FLOAT, ATTR_SYMBOL, ATTR_OBJECT, ATTR_ATOM };

/* Constructor made by the runtime for its own classes when called with raw words. */
typedef void *(*RawCtor)(void *const words[8]);

struct ClassInfo {
    HostMethod ctor = nullptr;
    HostMethod dtor = nullptr;
    int64_t size = 0;
    char ctor_types[9] = {0};
    RawCtor raw_ctor = nullptr;
    std::vector<HostMethodEntry> methods;
    std::vector<HostAttribute *> attrs;
};

/* Allocation failure in the runtime is std::bad_alloc, as it is for new and
 * the standard containers: a null block never passes for an empty value. */
template <class T> T *checked(T *p) {
    if (!p) throw std::bad_alloc();
    return p;
}

ClassInfo *info(const HostClass *c);
Symbol *sym(const char *text);
bool live(const HostObject *o);
bool is_a(const HostObject *o, const HostClass *c);

/* Defines and registers the runtime's own classes once. */
void ensure_builtins();

/* Atoms parsed from message text: integers, floats, symbols ("" quotes and \ escapes). */
std::vector<Atom> parse_atoms(const char *text);

/* Matches atoms to a declared type list and calls f with its real signature;
 * self (when not null) goes first.  On a mismatch f is not called. */
HostError call_typed_fn(HostMethod f, const char *types, HostObject *self, bool with_self, int64_t argc,
                        const Atom *argv, void **ret);

/* printf into a growing std::string. */
std::string vformat(const char *fmt, va_list ap);

/* Text of an atom as it would be typed in a message. */
std::string atom_text(const Atom &a);

/* Built-in class handles (valid after ensure_builtins). */
extern HostClass *cls_linklist, *cls_hashtab, *cls_dictionary, *cls_atomarray, *cls_string;
extern HostClass *cls_multinode, *cls_multiedge, *cls_graph, *cls_probe, *cls_patcher;

void define_container_classes();
void define_graph_classes();
void define_probe_class();
void define_patcher_class();

/* Graph building for the patcher. */
HostGraphNode *new_node(HostObject *peer, int64_t inputs, int64_t outputs);
HostGraphEdge *connect_nodes(HostGraphNode *src, int64_t outlet, HostGraphNode *dst, int64_t inlet);
HostGraph *new_graph(HostObject *peer);

/* A new host string holding a copy of text. */
HostObject *new_string(const char *text);

/* Removes the first occurrence of item from a linklist; false if absent. */
bool list_remove(HostObject *list, HostObject *item);

/* Creation shared by the runtime's own classes: instance with header, or null. */
template <class Rec> Rec *instance_of(HostClass *c) { return static_cast<Rec *>(host_instantiate(c)); }

/* Atoms of each kind, for methods and constructors that make them. */
inline Atom long_atom(int64_t v) {
    Atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}
inline Atom float_atom(double v) {
    Atom a{};
    a.a_type = A_FLOAT;
    a.a_w.w_float = v;
    return a;
}
inline Atom sym_atom(Symbol *s) {
    Atom a{};
    a.a_type = A_SYM;
    a.a_w.w_sym = s;
    return a;
}
inline Atom obj_atom(HostObject *o) {
    Atom a{};
    a.a_type = A_OBJ;
    a.a_w.w_obj = o;
    return a;
}

template <class F> HostMethod M(F *f) { return reinterpret_cast<HostMethod>(f); }

/* Defines and registers in "nobox" one of the runtime's own classes: typed
 * creation with atoms, raw creation through raw. */
HostClass *define_builtin_class(const char *name, HostMethod ctor, HostMethod dtor, size_t size, RawCtor raw);

} // namespace zh

#endif
