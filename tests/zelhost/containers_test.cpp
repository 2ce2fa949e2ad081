/* Linked lists, hash tables, dictionaries, atom arrays and strings. */
#include "helpers.h"

#include <cstring>

#include <pthread.h>

using namespace zt;

namespace {

class Containers : public LeakCheck {};

// Reads a string object's text through a raw call. getptr is declared A_CANT, so a typed call
// would be refused, and the result comes back as a plain machine word that is cast to text.
const char *string_text(HostObject *s) {
    return static_cast<const char *>(host_call_method_raw(s, host_common_symbols()->s_getptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

} // namespace

TEST_F(Containers, EveryContainerClassIsCreatableByName) {
    for (const char *name : {"linklist", "dictionary", "atomarray", "hashtab", "string", "multinode", "multiedge",
                             "graph", "probe", "patcher"}) {
        // No atoms are passed, so each of these constructors has to accept an empty argument list.
        HostObject *o = host_create_object(nobox(), S(name), 0, nullptr);
        ASSERT_NE(o, nullptr) << name;
        EXPECT_EQ(host_class_name_of(o), S(name));
        host_release_object(o);
    }
}

TEST_F(Containers, ListIndexesFromZeroAndDoesNotOwnItems) {
    HostObject *l = host_list_new();
    HostObject *a = new_probe(), *b = new_probe();
    EXPECT_EQ(host_list_size(l), 0);
    EXPECT_EQ(host_list_append(l, a), 1);
    EXPECT_EQ(host_list_append(l, b), 2);
    // append returns the new size, and a null item counts like any other. Reading index 2 then
    // gives null just as the out-of-range index 3 does, so only the size tells a stored null from
    // a missing item.
    EXPECT_EQ(host_list_append(l, nullptr), 3);
    EXPECT_EQ(host_list_at(l, 0), a);
    EXPECT_EQ(host_list_at(l, 1), b);
    EXPECT_EQ(host_list_at(l, 2), nullptr);
    EXPECT_EQ(host_list_at(l, 3), nullptr);
    EXPECT_EQ(host_list_at(l, -1), nullptr);
    EXPECT_EQ(host_list_size(l), 3);
    // The list goes first, while both items are still live, so that an item released along with it
    // would show in the next check.
    host_release_object(l);
    EXPECT_TRUE(host_object_is_live(a)) << "a list does not own its items";
    /* what is not a list */
    EXPECT_EQ(host_list_size(nullptr), 0);
    // Here a is a live object of another class, which covers more than the null case above.
    EXPECT_EQ(host_list_size(a), 0);
    // A successful append returns a count of at least 1, so a negative result cannot be mistaken
    // for a size.
    EXPECT_LT(host_list_append(a, b), 0);
    EXPECT_EQ(host_list_at(nullptr, 0), nullptr);
    host_release_object(a);
    host_release_object(b);
}

TEST_F(Containers, HashTableStoresLooksUpAndRemoves) {
    HostObject *t = host_table_new(0);
    // A requested size of 0 must still give a table that can store entries.
    int x = 1, y = 2;
    // Starting from a known address makes a write by the failing lookup visible.
    void *out = &y;
    EXPECT_EQ(host_table_lookup(t, S("k"), &out, nullptr), HOST_ERR_GENERIC);
    EXPECT_EQ(out, &y) << "absent key leaves the out pointer alone";
    EXPECT_EQ(host_table_store(t, S("k"), &x), HOST_ERR_NONE);
    EXPECT_EQ(host_table_lookup(t, S("k"), &out, nullptr), HOST_ERR_NONE);
    EXPECT_EQ(out, &x);
    EXPECT_EQ(host_table_store(t, S("k"), &y), HOST_ERR_NONE);
    EXPECT_EQ(host_table_lookup(t, S("k"), &out, nullptr), HOST_ERR_NONE);
    EXPECT_EQ(out, &y) << "store replaces";
    EXPECT_EQ(host_table_remove(t, S("k")), HOST_ERR_NONE);
    // The pointer still holds &y from the lookup before, so it is cleared to show whether a lookup
    // of the removed key writes the old value.
    out = nullptr;
    EXPECT_EQ(host_table_lookup(t, S("k"), &out, nullptr), HOST_ERR_GENERIC);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host_table_remove(t, S("k")), HOST_ERR_GENERIC);
    /* a null table finds nothing and leaves the pointer */
    EXPECT_NE(host_table_lookup(nullptr, S("k"), &out, nullptr), HOST_ERR_NONE);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(host_table_store(nullptr, S("k"), &x), HOST_ERR_NONE);
    // The stored values are addresses of stack variables, so releasing the table must leave them
    // alone.
    host_release_object(t);
    HostObject *big = host_table_new(1000);
    // Twice as many keys go in as the size the table was made with, and the last one stored is
    // then looked up, so that size must not act as a limit.
    for (int i = 0; i < 2000; i++) host_table_store(big, S(("key" + std::to_string(i)).c_str()), &x);
    EXPECT_EQ(host_table_lookup(big, S("key1999"), &out, nullptr), HOST_ERR_NONE);
    host_release_object(big);
}

TEST_F(Containers, StringsCopyTheirText) {
    char text[] = "abc";
    HostObject *s = host_create_object_raw(nobox(), S("string"), text, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // Changing the caller's buffer after creation would show through if the object had kept the
    // pointer instead of the characters.
    text[0] = 'X';
    EXPECT_STREQ(string_text(s), "abc");
    HostMethodEntry *e = host_method_record(host_class_of(s), host_common_symbols()->s_getptr);
    ASSERT_NE(e, nullptr);
    // A_CANT as the first type code marks getptr as reachable by raw calls alone, which is why
    // string_text() uses one.
    EXPECT_EQ(e->m_type[0], A_CANT);
    // Several atoms become one text joined by single spaces: the symbol x, the long 2 and the
    // float 0.5 give "x 2 0.5".
    Atom parts[3] = {Y("x"), L(2), F(0.5)};
    HostObject *joined = host_create_object(nobox(), S("string"), 3, parts);
    EXPECT_STREQ(string_text(joined), "x 2 0.5");
    // Null text makes an empty string, so getptr still returns a readable pointer.
    HostObject *empty = host_create_object_raw(nobox(), S("string"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
    EXPECT_STREQ(string_text(empty), "");
    for (HostObject *o : {s, joined, empty}) host_release_object(o);
}

TEST_F(Containers, ArraysCopyAndCheckIndexes) {
    Atom src[2] = {L(10), Y("x")};
    HostObject *a = host_array_new(2, src);
    // The array was made from src, so index 0 must go on reading 10 after this change.
    src[0] = L(99);
    ASSERT_EQ(host_array_size(a), 2);
    Atom out = F(1.5);
    EXPECT_EQ(host_array_at(a, 0, &out), HOST_ERR_NONE);
    EXPECT_EQ(out.a_w.w_long, 10) << "new copies";
    EXPECT_EQ(host_array_at(a, 1, &out), HOST_ERR_NONE);
    EXPECT_EQ(out.a_w.w_sym, S("x"));
    // No element of the array is a float, so a failing call that wrote to out would change its
    // type.
    out = F(1.5);
    // With two elements, 2 is one past the end and -1 is below the start. The low 32 bits of 1 <<
    // 40 are zero, so an index cut to 32 bits would wrongly read element 0.
    for (int64_t bad : {int64_t{2}, int64_t{-1}, int64_t{1} << 40}) {
        EXPECT_EQ(host_array_at(a, bad, &out), HOST_ERR_GENERIC) << bad;
        EXPECT_EQ(out.a_type, A_FLOAT) << "out left alone";
    }
    /* the bridge writes elements in place */
    auto *rec = reinterpret_cast<HostAtomArray *>(a);
    // The object pointer is the HostAtomArray record itself, so this write goes straight into the
    // storage that host_array_at reads.
    rec->a_atoms[1] = L(5);
    EXPECT_EQ(host_array_at(a, 1, &out), HOST_ERR_NONE);
    EXPECT_EQ(out.a_w.w_long, 5);
    for (int i = 0; i < 100; i++) {
        Atom v = L(i);
        ASSERT_EQ(host_array_append(a, &v), HOST_ERR_NONE);
    }
    // Two original elements and 100 appended ones make 102, so the last index is 101 and holds the
    // final loop value, 99.
    EXPECT_EQ(host_array_size(a), 102);
    EXPECT_EQ(host_array_at(a, 101, &out), HOST_ERR_NONE);
    EXPECT_EQ(out.a_w.w_long, 99);
    /* appending one of its own atoms while the storage grows */
    while (rec->a_count < rec->a_capacity) ASSERT_EQ(host_array_append(a, &rec->a_atoms[1]), HOST_ERR_NONE);
    // The loop above stops with a_count equal to a_capacity, so this append must grow the storage
    // while its argument points into the old block. The atom has to be read before that block goes
    // away, or the 10 in element 0 is lost.
    ASSERT_EQ(host_array_append(a, &rec->a_atoms[0]), HOST_ERR_NONE);
    EXPECT_EQ(host_array_at(a, rec->a_count - 1, &out), HOST_ERR_NONE);
    EXPECT_EQ(out.a_type, A_LONG);
    EXPECT_EQ(out.a_w.w_long, 10);
    /* assign replaces with a copy, also from the array's own storage */
    EXPECT_EQ(host_array_assign(a, 3, rec->a_atoms + 2), HOST_ERR_NONE);
    EXPECT_EQ(host_array_size(a), 3);
    EXPECT_EQ(host_array_at(a, 2, &out), HOST_ERR_NONE);
    // Elements 2, 3 and 4 held the first appended values 0, 1 and 2. They move down to indexes 0
    // to 2 within the same storage, so index 2 now reads 2.
    EXPECT_EQ(out.a_w.w_long, 2);
    // A null source is accepted with a count of 0 and empties the array; with a count of 2,
    // host_array_new refuses it below.
    EXPECT_EQ(host_array_assign(a, 0, nullptr), HOST_ERR_NONE);
    EXPECT_EQ(host_array_size(a), 0);
    EXPECT_EQ(host_array_size(nullptr), 0);
    EXPECT_NE(host_array_at(nullptr, 0, &out), HOST_ERR_NONE);
    host_release_object(a);

    HostObject *empty = host_array_new(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(host_array_size(empty), 0);
    EXPECT_EQ(host_array_new(2, nullptr), nullptr);
    EXPECT_EQ(host_array_new(-1, nullptr), nullptr);
    Atom three[3] = {L(1), L(2), L(3)};
    HostObject *made = host_create_object(nobox(), S("atomarray"), 3, three);
    EXPECT_EQ(host_array_size(made), 3);
    // The raw route passes the count as a machine word and then the atom pointer. A count of 2
    // takes two of the three atoms.
    HostObject *raw = host_create_object_raw(nobox(), S("atomarray"), reinterpret_cast<void *>(2), three, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(host_array_size(raw), 2);
    for (HostObject *o : {empty, made, raw}) host_release_object(o);
}

TEST_F(Containers, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    HostObject *d = host_dict_new();
    EXPECT_EQ(host_dict_put_int(d, S("b"), 1), HOST_ERR_NONE);
    EXPECT_EQ(host_dict_put_float(d, S("a"), 2.5), HOST_ERR_NONE);
    EXPECT_EQ(host_dict_put_symbol(d, S("c"), S("sym")), HOST_ERR_NONE);
    // An entry may hold an atom of type A_NOTHING. It still counts as present, so host_dict_has
    // tells it apart from a key that was never stored.
    Atom nothing{};
    EXPECT_EQ(host_dict_put_atom(d, S("n"), &nothing), HOST_ERR_NONE);
    // Storing b again changes its value from 1 to 7 but not its place: the count stays 4 and b
    // remains the first key.
    EXPECT_EQ(host_dict_put_int(d, S("b"), 7), HOST_ERR_NONE);
    EXPECT_EQ(host_dict_count(d), 4);
    int64_t count = 0;
    Symbol **keys = nullptr;
    ASSERT_EQ(host_dict_keys(d, &count, &keys), HOST_ERR_NONE);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(keys[0], S("b"));
    EXPECT_EQ(keys[1], S("a"));
    EXPECT_EQ(keys[2], S("c"));
    EXPECT_EQ(keys[3], S("n"));
    // The key list is the caller's to give back, with the count that came with it.
    host_dict_free_keys(d, count, keys);

    Atom v{};
    ASSERT_EQ(host_dict_get_atom(d, S("b"), &v), HOST_ERR_NONE);
    EXPECT_EQ(v.a_type, A_LONG);
    EXPECT_EQ(v.a_w.w_long, 7);
    ASSERT_EQ(host_dict_get_atom(d, S("a"), &v), HOST_ERR_NONE);
    EXPECT_EQ(v.a_type, A_FLOAT);
    ASSERT_EQ(host_dict_get_atom(d, S("n"), &v), HOST_ERR_NONE);
    EXPECT_EQ(v.a_type, A_NOTHING);
    EXPECT_TRUE(host_dict_has(d, S("n")));
    EXPECT_FALSE(host_dict_has(d, S("zz")));
    // A known value shows that a lookup of a missing key leaves the atom alone.
    v = L(123);
    EXPECT_EQ(host_dict_get_atom(d, S("zz"), &v), HOST_ERR_GENERIC);
    EXPECT_EQ(v.a_w.w_long, 123);
    host_release_object(d);

    HostObject *empty = host_dict_new();
    count = 9;
    // Any non-null pointer will do here, since it is never followed. It proves that the call
    // itself sets keys to null for an empty dictionary.
    keys = reinterpret_cast<Symbol **>(&count);
    EXPECT_EQ(host_dict_keys(empty, &count, &keys), HOST_ERR_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr);
    host_dict_free_keys(empty, 0, nullptr);
    host_release_object(empty);
    EXPECT_EQ(host_dict_count(nullptr), 0);
    EXPECT_EQ(host_dict_has(nullptr, S("a")), 0);
}

TEST_F(Containers, DictionaryOwnsStringsArraysAndCopies) {
    // Counted before the first object is made and compared after the last release, so an owned
    // string, array or copy left behind would show.
    int64_t objects = zelhost_live_objects();
    HostObject *d = host_dict_new();
    ASSERT_EQ(host_dict_put_string(d, S("s"), "red"), HOST_ERR_NONE);
    Atom v{};
    ASSERT_EQ(host_dict_get_atom(d, S("s"), &v), HOST_ERR_NONE);
    ASSERT_EQ(v.a_type, A_OBJ);
    EXPECT_EQ(host_class_name_of(v.a_w.w_obj), S("string"));
    EXPECT_STREQ(string_text(v.a_w.w_obj), "red");
    // The atom holds the dictionary's own string object and not a copy, so this pointer goes dead
    // as soon as the entry is replaced.
    HostObject *first_string = v.a_w.w_obj;
    /* replacing the entry releases the string it owned */
    ASSERT_EQ(host_dict_put_string(d, S("s"), "blue"), HOST_ERR_NONE);
    EXPECT_FALSE(host_object_is_live(first_string));

    Atom three[3] = {L(1), L(2), L(3)};
    HostObject *arr = host_array_new(3, three);
    ASSERT_EQ(host_dict_put_atomarray(d, S("list"), arr), HOST_ERR_NONE);
    ASSERT_EQ(host_dict_get_atom(d, S("list"), &v), HOST_ERR_NONE);
    // The array itself is stored and now belongs to the dictionary, so the test does not release
    // arr.
    EXPECT_EQ(v.a_w.w_obj, arr);
    /* an owned array cannot be given to a second owner */
    HostObject *other = host_dict_new();
    EXPECT_EQ(host_dict_put_atomarray(other, S("again"), arr), HOST_ERR_DUPLICATE);
    EXPECT_EQ(host_dict_put_atomarray(d, S("elsewhere"), arr), HOST_ERR_DUPLICATE);
    // Replacing an entry releases what it owned, but here the old and new values are the same
    // array, which must survive.
    EXPECT_EQ(host_dict_put_atomarray(d, S("list"), arr), HOST_ERR_NONE) << "putting it back under its key";
    EXPECT_TRUE(host_object_is_live(arr));
    EXPECT_EQ(host_dict_put_atomarray(d, S("x"), d), HOST_ERR_INVALID_PTR) << "not an array";

    HostObject *sub = host_dict_new();
    host_dict_put_int(sub, S("v"), 1);
    host_dict_put_string(sub, S("t"), "inner");
    ASSERT_EQ(host_dict_put_dict(d, S("sub"), sub), HOST_ERR_NONE);
    ASSERT_EQ(host_dict_get_atom(d, S("sub"), &v), HOST_ERR_NONE);
    ASSERT_EQ(v.a_type, A_OBJ);
    HostObject *copy = v.a_w.w_obj;
    EXPECT_NE(copy, sub) << "a copy is stored";
    // Changing the original after the put must not reach the stored copy, which keeps 1.
    host_dict_put_int(sub, S("v"), 2);
    Atom inner{};
    ASSERT_EQ(host_dict_get_atom(copy, S("v"), &inner), HOST_ERR_NONE);
    EXPECT_EQ(inner.a_w.w_long, 1);
    Atom sub_t{}, copy_t{};
    host_dict_get_atom(sub, S("t"), &sub_t);
    host_dict_get_atom(copy, S("t"), &copy_t);
    EXPECT_NE(sub_t.a_w.w_obj, copy_t.a_w.w_obj) << "deep copy: owned strings are copied too";
    EXPECT_STREQ(string_text(copy_t.a_w.w_obj), "inner");
    /* a dictionary put into itself is copied first */
    ASSERT_EQ(host_dict_put_dict(d, S("self"), d), HOST_ERR_NONE);

    /* put_atom of an object is a reference */
    HostObject *p = new_probe();
    Atom ref = O(p);
    host_dict_put_atom(d, S("ref"), &ref);
    // sub is still the test's to release, because put_dict stored a copy of it. arr is left out
    // here since releasing d takes it along.
    host_release_object(sub);
    host_release_object(other);
    host_release_object(d);
    EXPECT_TRUE(host_object_is_live(p)) << "a referenced object is not the dictionary's";
    EXPECT_FALSE(host_object_is_live(arr));
    host_release_object(p);
    EXPECT_EQ(zelhost_live_objects(), objects);
}

// A script can nest dictionaries as deep as it likes (each level put into
// the next is copied with all it holds); copying and releasing such a nest
// must not need a stack frame per level.  Run on a 256 KB thread, as a
// desktop host's worker thread may have.
TEST_F(Containers, DeeplyNestedDictionariesCopyAndReleaseOnASmallStack) {
    // Shared out over 2500 levels, 256 KB is about 104 bytes each, too little for a call frame per
    // level.
    constexpr int kDepth = 2500;
    // The defaults count as failures, so a body that stops early cannot pass the checks after the
    // join.
    struct Result {
        int depth = -1;
        bool leaf = false;
    } result;
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // pthread_create takes. The result travels through arg, and kDepth is a constant that needs no
    // capture.
    auto body = [](void *arg) -> void * {
        auto *r = static_cast<Result *>(arg);
        HostObject *d = host_dict_new();
        host_dict_put_int(d, S("leaf"), 7);
        // Pass i copies a nest of i + 1 dictionaries and releases the old one, so the loop makes 1
        // + 2 + ... + 2500 = 3126250 copies and exercises copy and release at each depth.
        for (int i = 0; i < kDepth; ++i) {
            HostObject *p = host_dict_new();
            host_dict_put_dict(p, S("sub"), d);   // a copy of the whole nest
            host_release_object(d);
            d = p;
        }
        int depth = 0;
        HostObject *c = d;
        // Follows the stored references inward without owning them, so nothing is released on the
        // way. The innermost dictionary has no "sub" key, which ends the walk with c pointing at
        // it.
        for (;;) {
            Atom a{};
            if (host_dict_get_atom(c, S("sub"), &a) != HOST_ERR_NONE || a.a_type != A_OBJ) break;
            c = a.a_w.w_obj;
            ++depth;
        }
        Atom leaf{};
        r->leaf = host_dict_get_atom(c, S("leaf"), &leaf) == HOST_ERR_NONE && leaf.a_w.w_long == 7;
        r->depth = depth;
        // One release of the outermost dictionary takes down the whole nest, and it has to happen
        // on this thread to test the small stack.
        host_release_object(d);
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, body, &result), 0);
    // The join must come before result is read, since the thread writes its plain fields without a
    // lock.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result.depth, kDepth);
    EXPECT_TRUE(result.leaf);
}
