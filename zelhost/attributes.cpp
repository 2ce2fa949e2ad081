/* Attributes bound to instance fields, optionally through a getter and setter. */
#include "internal.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace zh {
namespace {

/* The runtime keeps every attribute it made, added or not. */
std::vector<HostAttribute *> &all_attributes() {
    // Allocated once and never destroyed, so code that runs while static objects are torn down at
    // exit can still use the list.
    static auto *v = new std::vector<HostAttribute *>();
    return *v;
}

std::mutex &attributes_mutex() {
    static auto *m = new std::mutex();
    return *m;
}

// These sizes must match what read_field and write_field copy for each kind, because
// host_add_attribute relies on them for its bounds check. ATTR_ATOM takes the default branch.
size_t field_size(int kind) {
    switch (kind) {
    case ATTR_LONG: return sizeof(int64_t);
    case ATTR_FLOAT: return sizeof(double);
    case ATTR_SYMBOL: return sizeof(Symbol *);
    case ATTR_OBJECT: return sizeof(HostObject *);
    default: return sizeof(Atom);
    }
}

// Compares names by address, which works because symbols are interned: equal text gives the same
// Symbol. A null class has no info, so a lookup on a dead object ends here with null.
HostAttribute *find_attr(const HostClass *c, const Symbol *name) {
    ClassInfo *ci = info(c);
    if (!ci || !name) return nullptr;
    for (HostAttribute *a : ci->attrs)
        if (a->name == name) return a;
    return nullptr;
}

char *field(HostObject *o, const HostAttribute *a) { return reinterpret_cast<char *>(o) + a->offset; }

// Copies with memcpy because the offset comes from the caller and may not be aligned for the type.
// The result is a copy; later writes to the field do not change it.
Atom read_field(HostObject *o, const HostAttribute *a) {
    Atom v{};
    char *f = field(o, a);
    switch (a->kind) {
    case ATTR_LONG:
        v.a_type = A_LONG;
        memcpy(&v.a_w.w_long, f, sizeof(int64_t));
        break;
    case ATTR_FLOAT:
        v.a_type = A_FLOAT;
        memcpy(&v.a_w.w_float, f, sizeof(double));
        break;
    case ATTR_SYMBOL:
        v.a_type = A_SYM;
        memcpy(&v.a_w.w_sym, f, sizeof(Symbol *));
        // A zeroed field holds a null symbol. Readers get s_nothing instead, so they can use
        // s_name without a test.
        if (!v.a_w.w_sym) v.a_w.w_sym = host_common_symbols()->s_nothing;
        break;
    case ATTR_OBJECT:
        v.a_type = A_OBJ;
        memcpy(&v.a_w.w_obj, f, sizeof(HostObject *));
        break;
    default:
        memcpy(&v, f, sizeof(Atom));
        break;
    }
    return v;
}

// Only the first atom is used. A value of the wrong type is refused before the memcpy, so the
// field keeps its old content.
HostError write_field(HostObject *o, const HostAttribute *a, int64_t argc, const Atom *argv) {
    char *f = field(o, a);
    // An empty value list resets the field: 0, 0.0 or a null pointer. A symbol field cleared this
    // way reads back as s_nothing.
    if (argc == 0) {
        memset(f, 0, field_size(a->kind));
        return HOST_ERR_NONE;
    }
    const Atom &v = argv[0];
    switch (a->kind) {
    case ATTR_LONG: {
        int64_t x;
        // A float is cut toward zero, so 2.9 stores 2 and -2.9 stores -2. The limit 9.2e18 lies
        // just under 2^63 (about 9.223e18), beyond which the cast is undefined; NaN and infinities
        // are refused for the same reason.
        if (v.a_type == A_LONG)
            x = v.a_w.w_long;
        else if (v.a_type == A_FLOAT && std::isfinite(v.a_w.w_float) && std::fabs(v.a_w.w_float) < 9.2e18)
            x = static_cast<int64_t>(v.a_w.w_float);
        else
            return HOST_ERR_GENERIC;
        memcpy(f, &x, sizeof x);
        return HOST_ERR_NONE;
    }
    // Integers are accepted too, but one beyond 2^53 in magnitude may be rounded to the nearest
    // double.
    case ATTR_FLOAT: {
        double x;
        if (v.a_type == A_FLOAT)
            x = v.a_w.w_float;
        else if (v.a_type == A_LONG)
            x = static_cast<double>(v.a_w.w_long);
        else
            return HOST_ERR_GENERIC;
        memcpy(f, &x, sizeof x);
        return HOST_ERR_NONE;
    }
    case ATTR_SYMBOL:
        if (v.a_type != A_SYM) return HOST_ERR_GENERIC;
        memcpy(f, &v.a_w.w_sym, sizeof(Symbol *));
        return HOST_ERR_NONE;
    // Stores the bare pointer: the object is not tested for being live and no ownership passes to
    // the field.
    case ATTR_OBJECT:
        if (v.a_type != A_OBJ) return HOST_ERR_GENERIC;
        memcpy(f, &v.a_w.w_obj, sizeof(HostObject *));
        return HOST_ERR_NONE;
    default:
        memcpy(f, &v, sizeof(Atom));
        return HOST_ERR_NONE;
    }
}

} // namespace
} // namespace zh

using namespace zh;

// The type is matched by symbol address, and an unknown one returns null before anything is
// allocated. The offset is not checked here, since the class and its size are known only in
// host_add_attribute.
HOST_API HostAttribute *host_offset_attribute(const char *name, Symbol *type, int64_t flags, HostAttrGetter getter,
                                              HostAttrSetter setter, size_t offset) {
    if (!name || !type) return nullptr;
    HostCommonSymbols *cs = host_common_symbols();
    int kind;
    if (type == cs->s_long)
        kind = ATTR_LONG;
    else if (type == cs->s_float)
        kind = ATTR_FLOAT;
    else if (type == cs->s_symbol)
        kind = ATTR_SYMBOL;
    else if (type == cs->s_object)
        kind = ATTR_OBJECT;
    else if (type == cs->s_atom)
        kind = ATTR_ATOM;
    else
        return nullptr;
    auto *a = new HostAttribute{sym(name), type, flags, getter, setter, offset, kind};
    std::lock_guard<std::mutex> hold(attributes_mutex());
    all_attributes().push_back(a);
    return a;
}

HOST_API HostError host_add_attribute(HostClass *c, HostAttribute *attr) {
    ClassInfo *ci = info(c);
    if (!ci || !attr) return HOST_ERR_INVALID_PTR;
    /* As with methods, a class gets its attributes before other threads use it. */
    if (find_attr(c, attr->name)) return HOST_ERR_DUPLICATE;
    /* A field the runtime reads or writes itself must lie inside the instance. */
    bool uses_field = !attr->getter || !attr->setter;
    // The lower bound keeps writes out of the object header, the upper one out of memory past the
    // record. In a 48-byte class an 8-byte field at offset 40 fits (40 + 8 = 48), while one at 41
    // is refused. An attribute with both accessors may carry any offset.
    if (uses_field && (attr->offset < sizeof(HostObject) ||
                       attr->offset + field_size(attr->kind) > static_cast<size_t>(ci->size)))
        return HOST_ERR_GENERIC;
    ci->attrs.push_back(attr);
    return HOST_ERR_NONE;
}

HOST_API HostAttribute *host_find_attribute(HostObject *o, Symbol *name) { return find_attr(host_class_of(o), name); }

// On success the caller owns the list and frees it with host_mem_free.
HOST_API HostError host_get_attribute_values(HostObject *o, Symbol *name, int64_t *argc, Atom **argv) {
    if (!argc || !argv) return HOST_ERR_INVALID_PTR;
    /* The list is always new; whatever the caller passed in is not used. */
    *argc = 0;
    *argv = nullptr;
    HostAttribute *a = host_find_attribute(o, name);
    if (!a) return HOST_ERR_GENERIC;
    if (a->getter) {
        HostError err = a->getter(o, a, argc, argv);
        // A getter may fail after it has allocated a list, so whatever it left is freed here.
        // Getters must therefore allocate with host_mem_alloc; a null list is fine.
        if (err != HOST_ERR_NONE) {
            host_mem_free(*argv);
            *argc = 0;
            *argv = nullptr;
        }
        return err;
    }
    auto *list = checked(static_cast<Atom *>(host_mem_alloc(sizeof(Atom))));
    *list = read_field(o, a);
    *argc = 1;
    *argv = list;
    return HOST_ERR_NONE;
}

ZELHOST_API HostError host_get_attribute_field(HostObject *o, Symbol *name, Atom *value) {
    if (!value) return HOST_ERR_INVALID_PTR;
    HostAttribute *a = host_find_attribute(o, name);
    // An attribute with a getter is refused because its value need not be in the field. No list is
    // allocated on this path.
    if (!a || a->getter) return HOST_ERR_GENERIC;
    *value = read_field(o, a);
    return HOST_ERR_NONE;
}

HOST_API HostError host_set_attribute_values(HostObject *o, Symbol *name, int64_t argc, Atom *argv) {
    HostAttribute *a = host_find_attribute(o, name);
    if (!a) return HOST_ERR_GENERIC;
    if (argc < 0 || (argc > 0 && !argv)) return HOST_ERR_INVALID_PTR;
    // A setter sees a null argv when the count is zero, whatever the caller passed.
    if (a->setter) return a->setter(o, a, argc, argc ? argv : nullptr);
    return write_field(o, a, argc, argv);
}

// Returns 0 for a missing attribute, a failed getter, an empty list or a non-numeric value, so a
// result of 0 does not prove that the attribute holds 0.
HOST_API int64_t host_get_attribute_int(HostObject *o, Symbol *name) {
    int64_t argc = 0;
    Atom *argv = nullptr;
    if (host_get_attribute_values(o, name, &argc, &argv) != HOST_ERR_NONE) return 0;
    int64_t v = 0;
    if (argc > 0 && argv) {
        // Same conversion limits as in write_field: fractions are dropped, and values that do not
        // fit give 0.
        if (argv[0].a_type == A_LONG)
            v = argv[0].a_w.w_long;
        else if (argv[0].a_type == A_FLOAT && std::isfinite(argv[0].a_w.w_float) &&
                 std::fabs(argv[0].a_w.w_float) < 9.2e18)
            v = static_cast<int64_t>(argv[0].a_w.w_float);
    }
    host_mem_free(argv);
    return v;
}
