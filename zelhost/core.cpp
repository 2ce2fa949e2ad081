/* Symbols, memory blocks, objects and classes. */
#include "internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zh {
namespace {

/* Symbols live for the whole process: callers keep their addresses. */
std::unordered_map<std::string, Symbol *> &symbol_table() {
    static auto *table = new std::unordered_map<std::string, Symbol *>();
    return *table;
}

/* Every live object, so that a stale or foreign pointer is never touched. */
std::unordered_set<const void *> &live_objects() {
    static auto *set = new std::unordered_set<const void *>();
    return *set;
}

/* Blocks from host_mem_alloc and their sizes. */
std::unordered_map<const void *, size_t> &live_blocks() {
    static auto *blocks = new std::unordered_map<const void *, size_t>();
    return *blocks;
}

/* Memory of released objects.  A reference to an object (a container entry,
 * an atom, an attribute value) may outlive it, and whoever holds one tests its
 * marker word: a released record therefore stays allocated, zeroed so that
 * its marker reads cleared, for the next QUARANTINE_RECORDS releases (and
 * QUARANTINE_BYTES), and is then kept for new objects of the same size.
 * Memory that once held an object is never handed back to the allocator, so
 * a stale reference never leads to freed memory. */
constexpr size_t QUARANTINE_RECORDS = 4096;
constexpr size_t QUARANTINE_BYTES = size_t(16) << 20;

struct RecordPool {
    std::unordered_set<const void *> records;             /* every record ever made */
    std::deque<std::pair<void *, size_t>> quarantine;     /* oldest first */
    size_t quarantine_bytes = 0;
    std::unordered_map<size_t, std::deque<void *>> spare; /* by size, oldest first */
};

RecordPool &pool() {
    static auto *p = new RecordPool();
    return *p;
}

bool is_record_memory(const void *p) { return pool().records.count(p) != 0; }

void retire(void *record, size_t size) {
    RecordPool &rp = pool();
    memset(record, 0, size);
    rp.quarantine.emplace_back(record, size);
    rp.quarantine_bytes += size;
    while (rp.quarantine.size() > QUARANTINE_RECORDS || rp.quarantine_bytes > QUARANTINE_BYTES) {
        auto [oldest, n] = rp.quarantine.front();
        rp.quarantine.pop_front();
        rp.quarantine_bytes -= n;
        rp.spare[n].push_back(oldest);
    }
}

/* Zeroed memory for a new record: a spare one of that size, or fresh. */
void *new_record(size_t size) {
    RecordPool &rp = pool();
    auto it = rp.spare.find(size);
    if (it != rp.spare.end() && !it->second.empty()) {
        void *p = it->second.front();
        it->second.pop_front();
        memset(p, 0, size);
        return p;
    }
    void *p = calloc(1, size);
    if (!p) return nullptr;
    try {
        rp.records.insert(p);
    } catch (...) {
        free(p);
        throw;
    }
    return p;
}

/* namespace -> class name -> class */
std::map<Symbol *, std::map<Symbol *, HostClass *>> &namespaces() {
    static auto *ns = new std::map<Symbol *, std::map<Symbol *, HostClass *>>();
    return *ns;
}

/* Classes live for the whole process, registered or not. */
std::vector<HostClass *> &all_classes() {
    static auto *v = new std::vector<HostClass *>();
    return *v;
}

void forget(const HostObject *o) { live_objects().erase(o); }

void *call_raw_ctor(HostMethod f, void *const w[8]) {
    using Fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
    return reinterpret_cast<Fn>(f)(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

int64_t read_types(int64_t first, va_list ap, char out[9]) {
    int n = 0;
    int64_t t = first;
    while (t != 0) {
        if (n == 8) return HOST_ERR_GENERIC;
        out[n++] = static_cast<char>(t);
        t = va_arg(ap, int);
    }
    out[n] = 0;
    return HOST_ERR_NONE;
}

/* Gives a record its header after its constructor returned it. */
HostObject *adopt(HostClass *c, void *record) {
    if (!record) return nullptr;
    auto *o = static_cast<HostObject *>(record);
    if (!live(o)) {
        /* A record the constructor allocated itself; one from host_mem_alloc
         * goes to the record pool when it is freed. */
        o->o_class = c;
        o->o_magic = HOST_OBJECT_MAGIC;
        o->o_flags = 0;
        live_objects().insert(o);
        if (live_blocks().count(o)) pool().records.insert(o);
    }
    return o;
}

} // namespace

Symbol *sym(const char *text) { return host_intern_symbol(text); }

ClassInfo *info(const HostClass *c) { return c ? static_cast<ClassInfo *>(c->c_private) : nullptr; }

bool live(const HostObject *o) {
    return o && live_objects().count(o) && o->o_magic == HOST_OBJECT_MAGIC;
}

bool is_a(const HostObject *o, const HostClass *c) { return live(o) && o->o_class == c; }

} // namespace zh

using namespace zh;

/* ---- symbols ---- */

HOST_API Symbol *host_intern_symbol(const char *text) {
    if (!text) return nullptr;
    auto &table = symbol_table();
    auto it = table.find(text);
    if (it != table.end()) return it->second;
    /* Allocation failure is std::bad_alloc, never a symbol without text. */
    auto *s = new Symbol;
    s->s_name = strdup(text);
    s->s_thing = nullptr;
    try {
        if (!s->s_name) throw std::bad_alloc();
        table.emplace(text, s);
    } catch (...) {
        free(const_cast<char *>(s->s_name));
        delete s;
        throw;
    }
    return s;
}

HOST_API HostCommonSymbols *host_common_symbols(void) {
    static HostCommonSymbols cs;
    static bool ready = false;
    if (!ready) {
        cs.s_nothing = sym("");
        cs.s_nobox = sym("nobox");
        cs.s_long = sym("long");
        cs.s_float = sym("float");
        cs.s_symbol = sym("symbol");
        cs.s_object = sym("object");
        cs.s_atom = sym("atom");
        cs.s_getptr = sym("getptr");
        cs.s_atomarray = sym("atomarray");
        cs.s_dictionary = sym("dictionary");
        cs.s_linklist = sym("linklist");
        cs.s_hashtab = sym("hashtab");
        cs.s_string = sym("string");
        cs.s_multinode = sym("multinode");
        cs.s_multiedge = sym("multiedge");
        cs.s_graph = sym("graph");
        cs.s_lua_error = sym("lua_error");
        cs.s_lua_error_handler = sym("lua_error_handler");
        ready = true;
    }
    return &cs;
}

/* ---- memory ---- */

HOST_API void *host_mem_alloc(size_t size) {
    if (!size) size = 1;
    void *p = calloc(1, size);
    if (!p) return nullptr;
    try {
        live_blocks().emplace(p, size);
    } catch (const std::bad_alloc &) {
        free(p);
        return nullptr;
    }
    return p;
}

HOST_API void host_mem_free(void *block) {
    if (!block) return;
    auto &blocks = live_blocks();
    auto it = blocks.find(block);
    if (it == blocks.end()) {
        host_post_error(nullptr, "host_mem_free: %p is not a host memory block", block);
        return;
    }
    size_t size = it->second;
    blocks.erase(it);
    /* A self-allocated object record freed by its own destructor. */
    live_objects().erase(block);
    if (is_record_memory(block))
        retire(block, size);
    else
        free(block);
}

ZELHOST_API int64_t zelhost_live_objects(void) { return static_cast<int64_t>(live_objects().size()); }
ZELHOST_API int64_t zelhost_live_blocks(void) { return static_cast<int64_t>(live_blocks().size()); }

/* ---- classes ---- */

HOST_API HostClass *host_define_class(const char *name, HostMethod ctor, HostMethod dtor, int64_t size,
                                      HostMethod menufun, int64_t type, ...) {
    (void)menufun;
    if (!name) return nullptr;
    auto *ci = new ClassInfo;
    va_list ap;
    va_start(ap, type);
    HostError err = read_types(type, ap, ci->ctor_types);
    va_end(ap);
    if (err != HOST_ERR_NONE) {
        delete ci;
        return nullptr;
    }
    ci->ctor = ctor;
    ci->dtor = dtor;
    ci->size = size < static_cast<int64_t>(sizeof(HostObject)) ? static_cast<int64_t>(sizeof(HostObject)) : size;
    ci->methods.push_back(HostMethodEntry{nullptr, nullptr, {0}}); /* reserved entry 0 */
    auto *c = new HostClass;
    c->c_sym = sym(name);
    c->c_private = ci;
    c->c_methods = ci->methods.data();
    c->c_methcount = static_cast<int64_t>(ci->methods.size());
    all_classes().push_back(c);
    return c;
}

HOST_API HostError host_add_method(HostClass *c, HostMethod fn, const char *name, ...) {
    ClassInfo *ci = info(c);
    if (!ci || !name || !fn) return HOST_ERR_INVALID_PTR;
    HostMethodEntry e{};
    e.m_sym = sym(name);
    e.m_fun = fn;
    va_list ap;
    va_start(ap, name);
    int first = va_arg(ap, int);
    HostError err = read_types(first, ap, e.m_type);
    va_end(ap);
    if (err != HOST_ERR_NONE) return err;
    ci->methods.push_back(e);
    c->c_methods = ci->methods.data();
    c->c_methcount = static_cast<int64_t>(ci->methods.size());
    return HOST_ERR_NONE;
}

HOST_API HostError host_register_class(Symbol *ns, HostClass *c) {
    if (!ns || !c) return HOST_ERR_INVALID_PTR;
    auto &classes = namespaces()[ns];
    auto it = classes.find(c->c_sym);
    if (it != classes.end()) return it->second == c ? HOST_ERR_NONE : HOST_ERR_DUPLICATE;
    classes.emplace(c->c_sym, c);
    return HOST_ERR_NONE;
}

HOST_API HostClass *host_find_class(Symbol *ns, Symbol *name) {
    ensure_builtins();
    if (!ns || !name) return nullptr;
    auto &all = namespaces();
    auto n = all.find(ns);
    if (n == all.end()) return nullptr;
    auto it = n->second.find(name);
    return it == n->second.end() ? nullptr : it->second;
}

HOST_API Symbol *host_class_name(const HostClass *c) { return c ? c->c_sym : nullptr; }

HOST_API HostClass *host_class_of(const HostObject *o) { return live(o) ? o->o_class : nullptr; }

HOST_API Symbol *host_class_name_of(const HostObject *o) { return host_class_name(host_class_of(o)); }

ZELHOST_API int host_object_is_live(const HostObject *o) { return live(o) ? 1 : 0; }

ZELHOST_API int host_class_accepts_atoms(const HostClass *c) {
    ClassInfo *ci = info(c);
    if (!ci || !ci->ctor) return 0;
    char first = ci->ctor_types[0];
    return first != 0 && first != A_CANT;
}

/* ---- objects ---- */

HOST_API void *host_instantiate(HostClass *c) {
    ClassInfo *ci = info(c);
    if (!ci) return nullptr;
    /* Allocation failure is std::bad_alloc, as everywhere in this runtime
     * but host_mem_alloc: a null record would read as a class that cannot
     * be made. */
    auto *o = static_cast<HostObject *>(new_record(static_cast<size_t>(ci->size)));
    if (!o) throw std::bad_alloc();
    live_objects().insert(o); /* on failure the record stays in the pool */
    o->o_class = c;
    o->o_magic = HOST_OBJECT_MAGIC;
    o->o_flags = FLAG_HOST_ALLOCATED;
    return o;
}

namespace {

/* Raw words come from C code, which names a class it expects to exist: a
 * missing one is a mistake worth a line.  The engine's two classes exist
 * only once the library has defined them. */
void report_missing_class(Symbol *ns, Symbol *classname) {
    const char *name = classname && classname->s_name ? classname->s_name : "";
    const char *space = ns && ns->s_name ? ns->s_name : "";
    if (!std::strcmp(name, "lua") || !std::strcmp(name, "lua_module"))
        host_post_error(nullptr, "host_create_object_raw: no class %s in namespace %s: call zel_lua_init first", name,
                        space);
    else
        host_post_error(nullptr, "host_create_object_raw: no class %s in namespace %s", name, space);
}

} // namespace

HOST_API HostObject *host_create_object(Symbol *ns, Symbol *classname, int64_t argc, Atom *argv) {
    HostClass *c = host_find_class(ns, classname);
    ClassInfo *ci = info(c);
    if (!ci || !ci->ctor) return nullptr;
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    const char *types = ci->ctor_types;
    void *record = nullptr;
    if (types[0] == A_GIMME) {
        using Fn = void *(*)(Symbol *, int64_t, Atom *);
        record = reinterpret_cast<Fn>(ci->ctor)(classname, argc, argv);
    } else if (types[0] == 0 || types[0] == A_CANT) {
        /* Raw words: the atoms' payloads in order. */
        void *w[8] = {nullptr};
        for (int64_t i = 0; i < argc && i < 8; i++) memcpy(&w[i], &argv[i].a_w, sizeof(void *));
        record = ci->raw_ctor ? ci->raw_ctor(w) : call_raw_ctor(ci->ctor, w);
    } else {
        if (call_typed_fn(ci->ctor, types, nullptr, false, argc, argv, &record) != HOST_ERR_NONE) return nullptr;
    }
    return adopt(c, record);
}

HOST_API HostObject *host_create_object_raw(Symbol *ns, Symbol *classname, void *w1, void *w2, void *w3,
                                            void *w4, void *w5, void *w6, void *w7, void *w8) {
    HostClass *c = host_find_class(ns, classname);
    ClassInfo *ci = info(c);
    if (!c) report_missing_class(ns, classname);
    if (!ci || !ci->ctor) return nullptr;
    void *const w[8] = {w1, w2, w3, w4, w5, w6, w7, w8};
    const char *types = ci->ctor_types;
    void *record = nullptr;
    if (ci->raw_ctor) {
        record = ci->raw_ctor(w);
    } else if (types[0] == A_GIMME) {
        /* Words are (argc, argv). */
        using Fn = void *(*)(Symbol *, int64_t, Atom *);
        auto argc = reinterpret_cast<intptr_t>(w1);
        auto *argv = static_cast<Atom *>(w2);
        if (argc < 0 || !argv) argc = 0;
        record = reinterpret_cast<Fn>(ci->ctor)(classname, argc, argc ? argv : nullptr);
    } else if (types[0] == 0 || types[0] == A_CANT) {
        record = call_raw_ctor(ci->ctor, w);
    } else {
        /* Typed constructor: words become atoms of the declared types. */
        Atom atoms[8];
        int n = 0;
        for (; n < 8 && types[n]; n++) {
            char t = types[n];
            if (t == A_FLOAT || t == A_DEFFLOAT) {
                atoms[n].a_type = A_FLOAT;
                memcpy(&atoms[n].a_w.w_float, &w[n], sizeof(double));
            } else {
                atoms[n].a_type = (t == A_SYM || t == A_DEFSYM) ? A_SYM : (t == A_OBJ ? A_OBJ : A_LONG);
                memcpy(&atoms[n].a_w, &w[n], sizeof(void *));
            }
        }
        if (call_typed_fn(ci->ctor, types, nullptr, false, n, atoms, &record) != HOST_ERR_NONE) return nullptr;
    }
    return adopt(c, record);
}

HOST_API void host_release_object(HostObject *o) {
    if (!live(o) || (o->o_flags & FLAG_RELEASING)) return;
    o->o_flags |= FLAG_RELEASING;
    ClassInfo *ci = info(o->o_class);
    auto dtor = ci ? reinterpret_cast<void (*)(HostObject *)>(ci->dtor) : nullptr;
    if (!(o->o_flags & FLAG_HOST_ALLOCATED) && !live_blocks().count(o)) {
        /* Memory the runtime cannot follow: the destructor may free it any
         * way it likes, so the record is forgotten before it runs. */
        forget(o);
        o->o_magic = 0;
        if (dtor) dtor(o);
        return;
    }
    if (dtor) dtor(o);
    /* A record from host_mem_alloc may have been freed by its destructor. */
    if (!live_objects().count(o)) return;
    forget(o);
    o->o_magic = 0;
    if (o->o_flags & FLAG_HOST_ALLOCATED) retire(o, static_cast<size_t>(ci ? ci->size : sizeof(HostObject)));
}
