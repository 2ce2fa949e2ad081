/* Symbols, memory blocks, objects and classes.
 *
 * Every thread may call any operation.  The symbols and the live marks of
 * objects are read without a lock (shared_tables.h); everything else here
 * is read and changed under core_mutex, which is never held across a call
 * of a class's own code (constructor, destructor) or of the console. */
#include "internal.h"
#include "shared_tables.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zh {
namespace {

/* Objects, blocks, records and classes. */
std::mutex &core_mutex() {
    static auto *m = new std::mutex();
    return *m;
}

/* Symbols live for the whole process: callers keep their addresses. */
SymbolTable &symbol_table() {
    static auto *table = new SymbolTable();
    return *table;
}

std::mutex &symbol_mutex() {
    static auto *m = new std::mutex();
    return *m;
}

/* Every address that held an object, marked while it is live, so that a
 * stale or foreign pointer is never touched.  Marked under core_mutex. */
AddressMarks &live_objects() {
    static auto *marks = new AddressMarks();
    return *marks;
}

int64_t g_live_count = 0; /* under core_mutex */

void mark_live(const HostObject *o) {
    bool was = live_objects().live(o);
    live_objects().mark(o, true); /* may throw std::bad_alloc, counting nothing */
    if (!was) g_live_count++;
}

void forget(const HostObject *o) {
    if (live_objects().live(o)) g_live_count--;
    live_objects().mark(o, false);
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
    std::lock_guard<std::mutex> hold(core_mutex());
    if (!live(o)) {
        /* A record the constructor allocated itself; one from host_mem_alloc
         * goes to the record pool when it is freed. */
        o->o_class = c;
        o->o_magic = HOST_OBJECT_MAGIC;
        o->o_flags = 0;
        if (live_blocks().count(o)) pool().records.insert(o);
        mark_live(o);
    }
    return o;
}

} // namespace

Symbol *sym(const char *text) { return host_intern_symbol(text); }

ClassInfo *info(const HostClass *c) { return c ? static_cast<ClassInfo *>(c->c_private) : nullptr; }

bool live(const HostObject *o) { return o && live_objects().live(o) && o->o_magic == HOST_OBJECT_MAGIC; }

bool is_a(const HostObject *o, const HostClass *c) { return live(o) && o->o_class == c; }

} // namespace zh

using namespace zh;

/* ---- symbols ---- */

HOST_API Symbol *host_intern_symbol(const char *text) {
    if (!text) return nullptr;
    uint64_t hash = text_hash(text);
    if (Symbol *s = symbol_table().find(text, hash)) return s;
    std::lock_guard<std::mutex> hold(symbol_mutex());
    if (Symbol *s = symbol_table().find(text, hash)) return s;
    /* Allocation failure is std::bad_alloc, never a symbol without text. */
    auto *s = new Symbol;
    s->s_name = strdup(text);
    s->s_thing = nullptr;
    try {
        if (!s->s_name) throw std::bad_alloc();
        symbol_table().add(s, hash);
    } catch (...) {
        free(const_cast<char *>(s->s_name));
        delete s;
        throw;
    }
    return s;
}

HOST_API HostCommonSymbols *host_common_symbols(void) {
    static HostCommonSymbols *cs = [] {
        auto *c = new HostCommonSymbols;
        c->s_nothing = sym("");
        c->s_nobox = sym("nobox");
        c->s_long = sym("long");
        c->s_float = sym("float");
        c->s_symbol = sym("symbol");
        c->s_object = sym("object");
        c->s_atom = sym("atom");
        c->s_getptr = sym("getptr");
        c->s_atomarray = sym("atomarray");
        c->s_dictionary = sym("dictionary");
        c->s_linklist = sym("linklist");
        c->s_hashtab = sym("hashtab");
        c->s_string = sym("string");
        c->s_multinode = sym("multinode");
        c->s_multiedge = sym("multiedge");
        c->s_graph = sym("graph");
        c->s_lua_error = sym("lua_error");
        c->s_lua_error_handler = sym("lua_error_handler");
        return c;
    }();
    return cs;
}

/* ---- memory ---- */

HOST_API void *host_mem_alloc(size_t size) {
    if (!size) size = 1;
    void *p = calloc(1, size);
    if (!p) return nullptr;
    try {
        std::lock_guard<std::mutex> hold(core_mutex());
        live_blocks().emplace(p, size);
    } catch (const std::bad_alloc &) {
        free(p);
        return nullptr;
    }
    return p;
}

HOST_API void host_mem_free(void *block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> hold(core_mutex());
        auto &blocks = live_blocks();
        auto it = blocks.find(block);
        if (it != blocks.end()) {
            size_t size = it->second;
            blocks.erase(it);
            /* A self-allocated object record freed by its own destructor. */
            forget(static_cast<HostObject *>(block));
            if (is_record_memory(block))
                retire(block, size);
            else
                free(block);
            return;
        }
    }
    host_post_error(nullptr, "host_mem_free: %p is not a host memory block", block);
}

ZELHOST_API int64_t zelhost_live_objects(void) {
    std::lock_guard<std::mutex> hold(core_mutex());
    return g_live_count;
}

ZELHOST_API int64_t zelhost_live_blocks(void) {
    std::lock_guard<std::mutex> hold(core_mutex());
    return static_cast<int64_t>(live_blocks().size());
}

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
    std::lock_guard<std::mutex> hold(core_mutex());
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
    /* A class gets its methods before other threads use it: readers look
     * them up without a lock. */
    ci->methods.push_back(e);
    c->c_methods = ci->methods.data();
    c->c_methcount = static_cast<int64_t>(ci->methods.size());
    return HOST_ERR_NONE;
}

HOST_API HostError host_register_class(Symbol *ns, HostClass *c) {
    if (!ns || !c) return HOST_ERR_INVALID_PTR;
    std::lock_guard<std::mutex> hold(core_mutex());
    auto &classes = namespaces()[ns];
    auto it = classes.find(c->c_sym);
    if (it != classes.end()) return it->second == c ? HOST_ERR_NONE : HOST_ERR_DUPLICATE;
    classes.emplace(c->c_sym, c);
    return HOST_ERR_NONE;
}

HOST_API HostClass *host_find_class(Symbol *ns, Symbol *name) {
    ensure_builtins();
    if (!ns || !name) return nullptr;
    std::lock_guard<std::mutex> hold(core_mutex());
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
    std::lock_guard<std::mutex> hold(core_mutex());
    auto *o = static_cast<HostObject *>(new_record(static_cast<size_t>(ci->size)));
    if (!o) throw std::bad_alloc();
    o->o_class = c;
    o->o_magic = HOST_OBJECT_MAGIC;
    o->o_flags = FLAG_HOST_ALLOCATED;
    mark_live(o); /* on failure the record stays in the pool */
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
    void (*dtor)(HostObject *) = nullptr;
    size_t size = sizeof(HostObject);
    bool followed = true;
    {
        std::lock_guard<std::mutex> hold(core_mutex());
        if (!live(o) || (o->o_flags & FLAG_RELEASING)) return;
        o->o_flags |= FLAG_RELEASING;
        if (ClassInfo *ci = info(o->o_class)) {
            dtor = reinterpret_cast<void (*)(HostObject *)>(ci->dtor);
            size = static_cast<size_t>(ci->size);
        }
        if (!(o->o_flags & FLAG_HOST_ALLOCATED) && !live_blocks().count(o)) {
            /* Memory the runtime cannot follow: the destructor may free it
             * any way it likes, so the record is forgotten before it runs. */
            forget(o);
            o->o_magic = 0;
            followed = false;
        }
    }
    if (dtor) dtor(o);
    if (!followed) return;
    std::lock_guard<std::mutex> hold(core_mutex());
    /* A record from host_mem_alloc may have been freed by its destructor. */
    if (!live_objects().live(o)) return;
    forget(o);
    o->o_magic = 0;
    if (o->o_flags & FLAG_HOST_ALLOCATED) retire(o, size);
}
