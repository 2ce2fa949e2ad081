/* Method lookup and calls: typed (atoms matched to the declared C signature),
 * raw (machine words) and text (parsed into atoms). */
#include "internal.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace zh {
namespace {

/* int64_t and pointer parameters share one slot class. */
static_assert(sizeof(void *) == sizeof(int64_t), "the dispatch thunks need 64-bit pointers");

/* One argument slot: integer class (int64, pointers) or double. */
union Slot {
    void *p;
    double d;
};

constexpr int MAX_SLOTS = 9; /* self and up to 8 arguments */

template <unsigned Mask, size_t I>
using ParamT = std::conditional_t<((Mask >> I) & 1u) != 0, double, void *>;

template <class T> T slot_value(const Slot &s) {
    if constexpr (std::is_same_v<T, double>)
        return s.d;
    else
        return s.p;
}

/* Calls f declared with N parameters; bit i of Mask set means parameter i is a double. */
template <unsigned Mask, size_t... I> void *invoke_impl(HostMethod f, const Slot *s, std::index_sequence<I...>) {
    using Fn = void *(*)(ParamT<Mask, I>...);
    // The cast must name doubles as doubles, because common 64-bit calling conventions pass them
    // in floating-point registers and pointers in general ones. A wrong mask bit would make the
    // callee read the wrong register.
    return reinterpret_cast<Fn>(f)(slot_value<ParamT<Mask, I>>(s[I])...);
}

typedef void *(*Thunk)(HostMethod, const Slot *);

template <size_t N, unsigned Mask> void *thunk(HostMethod f, const Slot *s) {
    return invoke_impl<Mask>(f, s, std::make_index_sequence<N>{});
}

template <size_t N, unsigned... M> constexpr std::array<Thunk, sizeof...(M)> thunks_for(std::integer_sequence<unsigned, M...>) {
    return {&thunk<N, M>...};
}

// Instantiates a thunk for each of the 2^N masks in ascending order, so a mask is also its index
// in the array.
template <size_t N> constexpr auto table_for() { return thunks_for<N>(std::make_integer_sequence<unsigned, (1u << N)>{}); }

// n counts filled slots, self included, and must lie in 0 to MAX_SLOTS because it is not checked
// here. Both callers stop after eight declared types, so it reaches nine at most.
const Thunk *thunk_table(int n) {
    static const auto t0 = table_for<0>();
    static const auto t1 = table_for<1>();
    static const auto t2 = table_for<2>();
    static const auto t3 = table_for<3>();
    static const auto t4 = table_for<4>();
    static const auto t5 = table_for<5>();
    static const auto t6 = table_for<6>();
    static const auto t7 = table_for<7>();
    static const auto t8 = table_for<8>();
    static const auto t9 = table_for<9>();
    static const Thunk *const tables[MAX_SLOTS + 1] = {t0.data(), t1.data(), t2.data(), t3.data(), t4.data(),
                                                       t5.data(), t6.data(), t7.data(), t8.data(), t9.data()};
    return tables[n];
}

bool is_float_type(char t) { return t == A_FLOAT || t == A_DEFFLOAT; }

/* Converts one atom (or its absence) to a slot of the declared type. */
HostError fill_slot(char type, const Atom *a, Slot &s) {
    bool missing = !a || a->a_type == A_NOTHING;
    switch (type) {
    case A_LONG:
    case A_DEFLONG:
        if (missing) {
            if (type == A_LONG) return HOST_ERR_GENERIC;
            s.p = nullptr;
            return HOST_ERR_NONE;
        }
        if (a->a_type == A_LONG) {
            s.p = reinterpret_cast<void *>(static_cast<intptr_t>(a->a_w.w_long));
        } else if (a->a_type == A_FLOAT) {
            // The bounds below are plus and minus 2^63. INT64_MAX has no exact double, hence >=
            // rather than >. The tests precede the cast because converting NaN or an out-of-range
            // double to an integer is undefined in C++. 3.9 becomes 3 and -3.9 becomes -3.
            double d = a->a_w.w_float;
            /* Truncate toward zero; values outside int64 clamp (NaN gives 0). */
            int64_t v = std::isnan(d) ? 0 : d >= 9.2233720368547758e18 ? INT64_MAX : d <= -9.2233720368547758e18 ? INT64_MIN : static_cast<int64_t>(d);
            s.p = reinterpret_cast<void *>(static_cast<intptr_t>(v));
        } else {
            return HOST_ERR_GENERIC;
        }
        return HOST_ERR_NONE;
    case A_FLOAT:
    case A_DEFFLOAT:
        if (missing) {
            if (type == A_FLOAT) return HOST_ERR_GENERIC;
            s.d = 0.0;
            return HOST_ERR_NONE;
        }
        if (a->a_type == A_FLOAT)
            s.d = a->a_w.w_float;
        else if (a->a_type == A_LONG)
            s.d = static_cast<double>(a->a_w.w_long);
        else
            return HOST_ERR_GENERIC;
        return HOST_ERR_NONE;
    case A_SYM:
    case A_DEFSYM:
        if (missing) {
            if (type == A_SYM) return HOST_ERR_GENERIC;
            s.p = host_common_symbols()->s_nothing;
            return HOST_ERR_NONE;
        }
        // Numbers are not turned into symbols. In text form, 5 parses as A_LONG and is refused
        // here, while a quoted 5 parses as a symbol and passes.
        if (a->a_type != A_SYM) return HOST_ERR_GENERIC;
        s.p = a->a_w.w_sym ? a->a_w.w_sym : host_common_symbols()->s_nothing;
        return HOST_ERR_NONE;
    case A_OBJ:
        if (missing || a->a_type != A_OBJ) return HOST_ERR_GENERIC;
        s.p = a->a_w.w_obj;
        return HOST_ERR_NONE;
    default:
        return HOST_ERR_GENERIC; /* not a typed argument */
    }
}

const HostMethodEntry *find_entry(const HostClass *c, const Symbol *name) {
    // Symbols are interned, so equal names share one address and comparing pointers suffices. The
    // scan runs backwards because host_add_method appends a redefinition without removing the old
    // entry, and it stops at 1 because entry 0 is the reserved one.
    if (!c || !name || !c->c_methods) return nullptr;
    /* The latest definition of a name wins. */
    for (int64_t i = c->c_methcount - 1; i >= 1; i--)
        if (c->c_methods[i].m_sym == name) return &c->c_methods[i];
    return nullptr;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent: 12, -3, .5,
// 5. and 1e3 pass; a lone sign, 1e, 0x10 and inf do not. This keeps strtod in token_atom from
// seeing its hexadecimal and named forms. integral has meaning only when the result is true.
bool is_number_text(const std::string &t, bool &integral) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) i++;
    size_t digits = 0;
    while (i < n && isdigit(static_cast<unsigned char>(t[i]))) i++, digits++;
    integral = true;
    if (i < n && t[i] == '.') {
        integral = false;
        i++;
        while (i < n && isdigit(static_cast<unsigned char>(t[i]))) i++, digits++;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        integral = false;
        i++;
        if (i < n && (t[i] == '+' || t[i] == '-')) i++;
        size_t ed = 0;
        while (i < n && isdigit(static_cast<unsigned char>(t[i]))) i++, ed++;
        if (ed == 0) return false;
    }
    return i == n;
}

Atom token_atom(const std::string &t, bool quoted) {
    Atom a{};
    bool integral = false;
    if (!quoted && is_number_text(t, integral)) {
        if (integral) {
            // strtoll reports overflow through errno and does not clear it on success, so an older
            // error must be wiped first. 9223372036854775808 is one past the int64 range, so it
            // sets ERANGE and falls through to become a float atom.
            errno = 0;
            long long v = strtoll(t.c_str(), nullptr, 10);
            if (errno == 0) {
                a.a_type = A_LONG;
                a.a_w.w_long = v;
                return a;
            }
        }
        a.a_type = A_FLOAT;
        a.a_w.w_float = strtod(t.c_str(), nullptr);
        return a;
    }
    a.a_type = A_SYM;
    a.a_w.w_sym = sym(t.c_str());
    return a;
}

} // namespace

// Splits at whitespace, but a quote may open in the middle of a token and its closing does not end
// the token: a"b c"d gives the one symbol ab cd. Null or blank text gives an empty list.
std::vector<Atom> parse_atoms(const char *text) {
    std::vector<Atom> out;
    if (!text) return out;
    const char *p = text;
    for (;;) {
        while (*p && isspace(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        std::string tok;
        bool quoted = false;
        while (*p && !isspace(static_cast<unsigned char>(*p))) {
            if (*p == '"') {
                quoted = true;
                p++;
                while (*p && *p != '"') {
                    // The test of p[1] stops a final backslash from skipping the terminator; that
                    // backslash is kept as an ordinary character.
                    if (*p == '\\' && p[1]) p++;
                    tok += *p++;
                }
                if (*p == '"') p++;
            } else if (*p == '\\' && p[1]) {
                quoted = true; /* an escaped character keeps the token a symbol */
                tok += p[1];
                p += 2;
            } else {
                tok += *p++;
            }
        }
        out.push_back(token_atom(tok, quoted));
    }
    return out;
}

// Shared by typed methods, which pass self, and typed constructors, which do not. Atoms beyond the
// signature are ignored, and parameters beyond argc go to fill_slot as null, which gives a default
// or an error. A conversion error returns before f runs and leaves *ret untouched.
HostError call_typed_fn(HostMethod f, const char *types, HostObject *self, bool with_self, int64_t argc,
                        const Atom *argv, void **ret) {
    Slot slots[MAX_SLOTS];
    int n = 0;
    unsigned mask = 0;
    if (with_self) slots[n++].p = self;
    for (int i = 0; i < 8 && types[i]; i++) {
        const Atom *a = i < argc ? &argv[i] : nullptr;
        HostError err = fill_slot(types[i], a, slots[n]);
        if (err != HOST_ERR_NONE) return err;
        // The bit follows the slot number, not the type number, because self shifts the arguments
        // by one. For types A_LONG, A_FLOAT with self, the float sits in slot 2, so mask is 4 and
        // n ends at 3.
        if (is_float_type(types[i])) mask |= 1u << n;
        n++;
    }
    void *r = thunk_table(n)[mask](f, slots);
    if (ret) *ret = r;
    return HOST_ERR_NONE;
}

} // namespace zh

using namespace zh;

// The result points into the class's method table, which host_add_method may move when it grows.
// Look the entry up again after adding a method instead of keeping its address.
HOST_API HostMethodEntry *host_method_record(HostClass *c, Symbol *name) {
    return const_cast<HostMethodEntry *>(find_entry(c, name));
}

HOST_API HostMethod host_find_method(const HostObject *o, Symbol *name) {
    const HostMethodEntry *e = find_entry(host_class_of(o), name);
    return e ? e->m_fun : nullptr;
}

// result is cleared before the arguments are read, so it must not point into argv. Only an
// A_GIMMEBACK method can fill it; what other methods return is dropped, and the status then tells
// just whether the call could be made.
HOST_API HostError host_call_method_typed(HostObject *o, Symbol *name, int64_t argc, Atom *argv, Atom *result) {
    /* Whatever the caller left there, the result is none until a method gives one. */
    if (result) *result = Atom{};
    if (!live(o)) return HOST_ERR_INVALID_PTR;
    const HostMethodEntry *e = find_entry(o->o_class, name);
    if (!e) return HOST_ERR_GENERIC;
    if (argc < 0 || (argc > 0 && !argv)) return HOST_ERR_INVALID_PTR;
    char first = e->m_type[0];
    if (first == A_GIMME) {
        using Fn = void *(*)(HostObject *, Symbol *, int64_t, Atom *);
        reinterpret_cast<Fn>(e->m_fun)(o, name, argc, argc ? argv : nullptr);
        return HOST_ERR_NONE;
    }
    if (first == A_GIMMEBACK) {
        using Fn = HostError (*)(HostObject *, Symbol *, int64_t, Atom *, Atom *);
        Atom scratch{};
        return reinterpret_cast<Fn>(e->m_fun)(o, name, argc, argc ? argv : nullptr, result ? result : &scratch);
    }
    if (first == A_CANT) return HOST_ERR_GENERIC; /* raw calls only */
    return call_typed_fn(e->m_fun, e->m_type, o, true, argc, argv, nullptr);
}

HOST_API void *host_call_method_raw(HostObject *o, Symbol *name, void *w1, void *w2, void *w3, void *w4, void *w5,
                                    void *w6, void *w7, void *w8) {
    if (!live(o)) return nullptr;
    const HostMethodEntry *e = find_entry(o->o_class, name);
    if (!e) return nullptr;
    char first = e->m_type[0];
    if (first == A_CANT) {
        using Fn = void *(*)(HostObject *, void *, void *, void *, void *, void *, void *, void *, void *);
        return reinterpret_cast<Fn>(e->m_fun)(o, w1, w2, w3, w4, w5, w6, w7, w8);
    }
    // w1 changes the message the method sees, not the lookup, which has already used name.
    if (first == A_GIMME || first == A_GIMMEBACK) {
        /* Words are (message, argc, argv[, result]). */
        auto *msg = w1 ? static_cast<Symbol *>(w1) : name;
        int64_t argc = reinterpret_cast<intptr_t>(w2);
        auto *argv = static_cast<Atom *>(w3);
        if (argc <= 0 || !argv) argc = 0, argv = nullptr;
        if (first == A_GIMME) {
            using Fn = void *(*)(HostObject *, Symbol *, int64_t, Atom *);
            return reinterpret_cast<Fn>(e->m_fun)(o, msg, argc, argv);
        }
        using Fn = HostError (*)(HostObject *, Symbol *, int64_t, Atom *, Atom *);
        Atom scratch{};
        auto *result = w4 ? static_cast<Atom *>(w4) : &scratch;
        HostError err = reinterpret_cast<Fn>(e->m_fun)(o, msg, argc, argv, result);
        return reinterpret_cast<void *>(static_cast<intptr_t>(err));
    }
    /* A typed method gets the words in its declared parameter classes. */
    void *const w[8] = {w1, w2, w3, w4, w5, w6, w7, w8};
    Slot slots[MAX_SLOTS];
    int n = 0;
    unsigned mask = 0;
    slots[n++].p = o;
    for (int i = 0; i < 8 && e->m_type[i]; i++, n++) {
        if (is_float_type(e->m_type[i])) {
            // Copies bits and converts nothing, so the caller must have stored a double's bit
            // pattern in the word. A word holding the integer 1 would arrive as about 4.9e-324,
            // not 1.0.
            memcpy(&slots[n].d, &w[i], sizeof(double));
            mask |= 1u << n;
        } else {
            // No check or default applies here: a null symbol word reaches the method as null,
            // whereas fill_slot would replace it.
            slots[n].p = w[i];
        }
    }
    return thunk_table(n)[mask](e->m_fun, slots);
}

HOST_API HostError host_call_method_text(HostObject *o, Symbol *name, const char *text, Atom *result) {
    if (result) *result = Atom{};
    if (!live(o)) return HOST_ERR_INVALID_PTR;
    // Parsing waits for the liveness check, so a call on a dead object interns no symbols. The
    // atoms last only until this function returns, so a method that keeps them must copy them.
    std::vector<Atom> atoms = parse_atoms(text);
    return host_call_method_typed(o, name, static_cast<int64_t>(atoms.size()), atoms.empty() ? nullptr : atoms.data(),
                                  result);
}
