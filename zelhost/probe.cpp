/* "probe": a test object with a method of every calling kind, attributes of
 * every type, a record of the last call, and the owner protocol of an engine
 * ("lua_error_handler", "lua_error"). */
#include "internal.h"

#include <cstring>
#include <string>

namespace zh {

// Calls arriving through the host's method table leave their name and received values in a state
// block owned by the object, each replacing the one before; query methods and the exported C
// functions read that block back. Attributes reach the plain fields of the host-made record by
// offset, while strings and vectors sit behind one pointer that the constructor creates and the
// destructor deletes. define_probe_class has to run before any probe is made, because it sets the
// class pointer that construction and the cast check use.
HostClass *cls_probe;

namespace {

struct ErrorRecord {
    int form; /* 2: (status, message), 1: (report) */
    int64_t status;
    std::string text;
};

// Holds the members that need C++ construction and destruction, apart from the record the host
// allocates. args is written once at creation; the rest changes with calls.
struct ProbeState {
    std::string last_method;
    std::vector<Atom> last;
    int64_t calls = 0;
    int64_t bangs = 0;
    std::vector<Atom> args;
    std::vector<ErrorRecord> errors;
};

constexpr int ALIST_MAX = 16;

// ob must stay first: HostObject and ProbeRec pointers are cast to each other without adjustment.
// A member exposed through field_attr must keep a C type that fits its attribute's type symbol.
struct ProbeRec {
    HostObject ob;
    int64_t along;
    double afloat;
    Symbol *asym;
    HostObject *aobj;
    int64_t lua_error_handler;
    // The value m_lua_error returns; as an attribute it lets a test choose the handler's answer.
    int64_t lua_error_result;
    int64_t numinlets;
    int64_t numoutlets;
    // Number of valid entries in alist. Setting five atoms and then two leaves the old entries 2
    // to 4 in place, but alist_get copies just the first two.
    int64_t alist_count;
    Atom alist[ALIST_MAX];
    ProbeState *st;
};

ProbeRec *as_probe(HostObject *o) { return is_a(o, cls_probe) ? reinterpret_cast<ProbeRec *>(o) : nullptr; }


// Takes the atoms by value so callers can hand over a temporary or a moved vector. Overwriting the
// old name and atoms invalidates pointers handed out earlier by zelhost_probe_last_method and
// zelhost_probe_last_atoms.
void record(ProbeRec *p, const char *method, std::vector<Atom> atoms) {
    p->st->last_method = method;
    p->st->last = std::move(atoms);
    p->st->calls++;
}

// Copies the atoms because the record outlives the call that supplied them. A count of zero or
// less, or a null array, gives an empty vector.
std::vector<Atom> list_of(int64_t argc, const Atom *argv) {
    return argc > 0 && argv ? std::vector<Atom>(argv, argv + argc) : std::vector<Atom>();
}

/* ---- lifecycle ---- */

void *probe_ctor(Symbol *, int64_t argc, Atom *argv) {
    auto *p = instance_of<ProbeRec>(cls_probe);
    if (!p) return nullptr;
    // The methods use st without a null check, so it has to exist before the object is returned.
    p->st = new ProbeState();
    p->st->args = list_of(argc, argv);
    p->asym = host_common_symbols()->s_nothing;
    p->numinlets = 2;
    p->numoutlets = 1;
    return p;
}

// Deletes the C++ state alone, not the record itself. Text and atom pointers obtained from the
// exported functions die with it.
void probe_dtor(ProbeRec *p) { delete p->st; }

/* ---- methods of every kind ---- */

void *m_bang(ProbeRec *p) {
    // A bang raises both counters: two bangs and one "sum" leave bangs at 2 and calls at 3.
    p->st->bangs++;
    record(p, "bang", {});
    return nullptr;
}

void *m_list(ProbeRec *p, Symbol *, int64_t argc, Atom *argv) {
    record(p, "list", list_of(argc, argv));
    return nullptr;
}

// With no arguments the result atom stays as the caller set it, and the call still succeeds.
HostError m_echo(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    record(p, "echo", list_of(argc, argv));
    if (argc > 0) *result = argv[0];
    return HOST_ERR_NONE;
}

HostError m_argc(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    record(p, "argc", list_of(argc, argv));
    *result = long_atom(argc);
    return HOST_ERR_NONE;
}

// Adds nothing: arguments 2 and 3 are recorded as two separate atoms, to show how they arrived.
void *m_sum(ProbeRec *p, int64_t a, int64_t b) {
    record(p, "sum", {long_atom(a), long_atom(b)});
    return nullptr;
}

void *m_scale(ProbeRec *p, double x) {
    record(p, "scale", {float_atom(x)});
    return nullptr;
}

void *m_name(ProbeRec *p, Symbol *s) {
    record(p, "name", {sym_atom(s)});
    return nullptr;
}

// Writes the same field as the "aobj" attribute, so the object passed here can also be read there.
void *m_setobj(ProbeRec *p, HostObject *o) {
    p->aobj = o;
    record(p, "setobj", {obj_atom(o)});
    return nullptr;
}

void *m_defaults(ProbeRec *p, int64_t n, double x, Symbol *s) {
    record(p, "defaults", {long_atom(n), float_atom(x), sym_atom(s)});
    return nullptr;
}

/* Eight arguments, integer and float classes interleaved. */
void *m_mixed(ProbeRec *p, double a, int64_t b, double c, Symbol *d, double e, HostObject *f, int64_t g, int64_t h) {
    record(p, "mixed", {float_atom(a), long_atom(b), float_atom(c), sym_atom(d), float_atom(e), obj_atom(f),
                        long_atom(g), long_atom(h)});
    return nullptr;
}

// Returns the object's own address, so a caller can check that a pointer result comes back intact.
void *m_ptr_of(ProbeRec *p) {
    record(p, "ptr_of", {});
    return p;
}

/* Records its eight words as longs. */
void *m_words(ProbeRec *p, void *w1, void *w2, void *w3, void *w4, void *w5, void *w6, void *w7, void *w8) {
    std::vector<Atom> atoms;
    // With p there are nine integer-class arguments, more than the registers hold: on x86-64
    // System V w6 to w8 travel on the stack, on 64-bit ARM just w8. Storing plain numbers lets any
    // bit pattern be recorded without being dereferenced.
    for (void *w : {w1, w2, w3, w4, w5, w6, w7, w8}) atoms.push_back(long_atom(reinterpret_cast<intptr_t>(w)));
    record(p, "words", std::move(atoms));
    return nullptr;
}

void *m_zero(ProbeRec *p) {
    record(p, "zero", {});
    return nullptr;
}

HostError m_fail(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *) {
    record(p, "fail", list_of(argc, argv));
    // A leading integer becomes the returned status, so the test picks the code; no arguments or
    // another atom type gives HOST_ERR_GENERIC. The call has been recorded either way.
    return argc > 0 && argv[0].a_type == A_LONG ? argv[0].a_w.w_long : static_cast<HostError>(HOST_ERR_GENERIC);
}

/* Below 4096 the first word is a status code (a real message pointer never is). */
void *m_lua_error(ProbeRec *p, void *w1, void *w2) {
    auto first = reinterpret_cast<uintptr_t>(w1);
    ErrorRecord r;
    // A first word of 5 gives form 2 with status 5 and the text from w2. A null first word also
    // lands here, as status 0, so the other branch never builds text from null.
    if (first < 4096) {
        r.form = 2;
        r.status = static_cast<int64_t>(first);
        // A null message is stored as empty text, since a std::string can't be built from null.
        r.text = w2 ? static_cast<const char *>(w2) : "";
    } else {
        r.form = 1;
        r.status = 0;
        r.text = static_cast<const char *>(w1);
    }
    p->st->errors.push_back(std::move(r));
    return reinterpret_cast<void *>(static_cast<intptr_t>(p->lua_error_result));
}

/* ---- query methods: not recorded ---- */

bool index_arg(int64_t argc, const Atom *argv, int64_t size, int64_t &i) {
    if (argc < 1 || argv[0].a_type != A_LONG) return false;
    i = argv[0].a_w.w_long;
    return i >= 0 && i < size;
}

// Gives the number of atoms in the last record, not the atoms; "lastatom" fetches them one by one.
HostError q_last(ProbeRec *p, Symbol *, int64_t, Atom *, Atom *result) {
    *result = long_atom(static_cast<int64_t>(p->st->last.size()));
    return HOST_ERR_NONE;
}

/* An index past the last call's atoms gives no result (nil in Lua). */
HostError q_lastatom(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    int64_t i;
    if (index_arg(argc, argv, static_cast<int64_t>(p->st->last.size()), i)) *result = p->st->last[static_cast<size_t>(i)];
    return HOST_ERR_NONE;
}

HostError q_lasttype(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    int64_t i;
    if (index_arg(argc, argv, static_cast<int64_t>(p->st->last.size()), i))
        *result = long_atom(p->st->last[static_cast<size_t>(i)].a_type);
    return HOST_ERR_NONE;
}

HostError q_lastname(ProbeRec *p, Symbol *, int64_t, Atom *, Atom *result) {
    *result = sym_atom(sym(p->st->last_method.c_str()));
    return HOST_ERR_NONE;
}

HostError q_bangs(ProbeRec *p, Symbol *, int64_t, Atom *, Atom *result) {
    *result = long_atom(p->st->bangs);
    return HOST_ERR_NONE;
}

HostError q_errors(ProbeRec *p, Symbol *, int64_t, Atom *, Atom *result) {
    *result = long_atom(static_cast<int64_t>(p->st->errors.size()));
    return HOST_ERR_NONE;
}

// Unlike "lastatom", a bad index here is reported as an error status instead of an absent result.
HostError q_errortext(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    int64_t i;
    if (!index_arg(argc, argv, static_cast<int64_t>(p->st->errors.size()), i)) return HOST_ERR_GENERIC;
    *result = sym_atom(sym(p->st->errors[static_cast<size_t>(i)].text.c_str()));
    return HOST_ERR_NONE;
}

HostError q_errorstatus(ProbeRec *p, Symbol *, int64_t argc, Atom *argv, Atom *result) {
    int64_t i;
    if (!index_arg(argc, argv, static_cast<int64_t>(p->st->errors.size()), i)) return HOST_ERR_GENERIC;
    const ErrorRecord &r = p->st->errors[static_cast<size_t>(i)];
    // A form 1 report carries no status, so the result is left untouched while the call succeeds.
    // That keeps it distinct from a bad index, which fails.
    if (r.form == 2) *result = long_atom(r.status);
    return HOST_ERR_NONE;
}

/* ---- attributes with accessors ---- */

HostError alist_get(HostObject *o, HostAttribute *, int64_t *argc, Atom **argv) {
    ProbeRec *p = as_probe(o);
    if (!p) return HOST_ERR_INVALID_PTR;
    *argc = p->alist_count;
    *argv = nullptr;
    if (p->alist_count == 0) return HOST_ERR_NONE;
    *argv = checked(static_cast<Atom *>(host_mem_alloc(static_cast<size_t>(p->alist_count) * sizeof(Atom))));
    memcpy(*argv, p->alist, static_cast<size_t>(p->alist_count) * sizeof(Atom));
    return HOST_ERR_NONE;
}

HostError alist_set(HostObject *o, HostAttribute *, int64_t argc, Atom *argv) {
    ProbeRec *p = as_probe(o);
    if (!p) return HOST_ERR_INVALID_PTR;
    // Twenty atoms store the first 16 and set the count to 16, which keeps both the copy here and
    // the one in alist_get inside the array.
    int64_t n = argc < ALIST_MAX ? argc : ALIST_MAX; /* extra values are dropped */
    if (n > 0) memcpy(p->alist, argv, static_cast<size_t>(n) * sizeof(Atom));
    p->alist_count = n;
    return HOST_ERR_NONE;
}

HostError args_get(HostObject *o, HostAttribute *, int64_t *argc, Atom **argv) {
    ProbeRec *p = as_probe(o);
    if (!p) return HOST_ERR_INVALID_PTR;
    size_t n = p->st->args.size();
    *argc = static_cast<int64_t>(n);
    *argv = nullptr;
    if (n == 0) return HOST_ERR_NONE;
    *argv = checked(static_cast<Atom *>(host_mem_alloc(n * sizeof(Atom))));
    memcpy(*argv, p->st->args.data(), n * sizeof(Atom));
    return HOST_ERR_NONE;
}

// Setter for "args": it refuses each write, so the creation arguments stay as the constructor
// copied them.
HostError read_only(HostObject *, HostAttribute *, int64_t, Atom *) { return HOST_ERR_GENERIC; }


// With both accessors null, the attribute rests on the member's byte offset alone. It adds to
// cls_probe, so that must be set first.
void field_attr(const char *name, Symbol *type, size_t offset) {
    host_add_attribute(cls_probe, host_offset_attribute(name, type, 0x300, nullptr, nullptr, offset));
}

} // namespace

void define_probe_class() {
    HostClass *c = host_define_class("probe", M(probe_ctor), M(probe_dtor), sizeof(ProbeRec), nullptr, A_GIMME, 0);
    // Assigned before the attributes are added, because field_attr uses the global and not c.
    cls_probe = c;
    // Each type list ends with 0 and must match the C function's parameters in order. M hides the
    // signature, so the compiler won't catch a mismatch.
    host_add_method(c, M(m_bang), "bang", 0);
    host_add_method(c, M(m_list), "list", A_GIMME, 0);
    host_add_method(c, M(m_echo), "echo", A_GIMMEBACK, 0);
    host_add_method(c, M(m_argc), "argc", A_GIMMEBACK, 0);
    host_add_method(c, M(m_sum), "sum", A_LONG, A_LONG, 0);
    host_add_method(c, M(m_scale), "scale", A_FLOAT, 0);
    host_add_method(c, M(m_name), "name", A_SYM, 0);
    host_add_method(c, M(m_setobj), "setobj", A_OBJ, 0);
    host_add_method(c, M(m_defaults), "defaults", A_DEFLONG, A_DEFFLOAT, A_DEFSYM, 0);
    host_add_method(c, M(m_mixed), "mixed", A_FLOAT, A_LONG, A_FLOAT, A_SYM, A_DEFFLOAT, A_OBJ, A_LONG, A_DEFLONG, 0);
    // A_CANT methods have no type list to convert by: the caller must pass raw words that fit the
    // C signature itself.
    host_add_method(c, M(m_ptr_of), "ptr_of", A_CANT, 0);
    host_add_method(c, M(m_zero), "zero", A_CANT, 0);
    host_add_method(c, M(m_words), "words", A_CANT, 0);
    host_add_method(c, M(m_fail), "fail", A_GIMMEBACK, 0);
    host_add_method(c, M(m_lua_error), "lua_error", A_CANT, 0);
    host_add_method(c, M(q_last), "last", A_GIMMEBACK, 0);
    host_add_method(c, M(q_lastatom), "lastatom", A_GIMMEBACK, 0);
    host_add_method(c, M(q_lasttype), "lasttype", A_GIMMEBACK, 0);
    host_add_method(c, M(q_lastname), "lastname", A_GIMMEBACK, 0);
    host_add_method(c, M(q_bangs), "bangs", A_GIMMEBACK, 0);
    host_add_method(c, M(q_errors), "errors", A_GIMMEBACK, 0);
    host_add_method(c, M(q_errortext), "errortext", A_GIMMEBACK, 0);
    host_add_method(c, M(q_errorstatus), "errorstatus", A_GIMMEBACK, 0);

    HostCommonSymbols *cs = host_common_symbols();
    field_attr("along", cs->s_long, offsetof(ProbeRec, along));
    field_attr("afloat", cs->s_float, offsetof(ProbeRec, afloat));
    field_attr("asym", cs->s_symbol, offsetof(ProbeRec, asym));
    field_attr("aobj", cs->s_object, offsetof(ProbeRec, aobj));
    field_attr("lua_error_handler", cs->s_long, offsetof(ProbeRec, lua_error_handler));
    field_attr("lua_error_result", cs->s_long, offsetof(ProbeRec, lua_error_result));
    field_attr("numinlets", cs->s_long, offsetof(ProbeRec, numinlets));
    field_attr("numoutlets", cs->s_long, offsetof(ProbeRec, numoutlets));
    // The offset is 0 because the accessors find the data themselves.
    host_add_attribute(c, host_offset_attribute("alist", cs->s_atom, 0x300, alist_get, alist_set, 0));
    host_add_attribute(c, host_offset_attribute("args", cs->s_atom, 0x300, args_get, read_only, 0));
    host_register_class(cs->s_nobox, c);
}

} // namespace zh

using namespace zh;

ZELHOST_API HostClass *zelhost_probe_class(void) {
    // cls_probe is null until the class has been defined, so this comes before the read.
    ensure_builtins();
    return cls_probe;
}

// The text belongs to the probe and holds until the next recorded call, a reset or the object's
// end. Null means the object is not a probe.
ZELHOST_API const char *zelhost_probe_last_method(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p ? p->st->last_method.c_str() : nullptr;
}

ZELHOST_API int64_t zelhost_probe_last_count(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p ? static_cast<int64_t>(p->st->last.size()) : 0;
}

// Null both for an empty record and for an object that is not a probe.
ZELHOST_API const Atom *zelhost_probe_last_atoms(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p && !p->st->last.empty() ? p->st->last.data() : nullptr;
}

ZELHOST_API int64_t zelhost_probe_calls(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p ? p->st->calls : 0;
}

ZELHOST_API int64_t zelhost_probe_bangs(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p ? p->st->bangs : 0;
}

ZELHOST_API int64_t zelhost_probe_arg_count(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p ? static_cast<int64_t>(p->st->args.size()) : 0;
}

// Stays valid for the probe's lifetime, as neither later calls nor a reset touch the creation
// arguments.
ZELHOST_API const Atom *zelhost_probe_args(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p && !p->st->args.empty() ? p->st->args.data() : nullptr;
}

ZELHOST_API int64_t zelhost_probe_error_count(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    return p ? static_cast<int64_t>(p->st->errors.size()) : 0;
}

// Either output pointer may be null, and neither is written when the answer is 0. For form 1 the
// status written is 0.
ZELHOST_API int zelhost_probe_error(HostObject *probe, int64_t index, int64_t *status, const char **text) {
    ProbeRec *p = as_probe(probe);
    if (!p || index < 0 || index >= static_cast<int64_t>(p->st->errors.size())) return 0;
    const ErrorRecord &r = p->st->errors[static_cast<size_t>(index)];
    if (status) *status = r.status;
    // Points into the stored record; a further "lua_error" call can move the records, so copy the
    // text before then.
    if (text) *text = r.text.c_str();
    return r.form;
}

// Creation arguments and attribute values, including lua_error_result, survive a reset.
ZELHOST_API void zelhost_probe_reset(HostObject *probe) {
    ProbeRec *p = as_probe(probe);
    if (!p) return;
    p->st->last_method.clear();
    p->st->last.clear();
    p->st->calls = 0;
    p->st->bangs = 0;
    p->st->errors.clear();
}
