/* Containers: "linklist", "hashtab", "dictionary", "atomarray", "string". */
#include "internal.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zh {

// Set by define_container_classes. The as_ helpers below compare against these pointers, so a
// class must be defined before its records can be made or recognised.
HostClass *cls_linklist, *cls_hashtab, *cls_dictionary, *cls_atomarray, *cls_string;

namespace {

// The header must stay the first member: a HostObject pointer is cast to the record and back. The
// list holds bare pointers and neither owns nor releases its items.
struct ListRec {
    HostObject ob;
    std::vector<HostObject *> *items;
};

/* A hash table may be shared by threads (a registry of the host's, say):
 * each operation holds the table's lock.  The other containers are used by
 * one thread at a time, as objects are. */
struct TableImpl {
    // Guards the map only. The values are plain pointers that the table never frees or looks into.
    std::mutex lock;
    std::unordered_map<Symbol *, void *> map;
};

struct TableRec {
    HostObject ob;
    TableImpl *impl;
};

// When owned is set, the value is an object atom and its object carries FLAG_OWNED, which keeps a
// second dictionary or key from taking the same object.
struct DictEntry {
    Symbol *key;
    Atom value;
    bool owned; /* value.a_w.w_obj belongs to the dictionary */
};

// The index maps each key to its position in entries. Entries are never erased or reordered, which
// is what keeps the stored positions right; code that removes one would have to renumber those
// after it.
struct DictImpl {
    std::vector<DictEntry> entries; /* insertion order */
    std::unordered_map<Symbol *, size_t> index;
};

struct DictRec {
    HostObject ob;
    DictImpl *impl;
};

// The text comes from strdup and belongs to the record, so it goes back through free, not delete.
struct StringRec {
    HostObject ob;
    char *text;
};

// The casts in this group give null for a null pointer, a released object or one of another class,
// so the public functions need just one test on the result. The class must match exactly.
ListRec *as_list(HostObject *o) { return is_a(o, cls_linklist) ? reinterpret_cast<ListRec *>(o) : nullptr; }
TableRec *as_table(HostObject *o) { return is_a(o, cls_hashtab) ? reinterpret_cast<TableRec *>(o) : nullptr; }
DictRec *as_dict(HostObject *o) { return is_a(o, cls_dictionary) ? reinterpret_cast<DictRec *>(o) : nullptr; }
HostAtomArray *as_array(HostObject *o) { return is_a(o, cls_atomarray) ? reinterpret_cast<HostAtomArray *>(o) : nullptr; }
StringRec *as_string(HostObject *o) { return is_a(o, cls_string) ? reinterpret_cast<StringRec *>(o) : nullptr; }

/* ---- linklist ---- */

HostObject *list_create() {
    auto *l = instance_of<ListRec>(cls_linklist);
    if (!l) return nullptr;
    l->items = new std::vector<HostObject *>();
    return &l->ob;
}

void *list_ctor(Symbol *, int64_t, Atom *) { return list_create(); }
void *list_raw(void *const[8]) { return list_create(); }
// Frees the vector alone; the objects in it live on.
void list_dtor(ListRec *l) { delete l->items; }

/* ---- hashtab ---- */

HostObject *table_create(int64_t slots) {
    auto *t = instance_of<TableRec>(cls_hashtab);
    if (!t) return nullptr;
    t->impl = new TableImpl();
    // The slot count is a hint. Values from 1 to 1048575 reserve space up front; zero, negative or
    // larger ones are ignored, so an odd argument cannot cause a huge allocation, and the map
    // still grows as needed.
    if (slots > 0 && slots < (1 << 20)) t->impl->map.reserve(static_cast<size_t>(slots));
    return &t->ob;
}

void *table_ctor(Symbol *, int64_t argc, Atom *argv) {
    return table_create(argc > 0 && argv[0].a_type == A_LONG ? argv[0].a_w.w_long : 0);
}
// The first raw word is the slot count itself, carried in a pointer, not the address of one.
void *table_raw(void *const w[8]) { return table_create(reinterpret_cast<intptr_t>(w[0])); }
void table_dtor(TableRec *t) { delete t->impl; }

/* ---- string ---- */

StringRec *string_create(const char *text) {
    auto *s = instance_of<StringRec>(cls_string);
    if (!s) return nullptr;
    s->text = strdup(text ? text : "");
    // The record already exists at this point, so it is released before the throw. Its destructor
    // then calls free on a null text, which does nothing.
    if (!s->text) {
        host_release_object(&s->ob);
        throw std::bad_alloc();
    }
    return s;
}

// Joins the atoms with single spaces: the atoms 1, 2.5 and foo give the text "1 2.5 foo". No atoms
// give an empty string.
void *string_ctor(Symbol *, int64_t argc, Atom *argv) {
    std::string text;
    for (int64_t i = 0; i < argc; i++) {
        if (i) text += ' ';
        text += atom_text(argv[i]);
    }
    return string_create(text.c_str());
}
void *string_raw(void *const w[8]) { return string_create(static_cast<const char *>(w[0])); }
void string_dtor(StringRec *s) { free(s->text); }
// Hands out the string's own buffer, not a copy: it is valid until the object is released, and the
// caller must not free it.
void *string_getptr(StringRec *s) { return s->text; }

/* ---- atomarray ---- */

HostError array_set(HostAtomArray *a, int64_t count, const Atom *atoms) {
    // Stays null for a count of zero, which leaves the array empty with no storage.
    Atom *fresh = nullptr;
    if (count > 0) {
        /* Copy first: atoms may point into the array itself. */
        fresh = checked(static_cast<Atom *>(malloc(static_cast<size_t>(count) * sizeof(Atom))));
        memcpy(fresh, atoms, static_cast<size_t>(count) * sizeof(Atom));
    }
    free(a->a_atoms);
    a->a_atoms = fresh;
    a->a_count = count > 0 ? count : 0;
    // No spare room is kept, so the next append has to grow the storage.
    a->a_capacity = a->a_count;
    return HOST_ERR_NONE;
}

HostAtomArray *array_create(int64_t count, const Atom *atoms) {
    if (count < 0 || (count > 0 && !atoms)) return nullptr;
    auto *a = instance_of<HostAtomArray>(cls_atomarray);
    if (!a) return nullptr;
    if (array_set(a, count, atoms) != HOST_ERR_NONE) {
        host_release_object(&a->a_ob);
        return nullptr;
    }
    return a;
}

void *array_ctor(Symbol *, int64_t argc, Atom *argv) { return array_create(argc, argv); }
// The words are the atom count and a pointer to the atoms, which array_set copies.
void *array_raw(void *const w[8]) {
    return array_create(reinterpret_cast<intptr_t>(w[0]), static_cast<const Atom *>(w[1]));
}
void array_dtor(HostAtomArray *a) { free(a->a_atoms); }

/* ---- dictionary ---- */

DictRec *dict_create() {
    auto *d = instance_of<DictRec>(cls_dictionary);
    if (d) d->impl = new DictImpl();
    return d;
}

void *dict_ctor(Symbol *, int64_t, Atom *) { return dict_create(); }
void *dict_raw(void *const[8]) { return dict_create(); }

/* Gives up the entry's object, if the dictionary owns it; returns it for
 * the caller to release. */
HostObject *disown(DictEntry &e) {
    if (!e.owned) return nullptr;
    e.owned = false;
    HostObject *o = e.value.a_w.w_obj;
    // The object may have been released by someone else already, so its flags are touched only
    // while it is live. The caller may pass the pointer on regardless, because host_release_object
    // makes the same test.
    if (live(o)) o->o_flags &= ~FLAG_OWNED;
    return o;
}

void release_owned(DictEntry &e) {
    if (HostObject *o = disown(e)) host_release_object(o);
}

/* The objects that the outermost dictionary release on this thread still
 * has to release.  Nested dictionaries are released from this list, not by
 * recursion: a script can nest them deeper than a small thread stack holds
 * frames. */
thread_local std::vector<HostObject *> *pending_release = nullptr;

void dict_dtor(DictRec *d) {
    // A dictionary released inside another release on this thread only hands over its owned
    // objects and returns. For A holding B holding C, releasing A releases B, B's destructor
    // queues C here, and A's loop releases C after B's frames are gone, so the stack depth does
    // not grow with the nesting.
    if (std::vector<HostObject *> *outer = pending_release) {
        for (DictEntry &e : d->impl->entries) {
            HostObject *o = disown(e);
            if (!o) continue;
            try {
                outer->push_back(o);
            } catch (const std::bad_alloc &) {
                host_release_object(o);   // no room to defer: one level deeper instead
            }
        }
        delete d->impl;
        return;
    }
    std::vector<HostObject *> mine;
    // Must be set before the first owned object is released, since that call can already enter
    // this destructor again.
    pending_release = &mine;
    for (DictEntry &e : d->impl->entries) release_owned(e);
    delete d->impl;
    // Releasing an object can append to this vector, so the pointer is taken out and popped before
    // the call, and the loop runs until nothing new was added.
    while (!mine.empty()) {
        HostObject *o = mine.back();
        mine.pop_back();
        host_release_object(o);
    }
    // The vector dies with this frame. Left set, the pointer would send the thread's next
    // dictionary release to a dead list.
    pending_release = nullptr;
}

// The result points into the entries vector. Adding a key can move that storage, so do not keep
// the pointer across dict_put.
DictEntry *dict_find(DictRec *d, Symbol *key) {
    auto it = d->impl->index.find(key);
    return it == d->impl->index.end() ? nullptr : &d->impl->entries[it->second];
}

/* Stores value under key; an existing key keeps its place. */
void dict_put(DictRec *d, Symbol *key, const Atom &value, bool owned) {
    // With owned set, the value must be an object atom with a non-null object, as it is written to
    // here without a test.
    if (owned) value.a_w.w_obj->o_flags |= FLAG_OWNED;
    DictEntry *e = dict_find(d, key);
    if (!e) {
        // The position is read before the push: with two entries present the new key maps to 2,
        // the slot that push_back then fills.
        d->impl->index.emplace(key, d->impl->entries.size());
        d->impl->entries.push_back(DictEntry{key, value, owned});
        return;
    }
    // The old entry is saved first and its object released last, when the slot already holds the
    // new value.
    DictEntry old = *e;
    *e = DictEntry{key, value, owned};
    // Also covers an owned object read with host_dict_get_atom and put back under its key as a
    // plain atom. Releasing the old entry here would destroy the object that was just stored.
    if (old.owned && value.a_type == A_OBJ && value.a_w.w_obj == old.value.a_w.w_obj) {
        e->owned = true; /* the same object put back: still ours */
        return;
    }
    release_owned(old);
}

HostObject *copy_owned(HostObject *o);

/* A copy of src with copies of everything it owns.  Nested dictionaries
 * are copied from a list of pending work, not by recursion, for the same
 * reason as releasing them. */
DictRec *dict_copy(DictRec *src) {
    DictRec *root = dict_create();
    if (!root) return nullptr;
    // Each pair is a source dictionary and the empty copy to fill from it. The copy is already
    // linked into its parent, except for the root.
    std::vector<std::pair<DictRec *, DictRec *>> todo{{src, root}};
    while (!todo.empty()) {
        // Copies the two pointers out, so they stay valid when the pop and later additions change
        // the vector.
        auto [from, to] = todo.back();
        todo.pop_back();
        for (const DictEntry &e : from->impl->entries) {
            Atom v = e.value;
            // Values that are not owned are copied as atoms, so an object among them is shared by
            // the source and the copy. Only owned objects are duplicated.
            if (e.owned) {
                if (DictRec *sub = as_dict(e.value.a_w.w_obj)) {
                    DictRec *c = dict_create();
                    if (!c) continue;
                    v.a_w.w_obj = &c->ob;
                    dict_put(to, e.key, v, true);   // owned by its parent before it is filled
                    todo.emplace_back(sub, c);
                    continue;
                }
                v.a_w.w_obj = copy_owned(e.value.a_w.w_obj);
                // An owned object that was released meanwhile, or is of a class copy_owned does
                // not handle, has no copy; its key is left out of the result.
                if (!v.a_w.w_obj) continue;
            }
            dict_put(to, e.key, v, e.owned);
        }
    }
    return root;
}

/* A copy of an object a dictionary owns: string, atom array or dictionary. */
HostObject *copy_owned(HostObject *o) {
    if (StringRec *s = as_string(o)) {
        StringRec *c = string_create(s->text);
        return c ? &c->ob : nullptr;
    }
    if (HostAtomArray *a = as_array(o)) {
        HostAtomArray *c = array_create(a->a_count, a->a_atoms);
        return c ? &c->a_ob : nullptr;
    }
    if (DictRec *d = as_dict(o)) {
        DictRec *c = dict_copy(d);
        return c ? &c->ob : nullptr;
    }
    return nullptr;
}



} // namespace

// A_GIMME makes host_create_object pass the constructor its class name, count and atoms. The raw
// constructor serves host_create_object_raw, which prefers it and hands it the eight words
// unchanged.
HostClass *define_builtin_class(const char *name, HostMethod ctor, HostMethod dtor, size_t size, RawCtor raw) {
    HostClass *c = host_define_class(name, ctor, dtor, static_cast<int64_t>(size), nullptr, A_GIMME, 0);
    info(c)->raw_ctor = raw;
    host_register_class(host_common_symbols()->s_nobox, c);
    return c;
}

std::string atom_text(const Atom &a) {
    char buf[64];
    switch (a.a_type) {
    case A_LONG:
        snprintf(buf, sizeof buf, "%" PRId64, a.a_w.w_long);
        return buf;
    case A_FLOAT:
        // Fifteen digits keep short numbers short: 0.1 prints as 0.1, where seventeen would give
        // 0.10000000000000001. If the text does not read back as the same value, as with 1.0/3,
        // seventeen digits are used, enough for any finite double.
        snprintf(buf, sizeof buf, "%.15g", a.a_w.w_float);
        if (strtod(buf, nullptr) != a.a_w.w_float) snprintf(buf, sizeof buf, "%.17g", a.a_w.w_float);
        return buf;
    case A_SYM: return a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
    // An object prints as its address; its content is not looked at.
    case A_OBJ:
        snprintf(buf, sizeof buf, "%p", static_cast<void *>(a.a_w.w_obj));
        return buf;
    default: return "";
    }
}

HostObject *new_string(const char *text) {
    ensure_builtins();
    StringRec *s = string_create(text);
    return s ? &s->ob : nullptr;
}

// Removes the first match only, so an item appended twice stays in once. Later items move down by
// one index. Items are compared by address and never dereferenced, so a released one can still be
// removed.
bool list_remove(HostObject *list, HostObject *item) {
    ListRec *l = as_list(list);
    if (!l) return false;
    for (auto it = l->items->begin(); it != l->items->end(); ++it) {
        if (*it == item) {
            l->items->erase(it);
            return true;
        }
    }
    return false;
}

void define_container_classes() {
    cls_linklist = define_builtin_class("linklist", M(list_ctor), M(list_dtor), sizeof(ListRec), list_raw);
    cls_hashtab = define_builtin_class("hashtab", M(table_ctor), M(table_dtor), sizeof(TableRec), table_raw);
    cls_dictionary = define_builtin_class("dictionary", M(dict_ctor), M(dict_dtor), sizeof(DictRec), dict_raw);
    cls_atomarray = define_builtin_class("atomarray", M(array_ctor), M(array_dtor), sizeof(HostAtomArray), array_raw);
    cls_string = define_builtin_class("string", M(string_ctor), M(string_dtor), sizeof(StringRec), string_raw);
    // The final 0 ends the type list that host_add_method reads from its variable arguments;
    // leaving it out would make it read past them.
    host_add_method(cls_string, M(string_getptr), "getptr", A_CANT, 0);
}

} // namespace zh

using namespace zh;

/* ---- linklist ---- */

HOST_API HostObject *host_list_new(void) {
    // The classes must exist before list_create asks for an instance. The other public creation
    // functions start the same way.
    ensure_builtins();
    return list_create();
}

// Returns the new size, so the item's index is the result minus one: the third append returns 3
// and the item sits at index 2. The item is stored untested, even if null.
HOST_API int64_t host_list_append(HostObject *list, HostObject *item) {
    ListRec *l = as_list(list);
    if (!l) return HOST_ERR_GENERIC;
    l->items->push_back(item);
    return static_cast<int64_t>(l->items->size());
}

// Null can mean a wrong list, an index out of range or a stored null; compare with host_list_size
// to tell them apart.
HOST_API HostObject *host_list_at(HostObject *list, int64_t index) {
    ListRec *l = as_list(list);
    if (!l || index < 0 || index >= static_cast<int64_t>(l->items->size())) return nullptr;
    return (*l->items)[static_cast<size_t>(index)];
}

HOST_API int64_t host_list_size(HostObject *list) {
    ListRec *l = as_list(list);
    return l ? static_cast<int64_t>(l->items->size()) : 0;
}

/* ---- hashtab ---- */

HOST_API HostObject *host_table_new(int64_t slots) {
    ensure_builtins();
    return table_create(slots);
}

// Storing under an existing key replaces the pointer without freeing the old one; that stays the
// caller's task.
HOST_API HostError host_table_store(HostObject *table, Symbol *key, void *value) {
    TableRec *t = as_table(table);
    if (!t || !key) return HOST_ERR_INVALID_PTR;
    std::lock_guard<std::mutex> hold(t->impl->lock);
    t->impl->map[key] = value;
    return HOST_ERR_NONE;
}

HOST_API HostError host_table_lookup(HostObject *table, Symbol *key, void **value, void *reserved) {
    (void)reserved;
    TableRec *t = as_table(table);
    if (!t || !key || !value) return HOST_ERR_INVALID_PTR;
    // The lock covers the lookup, not the use of the result. Threads that share the table must
    // themselves keep the value alive after this returns.
    std::lock_guard<std::mutex> hold(t->impl->lock);
    auto it = t->impl->map.find(key);
    if (it == t->impl->map.end()) return HOST_ERR_GENERIC;
    *value = it->second;
    return HOST_ERR_NONE;
}

ZELHOST_API HostError host_table_remove(HostObject *table, Symbol *key) {
    TableRec *t = as_table(table);
    if (!t || !key) return HOST_ERR_INVALID_PTR;
    std::lock_guard<std::mutex> hold(t->impl->lock);
    return t->impl->map.erase(key) ? HOST_ERR_NONE : HOST_ERR_GENERIC;
}

/* ---- dictionary ---- */

HOST_API HostObject *host_dict_new(void) {
    ensure_builtins();
    DictRec *d = dict_create();
    return d ? &d->ob : nullptr;
}

// The atom is stored as not owned: an object in it is not released with the dictionary and must be
// kept alive by others.
HOST_API HostError host_dict_put_atom(HostObject *d, Symbol *key, const Atom *value) {
    DictRec *r = as_dict(d);
    if (!r || !key || !value) return HOST_ERR_INVALID_PTR;
    dict_put(r, key, *value, false);
    return HOST_ERR_NONE;
}

// On success the dictionary takes over the array itself, without a copy, and releases it when the
// key is replaced or the dictionary goes. The caller must not release it afterwards.
HOST_API HostError host_dict_put_atomarray(HostObject *d, Symbol *key, HostObject *array) {
    DictRec *r = as_dict(d);
    if (!r || !key || !as_array(array)) return HOST_ERR_INVALID_PTR;
    if (array->o_flags & FLAG_OWNED) {
        /* Already owned: only putting it back under its own key is allowed. */
        DictEntry *e = dict_find(r, key);
        // Accepting an array owned under another key or by another dictionary would give it two
        // owners, each of which would release it.
        if (!e || !e->owned || e->value.a_w.w_obj != array) return HOST_ERR_DUPLICATE;
    }
    dict_put(r, key, obj_atom(array), true);
    return HOST_ERR_NONE;
}

HOST_API HostError host_dict_put_dict(HostObject *d, Symbol *key, HostObject *sub) {
    DictRec *r = as_dict(d);
    DictRec *s = as_dict(sub);
    if (!r || !key || !s) return HOST_ERR_INVALID_PTR;
    // Stores a deep copy, so the caller keeps sub and later changes to it do not show here. Since
    // the copy is finished before it is stored, putting a dictionary into itself creates no cycle.
    DictRec *copy = dict_copy(s);
    if (!copy) return HOST_ERR_OUT_OF_MEM;
    dict_put(r, key, obj_atom(&copy->ob), true);
    return HOST_ERR_NONE;
}

HOST_API HostError host_dict_put_float(HostObject *d, Symbol *key, double value) {
    Atom a{};
    a.a_type = A_FLOAT;
    a.a_w.w_float = value;
    return host_dict_put_atom(d, key, &a);
}

HOST_API HostError host_dict_put_int(HostObject *d, Symbol *key, int64_t value) {
    Atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = value;
    return host_dict_put_atom(d, key, &a);
}

HOST_API HostError host_dict_put_string(HostObject *d, Symbol *key, const char *text) {
    DictRec *r = as_dict(d);
    if (!r || !key || !text) return HOST_ERR_INVALID_PTR;
    // The text is copied before dict_put releases the old value, so it may point into the very
    // string being replaced.
    StringRec *s = string_create(text);
    if (!s) return HOST_ERR_OUT_OF_MEM;
    dict_put(r, key, obj_atom(&s->ob), true);
    return HOST_ERR_NONE;
}

HOST_API HostError host_dict_put_symbol(HostObject *d, Symbol *key, Symbol *value) {
    if (!value) return HOST_ERR_INVALID_PTR;
    Atom a{};
    a.a_type = A_SYM;
    a.a_w.w_sym = value;
    return host_dict_put_atom(d, key, &a);
}

// The atom is a copy, but an object in it still belongs to its owner. If that is this dictionary,
// the pointer is good only until the key is replaced or the dictionary released.
HOST_API HostError host_dict_get_atom(HostObject *d, Symbol *key, Atom *value) {
    DictRec *r = as_dict(d);
    if (!r || !key || !value) return HOST_ERR_INVALID_PTR;
    DictEntry *e = dict_find(r, key);
    if (!e) return HOST_ERR_GENERIC;
    *value = e->value;
    return HOST_ERR_NONE;
}

HOST_API int64_t host_dict_has(HostObject *d, Symbol *key) {
    DictRec *r = as_dict(d);
    return r && key && dict_find(r, key) ? 1 : 0;
}

HOST_API int64_t host_dict_count(HostObject *d) {
    DictRec *r = as_dict(d);
    return r ? static_cast<int64_t>(r->impl->entries.size()) : 0;
}

// Lists the keys in the order they were first added. An empty dictionary is a success with a null
// list. The array is the caller's, to be freed with host_dict_free_keys, while the symbols in it
// are shared and must not be freed.
HOST_API HostError host_dict_keys(HostObject *d, int64_t *count, Symbol ***keys) {
    if (!count || !keys) return HOST_ERR_INVALID_PTR;
    *count = 0;
    *keys = nullptr;
    DictRec *r = as_dict(d);
    if (!r) return HOST_ERR_INVALID_PTR;
    size_t n = r->impl->entries.size();
    if (n == 0) return HOST_ERR_NONE;
    auto *list = checked(static_cast<Symbol **>(host_mem_alloc(n * sizeof(Symbol *))));
    for (size_t i = 0; i < n; i++) list[i] = r->impl->entries[i].key;
    *count = static_cast<int64_t>(n);
    *keys = list;
    return HOST_ERR_NONE;
}

// Needs only the array, so it works even after the dictionary is gone.
HOST_API void host_dict_free_keys(HostObject *d, int64_t count, Symbol **keys) {
    (void)d;
    (void)count;
    host_mem_free(keys);
}

/* ---- atomarray ---- */

HOST_API HostObject *host_array_new(int64_t count, const Atom *atoms) {
    ensure_builtins();
    HostAtomArray *a = array_create(count, atoms);
    return a ? &a->a_ob : nullptr;
}

HOST_API HostError host_array_append(HostObject *array, const Atom *atom) {
    HostAtomArray *a = as_array(array);
    if (!a || !atom) return HOST_ERR_INVALID_PTR;
    const Atom value = *atom; /* atom may point into the storage that grows */
    if (a->a_count == a->a_capacity) {
        // Doubling keeps the number of reallocations low over many appends: an empty array goes to
        // 8, then 16, while one assigned three atoms goes from 3 to 6.
        int64_t cap = a->a_capacity ? a->a_capacity * 2 : 8;
        auto *grown = checked(static_cast<Atom *>(realloc(a->a_atoms, static_cast<size_t>(cap) * sizeof(Atom))));
        a->a_atoms = grown;
        a->a_capacity = cap;
    }
    a->a_atoms[a->a_count++] = value;
    return HOST_ERR_NONE;
}

// Copies the atom out, so the result survives later growth of the array. On failure the output is
// left as it was.
HOST_API HostError host_array_at(HostObject *array, int64_t index, Atom *out) {
    HostAtomArray *a = as_array(array);
    if (!a || !out) return HOST_ERR_INVALID_PTR;
    if (index < 0 || index >= a->a_count) return HOST_ERR_GENERIC;
    *out = a->a_atoms[index];
    return HOST_ERR_NONE;
}

HOST_API int64_t host_array_size(HostObject *array) {
    HostAtomArray *a = as_array(array);
    return a ? a->a_count : 0;
}

// A count of zero empties the array and may come with null atoms.
HOST_API HostError host_array_assign(HostObject *array, int64_t count, const Atom *atoms) {
    HostAtomArray *a = as_array(array);
    if (!a || count < 0 || (count > 0 && !atoms)) return HOST_ERR_INVALID_PTR;
    return array_set(a, count, atoms);
}
