/* Symbols, classes, objects, method dispatch, attributes and the console. */
#include "helpers.h"

#include <cmath>
#include <cstring>
#include <set>

using namespace zt;

namespace {

/* ---- a class of our own, to watch constructors and destructors ---- */

struct Rec {
    // The header must stay first, because the tests cast between HostObject * and Rec *.
    HostObject ob;
    int64_t n;
    double x;
    Symbol *s;
    HostObject *o;
    // Filled by raw_ctor with its eight arguments in order, so a test can check the position of
    // each word.
    void *w[8];
};

// Counts runs of each destructor in this file. SetUp() sets it back to zero for every Objects
// test.
int g_dtor_calls = 0;
// Set by rec_dtor alone and compared as an address; the object it names may already be released.
HostObject *g_dtor_last = nullptr;

// Frees nothing, because records made by host_instantiate are the host's to reclaim after the
// destructor returns.
void rec_dtor(HostObject *self) {
    g_dtor_calls++;
    g_dtor_last = self;
}

HostClass *g_raw_class = nullptr;
// Takes eight machine words without knowing their types. It needs g_raw_class, so
// define_test_classes() must have run before an object is made.
void *raw_ctor(void *w1, void *w2, void *w3, void *w4, void *w5, void *w6, void *w7, void *w8) {
    auto *r = static_cast<Rec *>(host_instantiate(g_raw_class));
    void *w[8] = {w1, w2, w3, w4, w5, w6, w7, w8};
    memcpy(r->w, w, sizeof w);
    return r;
}

HostClass *g_gimme_class = nullptr;
Symbol *g_gimme_name = nullptr;
// Keeps the class name the host passes and stores the atom count in n. The first atom's symbol is
// read without a type check, so tests that pass atoms must put a symbol first.
void *gimme_ctor(Symbol *name, int64_t argc, Atom *argv) {
    g_gimme_name = name;
    auto *r = static_cast<Rec *>(host_instantiate(g_gimme_class));
    r->n = argc;
    if (argc > 0) r->s = argv[0].a_w.w_sym;
    return r;
}

HostClass *g_typed_class = nullptr;
// The parameters must match the type codes the class is defined with, since the host converts the
// atoms by those codes before the call.
void *typed_ctor(int64_t n, double x) {
    auto *r = static_cast<Rec *>(host_instantiate(g_typed_class));
    r->n = n;
    r->x = x;
    return r;
}

/* A record that its constructor allocates itself, like a module record. */
struct SelfRec {
    // First for the same reason as in Rec: the host fills in this header through the returned
    // pointer.
    HostObject ob;
    char name[16];
};
HostClass *g_self_class = nullptr;
// Decides whether self_dtor frees the record. A test that clears it must free the block itself,
// and SetUp() sets it again.
bool g_self_frees = true;
// Allocates its own block instead of calling host_instantiate, and leaves the header zeroed for
// the host to complete once the constructor returns.
void *self_ctor(void *w1) {
    auto *r = static_cast<SelfRec *>(host_mem_alloc(sizeof(SelfRec)));
    // At most 15 characters are copied into the 16 bytes, and the zeroed block supplies the
    // terminator for longer names.
    strncpy(r->name, static_cast<const char *>(w1), sizeof r->name - 1);
    return r;
}
void self_dtor(HostObject *self) {
    g_dtor_calls++;
    if (g_self_frees) host_mem_free(self);
}

/* A record from plain malloc, freed by its destructor with free(). */
HostClass *g_malloc_class = nullptr;
// The memory comes from the C library, so the host's allocator has no record of it. The 8 bytes
// after the header make the instance larger than a bare HostObject.
void *malloc_ctor() { return calloc(1, sizeof(HostObject) + 8); }
void malloc_dtor(HostObject *self) {
    g_dtor_calls++;
    // This must pair with calloc, as host_mem_free refuses a pointer that it did not hand out.
    free(self);
}

// Brings functions of different signatures to the one type the host stores. The compiler can no
// longer check them, so the type codes given beside each function have to be right.
HostMethod M(void *f) { return reinterpret_cast<HostMethod>(f); }

// Runs its body once per process, with g_raw_class as the mark that it is done. The classes stay
// registered for later tests, so their names must not be used for other classes.
void define_test_classes() {
    if (g_raw_class) return;
    // The type list ends at once, which makes this a constructor of raw machine words.
    g_raw_class = host_define_class("t_raw", M((void *)raw_ctor), M((void *)rec_dtor), sizeof(Rec), nullptr, 0);
    // A_GIMME makes the host pass the class name, the atom count and the atoms themselves.
    g_gimme_class = host_define_class("t_gimme", M((void *)gimme_ctor), M((void *)rec_dtor), sizeof(Rec), nullptr,
                                      A_GIMME, 0);
    // The codes mirror typed_ctor's int64_t and double. The long is required, so creation without
    // atoms fails.
    g_typed_class = host_define_class("t_typed", M((void *)typed_ctor), M((void *)rec_dtor), sizeof(Rec), nullptr,
                                      A_LONG, A_DEFFLOAT, 0);
    // With A_CANT the constructor is reached by raw creation, which is how the tests make a
    // t_self.
    g_self_class = host_define_class("t_self", M((void *)self_ctor), M((void *)self_dtor), sizeof(SelfRec), nullptr,
                                     A_CANT, 0);
    g_malloc_class = host_define_class("t_malloc", M((void *)malloc_ctor), M((void *)malloc_dtor),
                                       sizeof(HostObject) + 8, nullptr, 0);
    for (HostClass *c : {g_raw_class, g_gimme_class, g_typed_class, g_self_class, g_malloc_class})
        ASSERT_EQ(host_register_class(nobox(), c), HOST_ERR_NONE);
}

class Objects : public LeakCheck {
protected:
    // The classes are defined before the base SetUp, so what they allocate for the life of the
    // process already exists when it runs. The counter and flag are reset last, which keeps one
    // test's settings out of the next.
    void SetUp() override {
        define_test_classes();
        LeakCheck::SetUp();
        g_dtor_calls = 0;
        g_self_frees = true;
    }
};

} // namespace

TEST(Symbols, OneSymbolPerTextWithItsOwnCopy) {
    char buf[8] = "abc";
    Symbol *a = host_intern_symbol(buf);
    // Overwriting the buffer shows that the symbol kept its own characters and not the caller's
    // pointer.
    strcpy(buf, "xyz");
    EXPECT_STREQ(a->s_name, "abc");
    EXPECT_EQ(host_intern_symbol("abc"), a);
    EXPECT_NE(host_intern_symbol("xyz"), a);
    // Null text has no symbol, while empty text is an ordinary one with a readable name.
    EXPECT_EQ(host_intern_symbol(nullptr), nullptr);
    EXPECT_STREQ(host_intern_symbol("")->s_name, "");
}

TEST(Symbols, CommonSymbolsAreTheInternedOnes) {
    HostCommonSymbols *cs = host_common_symbols();
    // Each call must return the same table, so callers may hold on to the pointer.
    EXPECT_EQ(cs, host_common_symbols());
    struct {
        Symbol *s;
        const char *text;
    } cases[] = {{cs->s_nothing, ""},         {cs->s_nobox, "nobox"},
                 {cs->s_long, "long"},        {cs->s_float, "float"},
                 {cs->s_symbol, "symbol"},    {cs->s_object, "object"},
                 {cs->s_atom, "atom"},        {cs->s_getptr, "getptr"},
                 {cs->s_atomarray, "atomarray"}, {cs->s_dictionary, "dictionary"},
                 {cs->s_linklist, "linklist"}, {cs->s_hashtab, "hashtab"},
                 {cs->s_string, "string"},    {cs->s_multinode, "multinode"},
                 {cs->s_multiedge, "multiedge"}, {cs->s_graph, "graph"},
                 {cs->s_lua_error, "lua_error"}, {cs->s_lua_error_handler, "lua_error_handler"}};
    // S() interns the text, so this compares symbol addresses and not characters. A table entry
    // with the right text but its own symbol would fail.
    for (auto &c : cases) EXPECT_EQ(c.s, S(c.text)) << c.text;
}

TEST_F(Objects, ClassesAreFoundByNamespaceAndName) {
    EXPECT_EQ(host_find_class(nobox(), S("t_raw")), g_raw_class);
    // The namespace is part of the key: a registered name is not found under another one, nor
    // under null.
    EXPECT_EQ(host_find_class(S("elsewhere"), S("t_raw")), nullptr);
    EXPECT_EQ(host_find_class(nobox(), S("no_such_class")), nullptr);
    EXPECT_EQ(host_find_class(nullptr, S("t_raw")), nullptr);
    EXPECT_EQ(host_class_name(g_raw_class), S("t_raw"));
    /* registering the same class again is fine; another class under the name is not */
    EXPECT_EQ(host_register_class(nobox(), g_raw_class), HOST_ERR_NONE);
    // A second class under a name in use is refused, and the lookup below must still give the
    // first one.
    HostClass *other = host_define_class("t_raw", M((void *)raw_ctor), nullptr, sizeof(Rec), nullptr, 0);
    EXPECT_EQ(host_register_class(nobox(), other), HOST_ERR_DUPLICATE);
    EXPECT_EQ(host_find_class(nobox(), S("t_raw")), g_raw_class);
    for (const char *name : {"linklist", "dictionary", "atomarray", "hashtab", "string", "multinode", "multiedge",
                             "graph", "probe", "patcher"})
        EXPECT_NE(host_find_class(nobox(), S(name)), nullptr) << name;
}

TEST_F(Objects, MethodTableReservesEntryZero) {
    // The class is never registered, since its method table can be filled and read without that. A
    // count of 1 before any method is added means that the first one goes to index 1.
    HostClass *c = host_define_class("t_methods", nullptr, nullptr, sizeof(HostObject), nullptr, 0);
    EXPECT_EQ(c->c_methcount, 1);
    // The functions only fill the entries and are never called, so their signatures need not match
    // the codes.
    ASSERT_EQ(host_add_method(c, M((void *)rec_dtor), "one", A_LONG, A_SYM, 0), HOST_ERR_NONE);
    ASSERT_EQ(host_add_method(c, M((void *)raw_ctor), "two", A_GIMME, 0), HOST_ERR_NONE);
    ASSERT_EQ(c->c_methcount, 3);
    EXPECT_EQ(c->c_methods[1].m_sym, S("one"));
    // The codes are stored as a zero-terminated string, so two of them read back as a text of two
    // characters.
    EXPECT_EQ(std::string(c->c_methods[1].m_type), std::string({A_LONG, A_SYM}));
    EXPECT_EQ(c->c_methods[2].m_sym, S("two"));
    EXPECT_EQ(host_method_record(c, S("two")), &c->c_methods[2]);
    EXPECT_EQ(host_method_record(c, S("three")), nullptr);
    /* more than 8 type codes is refused */
    EXPECT_NE(host_add_method(c, M((void *)rec_dtor), "nine", A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG,
                              A_LONG, A_LONG, 0),
              HOST_ERR_NONE);
    // The refused method must not leave a partly filled entry behind, so the count stays at 3.
    EXPECT_EQ(c->c_methcount, 3);
}

TEST_F(Objects, RawConstructorGetsWordsAndDestructorRunsOnce) {
    int x = 0;
    // The first, second and eighth words carry distinct values, so a shifted or dropped word would
    // show in w[0], w[1] or w[7].
    HostObject *o = host_create_object_raw(nobox(), S("t_raw"), &x, reinterpret_cast<void *>(7), nullptr, nullptr,
                                           nullptr, nullptr, nullptr, reinterpret_cast<void *>(8));
    ASSERT_NE(o, nullptr);
    auto *r = reinterpret_cast<Rec *>(o);
    EXPECT_EQ(r->w[0], &x);
    EXPECT_EQ(r->w[1], reinterpret_cast<void *>(7));
    EXPECT_EQ(r->w[7], reinterpret_cast<void *>(8));
    // raw_ctor writes neither the marker nor the class, so both have to come from the host.
    EXPECT_EQ(o->o_magic, HOST_OBJECT_MAGIC);
    EXPECT_EQ(host_class_of(o), g_raw_class);
    EXPECT_EQ(host_class_name_of(o), S("t_raw"));
    EXPECT_TRUE(host_object_is_live(o));
    host_release_object(o);
    EXPECT_EQ(g_dtor_calls, 1);
    // Only the address is compared. The object has been released by now.
    EXPECT_EQ(g_dtor_last, o);
    EXPECT_FALSE(host_object_is_live(o));
    /* a dead or null object is ignored */
    host_release_object(o);
    host_release_object(nullptr);
    EXPECT_EQ(g_dtor_calls, 1);
    // A released object has no class any more, so asking for it gives null just as asking about
    // null does.
    EXPECT_EQ(host_class_of(o), nullptr);
    EXPECT_EQ(host_class_of(nullptr), nullptr);
}

TEST_F(Objects, AtomsReachRawGimmeAndTypedConstructors) {
    // A raw constructor receives the payload of each atom as a word and loses its type: the long
    // 42 arrives as the value 42 and the symbol as its address.
    Atom args[2] = {L(42), Y("word")};
    HostObject *raw = host_create_object(nobox(), S("t_raw"), 2, args);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(reinterpret_cast<Rec *>(raw)->w[0], reinterpret_cast<void *>(42));
    EXPECT_EQ(reinterpret_cast<Rec *>(raw)->w[1], static_cast<void *>(S("word")));

    Atom g[1] = {Y("first")};
    HostObject *gim = host_create_object(nobox(), S("t_gimme"), 1, g);
    ASSERT_NE(gim, nullptr);
    // The first argument of a GIMME constructor is the name the object was created under.
    EXPECT_EQ(g_gimme_name, S("t_gimme"));
    EXPECT_EQ(reinterpret_cast<Rec *>(gim)->n, 1);
    EXPECT_EQ(reinterpret_cast<Rec *>(gim)->s, S("first"));

    // The values are converted to the declared types: 3.9 is cut to the long 3, and the long 2
    // becomes the float 2.0.
    Atom t[2] = {F(3.9), L(2)};
    HostObject *typed = host_create_object(nobox(), S("t_typed"), 2, t);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(reinterpret_cast<Rec *>(typed)->n, 3);
    EXPECT_EQ(reinterpret_cast<Rec *>(typed)->x, 2.0);
    /* required typed argument missing, or of the wrong kind: no object */
    EXPECT_EQ(host_create_object(nobox(), S("t_typed"), 0, nullptr), nullptr);
    Atom bad[1] = {Y("x")};
    EXPECT_EQ(host_create_object(nobox(), S("t_typed"), 1, bad), nullptr);
    EXPECT_EQ(host_create_object(nobox(), S("no_such_class"), 0, nullptr), nullptr);

    for (HostObject *o : {raw, gim, typed}) host_release_object(o);
    // Three objects were made and released. The failed creations add nothing, so no destructor ran
    // for an object that was never handed out.
    EXPECT_EQ(g_dtor_calls, 3);
}

TEST_F(Objects, SelfAllocatedRecordGetsItsHeaderAndIsFreedByItsDestructor) {
    HostObject *o = host_create_object_raw(nobox(), S("t_self"), const_cast<char *>("mod"), nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    // self_ctor left the header zeroed, so the class and marker were written after it returned.
    EXPECT_EQ(o->o_class, g_self_class);
    EXPECT_EQ(o->o_magic, HOST_OBJECT_MAGIC);
    EXPECT_TRUE(host_object_is_live(o));
    EXPECT_STREQ(reinterpret_cast<SelfRec *>(o)->name, "mod");
    host_release_object(o); /* the destructor frees the block: no second free */
    EXPECT_EQ(g_dtor_calls, 1);
    EXPECT_FALSE(host_object_is_live(o));
    // Although the destructor has already freed the block, a second release of the same pointer
    // must be recognised and ignored.
    host_release_object(o);
    EXPECT_EQ(g_dtor_calls, 1);
}

TEST_F(Objects, SelfAllocatedRecordKeptByItsDestructorLosesTheMarker) {
    // From here self_dtor leaves the block allocated, so the test can look at the header after
    // release.
    g_self_frees = false;
    HostObject *o = host_create_object_raw(nobox(), S("t_self"), const_cast<char *>("kept"), nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    host_release_object(o);
    EXPECT_EQ(g_dtor_calls, 1);
    EXPECT_NE(o->o_magic, HOST_OBJECT_MAGIC); /* still readable: the block was not freed */
    EXPECT_FALSE(host_object_is_live(o));
    // The destructor kept the block, so the test has to free it.
    host_mem_free(o);
}

TEST_F(Objects, RecordFromElsewhereIsForgottenBeforeItsDestructorFreesIt) {
    HostObject *o = host_create_object(nobox(), S("t_malloc"), 0, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(host_object_is_live(o));
    EXPECT_EQ(o->o_class, g_malloc_class);
    host_release_object(o); /* no write after the destructor's free (ASan) */
    EXPECT_EQ(g_dtor_calls, 1);
    // The pointer now refers to memory given back with free(), so the answer has to come without
    // reading the record.
    EXPECT_FALSE(host_object_is_live(o));
}

TEST_F(Objects, MemoryBlocksAreZeroedAndCounted) {
    // Blocks of other origin may be live already, so the checks use the difference from this
    // count.
    int64_t before = zelhost_live_blocks();
    auto *p = static_cast<unsigned char *>(host_mem_alloc(64));
    ASSERT_NE(p, nullptr);
    // The assertion stops the loop at the first byte that is not zero, so one bad block does not
    // print 64 failures.
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(zelhost_live_blocks(), before + 1);
    // A request for 0 bytes still returns a block of its own, which has to be freed like any
    // other.
    void *empty = host_mem_alloc(0);
    EXPECT_NE(empty, nullptr);
    host_mem_free(p);
    host_mem_free(empty);
    host_mem_free(nullptr);
    // Two blocks were allocated and three pointers freed. The null one must not lower the count.
    EXPECT_EQ(zelhost_live_blocks(), before);
}

TEST_F(Objects, FreeingAForeignPointerIsRefusedWithAnError) {
    ConsoleCapture console;
    // The address is on the stack, so the allocator never handed it out. It must report one error
    // and leave the memory alone.
    int not_a_block = 0;
    host_mem_free(&not_a_block);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0].kind, HOST_CONSOLE_ERROR);
}

/* ---- typed dispatch through the probe ---- */

namespace {

// One row of the dispatch table. The received atoms are listed after conversion, so they can
// differ from args in type, value and number.
struct TypedCase {
    const char *method;
    std::vector<Atom> args;
    HostError err;
    std::vector<Atom> received; /* as the C function got them; empty when not called */
};

// Compares the types first, because they decide which member of the union may be read. A failed
// assertion leaves only this helper and the calling test goes on. Types without a case here, such
// as A_NOTHING, are compared by type alone.
void expect_atom(const Atom &got, const Atom &want, const std::string &where) {
    ASSERT_EQ(got.a_type, want.a_type) << where;
    switch (want.a_type) {
    case A_LONG: EXPECT_EQ(got.a_w.w_long, want.a_w.w_long) << where; break;
    case A_FLOAT: EXPECT_DOUBLE_EQ(got.a_w.w_float, want.a_w.w_float) << where; break;
    case A_SYM: EXPECT_EQ(got.a_w.w_sym, want.a_w.w_sym) << where; break;
    case A_OBJ: EXPECT_EQ(got.a_w.w_obj, want.a_w.w_obj) << where; break;
    default: break;
    }
}

} // namespace

TEST_F(Objects, TypedCallsMatchAtomsToDeclaredTypes) {
    HostObject *p = new_probe();
    HostObject *other = new_probe();
    const std::vector<TypedCase> cases = {
        {"sum", {L(2), L(3)}, HOST_ERR_NONE, {L(2), L(3)}},
        {"sum", {F(2.9), F(-3.9)}, HOST_ERR_NONE, {L(2), L(-3)}},   /* float -> long truncates */
        {"sum", {L(1), L(2), L(99)}, HOST_ERR_NONE, {L(1), L(2)}},  /* extra atoms are not used */
        {"sum", {L(1)}, HOST_ERR_GENERIC, {}},                      /* missing required */
        {"sum", {L(1), Y("x")}, HOST_ERR_GENERIC, {}},              /* wrong type */
        {"sum", {L(1), NOTHING()}, HOST_ERR_GENERIC, {}},           /* nothing counts as missing */
        {"scale", {L(4)}, HOST_ERR_NONE, {F(4.0)}},                 /* long -> float */
        {"scale", {F(0.25)}, HOST_ERR_NONE, {F(0.25)}},
        {"scale", {O(other)}, HOST_ERR_GENERIC, {}},
        {"name", {Y("hello")}, HOST_ERR_NONE, {Y("hello")}},
        {"name", {L(1)}, HOST_ERR_GENERIC, {}},
        {"setobj", {O(other)}, HOST_ERR_NONE, {O(other)}},
        {"setobj", {O(nullptr)}, HOST_ERR_NONE, {O(nullptr)}},
        {"setobj", {L(0)}, HOST_ERR_GENERIC, {}},
        {"setobj", {}, HOST_ERR_GENERIC, {}},
        {"defaults", {}, HOST_ERR_NONE, {L(0), F(0.0), Y("")}},
        {"defaults", {L(5)}, HOST_ERR_NONE, {L(5), F(0.0), Y("")}},
        {"defaults", {F(5.5), L(2), Y("s")}, HOST_ERR_NONE, {L(5), F(2.0), Y("s")}},
        {"defaults", {L(1), Y("x")}, HOST_ERR_GENERIC, {}},          /* present but wrong */
        {"mixed", {F(1.5), L(2), F(3.5), Y("d"), F(5.5), O(other), L(7), L(8)}, HOST_ERR_NONE,
         {F(1.5), L(2), F(3.5), Y("d"), F(5.5), O(other), L(7), L(8)}},
        {"mixed", {L(1), F(2.0), L(3), Y("d"), NOTHING(), O(p), F(-7.0)}, HOST_ERR_NONE,
         {F(1.0), L(2), F(3.0), Y("d"), F(0.0), O(p), L(-7), L(0)}},
        {"bang", {L(1), L(2)}, HOST_ERR_NONE, {}},                    /* no-argument method ignores atoms */
        {"no_such_method", {}, HOST_ERR_GENERIC, {}},
        {"ptr_of", {}, HOST_ERR_GENERIC, {}},                         /* A_CANT: raw calls only */
    };
    for (const TypedCase &c : cases) {
        // Clears the probe's record, so the call count and last method seen below belong to this
        // case alone.
        zelhost_probe_reset(p);
        // The table is const but the call takes a writable atom pointer, so each case gets a copy.
        std::vector<Atom> args = c.args;
        Atom result = L(-77); /* a call without a result leaves none, whatever was there */
        std::string where = std::string(c.method) + " case with " + std::to_string(c.args.size()) + " atoms";
        EXPECT_EQ(host_call_method_typed(p, S(c.method), static_cast<int64_t>(args.size()),
                                         args.empty() ? nullptr : args.data(), &result),
                  c.err)
            << where;
        EXPECT_EQ(result.a_type, A_NOTHING) << where;
        bool called = c.err == HOST_ERR_NONE;
        // A refused call must fail before the method runs, so the probe's count stays at 0 instead
        // of showing a call with bad arguments.
        EXPECT_EQ(zelhost_probe_calls(p), called ? 1 : 0) << where;
        // After a refused call the probe has nothing recorded to compare.
        if (!called) continue;
        EXPECT_STREQ(zelhost_probe_last_method(p), c.method) << where;
        // This has to stop the test on a mismatch, because the loop below indexes the probe's
        // atoms by the expected size.
        ASSERT_EQ(zelhost_probe_last_count(p), static_cast<int64_t>(c.received.size())) << where;
        for (size_t i = 0; i < c.received.size(); i++)
            expect_atom(zelhost_probe_last_atoms(p)[i], c.received[i], where + " atom " + std::to_string(i));
    }
    EXPECT_EQ(host_call_method_typed(nullptr, S("bang"), 0, nullptr, nullptr), HOST_ERR_INVALID_PTR);
    host_release_object(other);
    host_release_object(p);
    // A released object is reported in the same way as a null one.
    EXPECT_EQ(host_call_method_typed(p, S("bang"), 0, nullptr, nullptr), HOST_ERR_INVALID_PTR);
}

TEST_F(Objects, GimmeAndGimmebackCalls) {
    HostObject *p = new_probe();
    Atom args[3] = {L(1), Y("a"), F(2.5)};
    Atom result{};
    // list takes its atoms without conversion and has no result, so the result atom must come back
    // as A_NOTHING.
    EXPECT_EQ(host_call_method_typed(p, S("list"), 3, args, &result), HOST_ERR_NONE);
    EXPECT_EQ(result.a_type, A_NOTHING);
    ASSERT_EQ(zelhost_probe_last_count(p), 3);
    expect_atom(zelhost_probe_last_atoms(p)[1], Y("a"), "list");

    // echo gives back its first atom, so with three atoms the result is the long 1.
    EXPECT_EQ(host_call_method_typed(p, S("echo"), 3, args, &result), HOST_ERR_NONE);
    expect_atom(result, L(1), "echo");
    result = L(5); /* stale contents are not a result */
    EXPECT_EQ(host_call_method_typed(p, S("echo"), 0, nullptr, &result), HOST_ERR_NONE);
    EXPECT_EQ(result.a_type, A_NOTHING);
    result = L(5);
    // Null text parses into no atoms, so echo again has nothing to return and the old 5 must be
    // cleared.
    EXPECT_EQ(host_call_method_text(p, S("echo"), nullptr, &result), HOST_ERR_NONE);
    EXPECT_EQ(result.a_type, A_NOTHING);

    // The method's own return code must come through unchanged, including 1, which is neither
    // success nor one of the negative codes.
    struct {
        int64_t code;
    } fails[] = {{-1}, {-2}, {-3}, {-4}, {-5}, {0}, {1}};
    for (auto &f : fails) {
        Atom a[1] = {L(f.code)};
        EXPECT_EQ(host_call_method_typed(p, S("fail"), 1, a, &result), f.code);
    }
    /* a null result atom is allowed */
    EXPECT_EQ(host_call_method_typed(p, S("echo"), 3, args, nullptr), HOST_ERR_NONE);
    host_release_object(p);
}

TEST_F(Objects, RawCallsPassMachineWords) {
    HostObject *p = new_probe();
    // ptr_of returns the object it was called on. The typed table above refuses it, so a raw call
    // is the way to reach it.
    EXPECT_EQ(host_call_method_raw(p, S("ptr_of"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              p);
    EXPECT_STREQ(zelhost_probe_last_method(p), "ptr_of");
    int marker = 0;
    // The last word is set as well as the first two, which shows that all eight positions are
    // passed on.
    host_call_method_raw(p, S("words"), reinterpret_cast<void *>(77), &marker, nullptr, nullptr, nullptr, nullptr,
                         nullptr, reinterpret_cast<void *>(-8));
    ASSERT_EQ(zelhost_probe_last_count(p), 8);
    expect_atom(zelhost_probe_last_atoms(p)[0], L(77), "word 1");
    expect_atom(zelhost_probe_last_atoms(p)[1], L(reinterpret_cast<intptr_t>(&marker)), "word 2");
    expect_atom(zelhost_probe_last_atoms(p)[7], L(-8), "word 8");
    EXPECT_EQ(host_call_method_raw(p, S("zero"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              nullptr);
    // A method that returns null and a missing method give the same result, so the probe's record
    // is what proves that zero ran.
    EXPECT_STREQ(zelhost_probe_last_method(p), "zero");
    EXPECT_EQ(host_call_method_raw(p, S("nope"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              nullptr);
    EXPECT_EQ(host_call_method_raw(nullptr, S("zero"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              nullptr);
    /* a typed method reached by words gets them as its declared parameters */
    EXPECT_EQ(host_call_method_raw(p, S("sum"), reinterpret_cast<void *>(4), reinterpret_cast<void *>(-6), nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // sum is declared with two longs, and the words 4 and -6 arrive as exactly those, with the
    // sign kept.
    expect_atom(zelhost_probe_last_atoms(p)[1], L(-6), "sum by words");
    host_call_method_raw(p, S("bang"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(zelhost_probe_bangs(p), 1);
    /* a GIMMEBACK reached by words: (message, argc, argv, result) and its error as the word */
    Atom a[1] = {L(-3)};
    // Passed as the fourth word, which is where a GIMMEBACK method expects its result atom.
    Atom r{};
    // The error code comes back in a pointer, so it is cast to a signed integer of the same width
    // before it is compared with -3.
    EXPECT_EQ(reinterpret_cast<intptr_t>(host_call_method_raw(p, S("fail"), nullptr, reinterpret_cast<void *>(1), a,
                                                              &r, nullptr, nullptr, nullptr, nullptr)),
              -3);
    host_release_object(p);
}

TEST_F(Objects, TextCallsParseIntoAtoms) {
    HostObject *p = new_probe();
    // A word is a number only when the whole of it reads as one, so "1x", "1.2.3", "-" and "e5"
    // become symbols. Quotes make a symbol even of "3", and a backslash keeps the space in "x y"
    // from ending the word.
    struct {
        const char *text;
        std::vector<Atom> atoms;
    } cases[] = {
        {"1 2.5 abc", {L(1), F(2.5), Y("abc")}},
        {"  -7\t+3 1e3 .5 -0.25  ", {L(-7), L(3), F(1000.0), F(0.5), F(-0.25)}},
        {"1x 1.2.3 - e5 inf", {Y("1x"), Y("1.2.3"), Y("-"), Y("e5"), Y("inf")}},
        {"\"a b\" \"3\" x\\ y 50%d", {Y("a b"), Y("3"), Y("x y"), Y("50%d")}},
        {"99999999999999999999", {F(1e20)}}, /* beyond int64: a float */
        {"", {}},
        {nullptr, {}},
    };
    for (auto &c : cases) {
        std::string where = c.text ? c.text : "(null)";
        Atom result{};
        // list receives atoms as they are, so the probe shows the parser's output before any
        // conversion to declared types.
        ASSERT_EQ(host_call_method_text(p, S("list"), c.text, &result), HOST_ERR_NONE) << where;
        ASSERT_EQ(zelhost_probe_last_count(p), static_cast<int64_t>(c.atoms.size())) << where;
        for (size_t i = 0; i < c.atoms.size(); i++)
            expect_atom(zelhost_probe_last_atoms(p)[i], c.atoms[i], where + " atom " + std::to_string(i));
    }
    /* parsed atoms go through the typed match */
    Atom result{};
    // The text gives the float 2.7 and the long 3, and the first is then cut to 2 to match the
    // declared long.
    EXPECT_EQ(host_call_method_text(p, S("sum"), "2.7 3", &result), HOST_ERR_NONE);
    expect_atom(zelhost_probe_last_atoms(p)[0], L(2), "sum text");
    // One word leaves the second required argument missing, so parsing succeeds but the call is
    // refused.
    EXPECT_EQ(host_call_method_text(p, S("sum"), "2", &result), HOST_ERR_GENERIC);
    EXPECT_EQ(host_call_method_text(p, S("echo"), "hello", &result), HOST_ERR_NONE);
    expect_atom(result, Y("hello"), "echo text");
    EXPECT_EQ(host_call_method_text(nullptr, S("echo"), "x", &result), HOST_ERR_INVALID_PTR);
    host_release_object(p);
}

TEST_F(Objects, FindMethod) {
    HostObject *p = new_probe();
    EXPECT_NE(host_find_method(p, S("bang")), nullptr);
    // A missing method is an ordinary null result here, as it is for a null object.
    EXPECT_EQ(host_find_method(p, S("nothing_here")), nullptr);
    EXPECT_EQ(host_find_method(nullptr, S("bang")), nullptr);
    host_release_object(p);
}

/* ---- attributes ---- */

TEST_F(Objects, FieldAttributesOfEachType) {
    HostObject *p = new_probe();
    HostObject *other = new_probe();
    // Each row sets one value and lists what must be read back. The two converting rows are 7.9
    // into a long field, which gives 7, and 3 into a float field, which gives 3.0.
    struct {
        const char *name;
        Atom set;
        Atom want;     /* read back */
        Atom cleared;  /* after setting no values */
    } cases[] = {
        {"along", L(-12), L(-12), L(0)},
        {"along", F(7.9), L(7), L(0)},
        {"afloat", F(0.5), F(0.5), F(0.0)},
        {"afloat", L(3), F(3.0), F(0.0)},
        {"asym", Y("text"), Y("text"), Y("")},
        {"aobj", O(other), O(other), O(nullptr)},
    };
    for (auto &c : cases) {
        Atom v = c.set;
        ASSERT_EQ(host_set_attribute_values(p, S(c.name), 1, &v), HOST_ERR_NONE) << c.name;
        int64_t argc = 0;
        // The call allocates this list and the caller owns it, so each successful read below is
        // followed by host_mem_free.
        Atom *argv = nullptr;
        ASSERT_EQ(host_get_attribute_values(p, S(c.name), &argc, &argv), HOST_ERR_NONE) << c.name;
        ASSERT_EQ(argc, 1) << c.name;
        expect_atom(argv[0], c.want, c.name);
        host_mem_free(argv);
        // Setting no values is not an error. It resets the field to the empty value of its type:
        // 0, 0.0, the empty symbol or a null object.
        ASSERT_EQ(host_set_attribute_values(p, S(c.name), 0, nullptr), HOST_ERR_NONE) << c.name;
        ASSERT_EQ(host_get_attribute_values(p, S(c.name), &argc, &argv), HOST_ERR_NONE) << c.name;
        expect_atom(argv[0], c.cleared, std::string(c.name) + " cleared");
        host_mem_free(argv);
    }
    /* a value of the wrong kind is refused and leaves the field alone */
    Atom five = L(5);
    host_set_attribute_values(p, S("along"), 1, &five);
    // The symbol is tried on the long field and the object on the float field, as neither can be
    // converted to a number.
    Atom wrong[] = {Y("x"), O(other)};
    EXPECT_EQ(host_set_attribute_values(p, S("along"), 1, &wrong[0]), HOST_ERR_GENERIC);
    EXPECT_EQ(host_set_attribute_values(p, S("asym"), 1, &five), HOST_ERR_GENERIC);
    EXPECT_EQ(host_set_attribute_values(p, S("aobj"), 1, &five), HOST_ERR_GENERIC);
    EXPECT_EQ(host_set_attribute_values(p, S("afloat"), 1, &wrong[1]), HOST_ERR_GENERIC);
    // The 5 stored before the refused calls is still there, so a wrong value did not overwrite or
    // clear the field.
    EXPECT_EQ(host_get_attribute_int(p, S("along")), 5);
    host_release_object(other);
    host_release_object(p);
}

TEST_F(Objects, AttributesWithAccessorsAndMissingOnes) {
    HostObject *p = new_probe();
    std::vector<Atom> many;
    // Each value equals its index, so argv[2] must read 2 if the order is kept.
    for (int i = 0; i < 20; i++) many.push_back(L(i));
    EXPECT_EQ(host_set_attribute_values(p, S("alist"), 3, many.data()), HOST_ERR_NONE);
    int64_t argc = 0;
    Atom *argv = nullptr;
    ASSERT_EQ(host_get_attribute_values(p, S("alist"), &argc, &argv), HOST_ERR_NONE);
    ASSERT_EQ(argc, 3);
    expect_atom(argv[2], L(2), "alist");
    host_mem_free(argv);
    /* the list holds at most 16 values */
    EXPECT_EQ(host_set_attribute_values(p, S("alist"), 20, many.data()), HOST_ERR_NONE);
    ASSERT_EQ(host_get_attribute_values(p, S("alist"), &argc, &argv), HOST_ERR_NONE);
    // Twenty values are accepted without an error, but the extra four are dropped.
    EXPECT_EQ(argc, 16);
    host_mem_free(argv);
    EXPECT_EQ(host_set_attribute_values(p, S("alist"), 0, nullptr), HOST_ERR_NONE);
    ASSERT_EQ(host_get_attribute_values(p, S("alist"), &argc, &argv), HOST_ERR_NONE);
    EXPECT_EQ(argc, 0);
    // An empty list comes back as null with a count of 0, so there is nothing to free.
    EXPECT_EQ(argv, nullptr);

    EXPECT_EQ(host_find_attribute(p, S("missing")), nullptr);
    EXPECT_NE(host_find_attribute(p, S("along")), nullptr);
    EXPECT_EQ(host_find_attribute(nullptr, S("along")), nullptr);
    EXPECT_EQ(host_get_attribute_values(p, S("missing"), &argc, &argv), HOST_ERR_GENERIC);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(host_set_attribute_values(p, S("missing"), 1, many.data()), HOST_ERR_GENERIC);
    // This call returns the value itself and has no way to report an error, so a missing attribute
    // reads as 0, the same as a stored 0.
    EXPECT_EQ(host_get_attribute_int(p, S("missing")), 0);
    EXPECT_EQ(host_get_attribute_int(nullptr, S("along")), 0);
    EXPECT_EQ(host_get_attribute_int(p, S("lua_error_handler")), 0);
    /* the read-only "args" attribute refuses writes */
    EXPECT_EQ(host_set_attribute_values(p, S("args"), 1, many.data()), HOST_ERR_GENERIC);
    host_release_object(p);
}

TEST_F(Objects, FieldAttributesReadWithoutAList) {
    HostObject *p = new_probe();
    HostObject *other = new_probe();
    // Each value already has the type of its field, so it must read back unchanged.
    Atom set[] = {L(-4), F(0.25), Y("text"), O(other)};
    const char *names[] = {"along", "afloat", "asym", "aobj"};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(host_set_attribute_values(p, S(names[i]), 1, &set[i]), HOST_ERR_NONE) << names[i];
        Atom v{};
        // The value is written into the caller's atom, so unlike the list form there is nothing to
        // free afterwards.
        ASSERT_EQ(host_get_attribute_field(p, S(names[i]), &v), HOST_ERR_NONE) << names[i];
        expect_atom(v, set[i], names[i]);
    }
    /* an empty symbol field reads as "", as the list form gives it */
    host_set_attribute_values(p, S("asym"), 0, nullptr);
    Atom v{};
    ASSERT_EQ(host_get_attribute_field(p, S("asym"), &v), HOST_ERR_NONE);
    expect_atom(v, Y(""), "asym cleared");
    /* what only the list form reads, and what is not there */
    Atom untouched = L(99);
    // Released before the table is built, so one row can test an object that was once live.
    HostObject *released = new_probe();
    host_release_object(released);
    // A null or released object gives HOST_ERR_GENERIC here, where method calls give
    // HOST_ERR_INVALID_PTR. This call keeps that code for a null value pointer.
    struct {
        HostObject *o;
        const char *name;
        Atom *value;
        HostError want;
    } refused[] = {
        {p, "alist", &untouched, HOST_ERR_GENERIC},  /* read through a getter */
        {p, "args", &untouched, HOST_ERR_GENERIC},
        {p, "missing", &untouched, HOST_ERR_GENERIC},
        {nullptr, "along", &untouched, HOST_ERR_GENERIC},
        {released, "along", &untouched, HOST_ERR_GENERIC},
        {p, "along", nullptr, HOST_ERR_INVALID_PTR},
    };
    for (auto &c : refused) {
        EXPECT_EQ(host_get_attribute_field(c.o, S(c.name), c.value), c.want) << c.name;
        // The same atom is shared by the rows, so this also holds after the row that passes no
        // value pointer.
        expect_atom(untouched, L(99), std::string(c.name) + " leaves the value alone");
    }
    host_release_object(other);
    host_release_object(p);
}

TEST_F(Objects, AttributeDefinitions) {
    HostCommonSymbols *cs = host_common_symbols();
    // The type must be a symbol the host knows, and the name must not be null. Otherwise no
    // attribute is made.
    EXPECT_EQ(host_offset_attribute("x", S("nonsense"), 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(host_offset_attribute(nullptr, cs->s_long, 0, nullptr, nullptr, 0), nullptr);
    HostClass *c = host_define_class("t_attrs", nullptr, nullptr, sizeof(Rec), nullptr, 0);
    HostAttribute *n = host_offset_attribute("n", cs->s_long, 0x300, nullptr, nullptr, offsetof(Rec, n));
    EXPECT_EQ(host_add_attribute(c, n), HOST_ERR_NONE);
    // The name alone decides what is a duplicate. This attribute has another type and another
    // field, and is still refused.
    EXPECT_EQ(host_add_attribute(c, host_offset_attribute("n", cs->s_float, 0, nullptr, nullptr, offsetof(Rec, x))),
              HOST_ERR_DUPLICATE);
    /* a field outside the instance, or over the header, is refused */
    EXPECT_EQ(host_add_attribute(c, host_offset_attribute("far", cs->s_long, 0, nullptr, nullptr, sizeof(Rec))),
              HOST_ERR_GENERIC);
    // Offset 0 lies in the HostObject header, so an attribute there would let a script overwrite
    // the class or marker. The offset sizeof(Rec) above is the first byte past the instance.
    EXPECT_EQ(host_add_attribute(c, host_offset_attribute("hdr", cs->s_long, 0, nullptr, nullptr, 0)),
              HOST_ERR_GENERIC);
    EXPECT_EQ(host_add_attribute(nullptr, n), HOST_ERR_INVALID_PTR);
}

/* ---- console ---- */

TEST_F(Objects, RawCreationOfAMissingClassIsReported) {
    // C code names a class it expects; a script's nobox of an unknown name
    // gives nil without a word.
    ConsoleCapture console;
    EXPECT_EQ(host_create_object_raw(nobox(), S("t_nowhere"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
              nullptr);
    EXPECT_EQ(host_create_object(nobox(), S("t_nowhere"), 0, nullptr), nullptr);
    // Two creations failed but one line was written, so the atom-based call stayed silent.
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0].kind, HOST_CONSOLE_ERROR);
    EXPECT_EQ(console.lines[0].text, "host_create_object_raw: no class t_nowhere in namespace nobox");
}

TEST_F(Objects, ConsoleLinesReachTheSink) {
    HostObject *p = new_probe();
    ConsoleCapture console;
    host_post(nullptr, "value %d and %s", 3, "text");
    host_post_error(p, "bad %s", "thing");
    // No argument follows the text, and the %d must arrive as it stands instead of being
    // formatted.
    host_post_warning(p, "50%d literal");
    // The long text must arrive whole; the "!" added at the end would be the first thing lost if
    // it were cut.
    std::string big(10000, 'x');
    host_post(nullptr, "%s!", big.c_str());
    // Asserted before the lines are indexed, so a missing one ends the test here.
    ASSERT_EQ(console.lines.size(), 4u);
    EXPECT_EQ(console.lines[0].kind, HOST_CONSOLE_POST);
    EXPECT_EQ(console.lines[0].source, nullptr);
    EXPECT_EQ(console.lines[0].text, "value 3 and text");
    EXPECT_EQ(console.lines[1].kind, HOST_CONSOLE_ERROR);
    EXPECT_EQ(console.lines[1].source, p);
    EXPECT_EQ(console.lines[1].text, "bad thing");
    EXPECT_EQ(console.lines[2].kind, HOST_CONSOLE_WARNING);
    EXPECT_EQ(console.lines[2].text, "50%d literal");
    EXPECT_EQ(console.lines[3].text, big + "!");
    host_release_object(p);
}

TEST_F(Objects, DefaultConsoleWritesPrefixedLines) {
    HostObject *p = new_probe();
    // Both streams are captured before the first post, and no ConsoleCapture is made, so the lines
    // go through the default output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_post(nullptr, "plain %d", 1);
    host_post(p, "from probe");
    host_post_error(nullptr, "oops");
    host_post_error(p, "probe oops");
    host_post_warning(nullptr, "careful");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Plain posts go to standard output, while errors and warnings go to standard error. A source
    // object puts its class name first, ahead of the severity, as in "probe: error: probe oops".
    EXPECT_EQ(out, "plain 1\nprobe: from probe\n");
    EXPECT_EQ(err, "error: oops\nprobe: error: probe oops\nwarning: careful\n");
    host_release_object(p);
}

TEST(Clock, MillisecondsGoForward) {
    double a = host_clock_ms();
    double b = host_clock_ms();
    // Two readings may fall on the same tick, so equal values are accepted.
    EXPECT_GE(b, a);
    EXPECT_TRUE(std::isfinite(a));
}

/* ---- released records stay readable ---- */

TEST_F(Objects, ReleasedRecordsKeepAReadableHeaderWithTheMarkerCleared) {
    /* One record of each origin: host_instantiate, and host_mem_alloc freed by the destructor. */
    Atom none[1] = {};
    HostObject *made = host_create_object(nobox(), S("t_gimme"), 0, none);
    HostObject *self = host_create_object_raw(nobox(), S("t_self"), const_cast<char *>("m"), nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(self, nullptr);
    // The two take different paths: the host reclaims made after rec_dtor returns, while self_dtor
    // frees the block of self itself. Both headers must stay readable afterwards.
    host_release_object(made);
    host_release_object(self);
    /* A reference kept elsewhere is tested by its marker word: reading it is
     * no use after free (ASan), and the marker is gone. */
    for (HostObject *o : {made, self}) {
        EXPECT_NE(o->o_magic, HOST_OBJECT_MAGIC);
        EXPECT_FALSE(host_object_is_live(o));
    }
    /* The memory is not reused while it is quarantined. */
    std::vector<HostObject *> later;
    for (int i = 0; i < 1000; i++) {
        HostObject *o = host_create_object(nobox(), S("t_gimme"), 0, none);
        EXPECT_NE(o, made);
        // The new objects are kept live, so each creation needs another record and the released
        // one is offered 1000 chances to come back too early.
        later.push_back(o);
    }
    for (HostObject *o : later) host_release_object(o);
    // Checked again after another 1000 releases, which must not have made the two old headers
    // unreadable or restored their markers.
    EXPECT_NE(made->o_magic, HOST_OBJECT_MAGIC);
    EXPECT_NE(self->o_magic, HOST_OBJECT_MAGIC);
}

TEST_F(Objects, RecordMemoryIsReusedForObjectsOnlyAfterItsQuarantine) {
    /* Making and releasing many objects in turn needs a bounded set of
     * records: each comes back to a later object once it has waited. */
    Atom none[1] = {};
    // Holds distinct addresses, so its final size is the number of records that took turns.
    std::set<HostObject *> seen;
    for (int i = 0; i < 20000; i++) {
        HostObject *o = host_create_object(nobox(), S("t_gimme"), 0, none);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->o_magic, HOST_OBJECT_MAGIC);
        // gimme_ctor never writes x, so the zero has to come from host_instantiate.
        EXPECT_EQ(reinterpret_cast<Rec *>(o)->x, 0.0) << "a reused record starts zeroed";
        seen.insert(o);
        // Released within the same pass, so at most one of these objects is live at a time and new
        // addresses come from the waiting period alone.
        host_release_object(o);
    }
    // More than 1000 addresses means that a record is not handed out again at once. Fewer than
    // 10000 for 20000 objects means that records come back, so memory does not grow with each
    // object made.
    EXPECT_GT(seen.size(), 1000u) << "records wait before they are reused";
    EXPECT_LT(seen.size(), 10000u) << "records are reused";
}

TEST_F(Objects, ClassesThatTakeAtomsAndClassesOfRawWords) {
    // t_raw can still be created from atoms, as an earlier test does, but its constructor then
    // sees bare words without types. False reports that difference and does not mean that creation
    // fails.
    EXPECT_FALSE(host_class_accepts_atoms(g_raw_class));
    EXPECT_FALSE(host_class_accepts_atoms(g_self_class)); /* A_CANT */
    EXPECT_FALSE(host_class_accepts_atoms(g_malloc_class));
    EXPECT_TRUE(host_class_accepts_atoms(g_gimme_class));
    EXPECT_TRUE(host_class_accepts_atoms(g_typed_class));
    for (const char *name : {"linklist", "dictionary", "atomarray", "hashtab", "string", "multinode", "multiedge",
                             "graph", "probe", "patcher"})
        EXPECT_TRUE(host_class_accepts_atoms(host_find_class(nobox(), S(name)))) << name;
    // A null class is answered with false, so the result of a failed host_find_class can be passed
    // straight in.
    EXPECT_FALSE(host_class_accepts_atoms(nullptr));
}
