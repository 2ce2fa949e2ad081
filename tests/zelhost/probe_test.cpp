/* The probe as an engine's owner and its query methods. */
#include "helpers.h"

#include <cstring>

using namespace zt;

namespace {

// Drives probe objects through raw and typed method calls, then reads back what they recorded in
// two ways: through the zelhost_probe_* C accessors and through query methods sent to the probe
// itself. The two helpers carry the calls: one passes bare pointer words, the other passes atoms
// and hands back the result atom. Every probe is made and released inside the test that uses it,
// so no recorded state passes from one test to the next.
class Probe : public LeakCheck {};

// The method gets eight pointer words: w1 and w2 fill the first two and the other six are null.
void *raw(HostObject *o, const char *m, void *w1 = nullptr, void *w2 = nullptr) {
    return host_call_method_raw(o, S(m), w1, w2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Atom query(HostObject *o, const char *m, std::vector<Atom> args = {}) {
    Atom r{};
    // This is an EXPECT, so a failed call is reported with the method's name and the test goes on
    // with whatever r holds. An empty argument list is passed as a null pointer.
    EXPECT_EQ(host_call_method_typed(o, S(m), static_cast<int64_t>(args.size()), args.empty() ? nullptr : args.data(),
                                     &r),
              HOST_ERR_NONE)
        << m;
    return r;
}

} // namespace

TEST_F(Probe, LuaErrorRecordsBothCallFormsAndCopiesTheTexts) {
    HostObject *p = new_probe();
    EXPECT_EQ(host_get_attribute_int(p, host_common_symbols()->s_lua_error_handler), 0);
    char message[] = "runtime message";
    char report[] = "runtime error:\nline two";
    // The first call form: an integer status in the first word and the message in the second.
    EXPECT_EQ(raw(p, "lua_error", reinterpret_cast<void *>(2), message), nullptr);
    // The second form: the first word is the report itself. Its second word is null, as in the
    // status 5 call below, so only the first word tells those two apart.
    EXPECT_EQ(raw(p, "lua_error", report), nullptr);
    Atom seven = L(7);
    host_set_attribute_values(p, S("lua_error_result"), 1, &seven);
    EXPECT_EQ(raw(p, "lua_error", reinterpret_cast<void *>(5), nullptr), reinterpret_cast<void *>(7));
    // The caller's buffers are overwritten before the records are read, so a record that kept only
    // the pointer would show "overwritten" in the checks below.
    strcpy(message, "overwritten");
    strcpy(report, "overwritten");

    ASSERT_EQ(zelhost_probe_error_count(p), 3);
    int64_t status = -1;
    const char *text = nullptr;
    // The return value tells the form: 2 for status and message, 1 for a lone report, 0 for an
    // index past the last record.
    EXPECT_EQ(zelhost_probe_error(p, 0, &status, &text), 2);
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(text, "runtime message");
    EXPECT_EQ(zelhost_probe_error(p, 1, &status, &text), 1);
    EXPECT_STREQ(text, "runtime error:\nline two");
    EXPECT_EQ(zelhost_probe_error(p, 2, &status, &text), 2);
    EXPECT_EQ(status, 5);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(zelhost_probe_error(p, 3, &status, &text), 0);

    /* the same records seen through the query methods */
    EXPECT_EQ(query(p, "errors").a_w.w_long, 3);
    EXPECT_EQ(query(p, "errortext", {L(1)}).a_w.w_sym, S("runtime error:\nline two"));
    Atom st = query(p, "errorstatus", {L(0)});
    EXPECT_EQ(st.a_type, A_LONG);
    EXPECT_EQ(st.a_w.w_long, 2);
    EXPECT_EQ(query(p, "errorstatus", {L(1)}).a_type, A_NOTHING) << "a report has no status";
    Atom r{};
    Atom past = L(3);
    // Called directly because query() expects success, and index 3 is one past the last of three
    // records.
    EXPECT_EQ(host_call_method_typed(p, S("errortext"), 1, &past, &r), HOST_ERR_GENERIC);
    host_release_object(p);
}

TEST_F(Probe, QueriesReadTheLastCallWithoutReplacingIt) {
    HostObject *p = new_probe();
    EXPECT_EQ(query(p, "lastname").a_w.w_sym, S(""));
    Atom args[2] = {L(4), Y("w")};
    host_call_method_typed(p, S("list"), 2, args, nullptr);
    // The second pass would find a query's own name in "lastname" if the queries of the first pass
    // had been recorded as calls.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(query(p, "last").a_w.w_long, 2);
        EXPECT_EQ(query(p, "lastname").a_w.w_sym, S("list"));
        EXPECT_EQ(query(p, "lastatom", {L(1)}).a_w.w_sym, S("w"));
        EXPECT_EQ(query(p, "lasttype", {L(0)}).a_w.w_long, A_LONG);
        EXPECT_EQ(query(p, "lasttype", {L(1)}).a_w.w_long, A_SYM);
        EXPECT_EQ(query(p, "lastatom", {L(2)}).a_type, A_NOTHING) << "past the end";
        EXPECT_EQ(query(p, "lastatom", {L(-1)}).a_type, A_NOTHING);
    }
    // Only "list" counts; the fifteen queries sent before this line do not.
    EXPECT_EQ(zelhost_probe_calls(p), 1);
    std::vector<Atom> many(70, L(1));
    EXPECT_EQ(query(p, "argc", many).a_w.w_long, 70);
    raw(p, "bang");
    raw(p, "bang");
    EXPECT_EQ(query(p, "bangs").a_w.w_long, 2);
    EXPECT_EQ(zelhost_probe_bangs(p), 2);
    zelhost_probe_reset(p);
    EXPECT_EQ(zelhost_probe_calls(p), 0);
    EXPECT_EQ(query(p, "bangs").a_w.w_long, 0);
    host_release_object(p);
    /* the C accessors on something that is not a probe */
    EXPECT_EQ(zelhost_probe_last_method(nullptr), nullptr);
    EXPECT_EQ(zelhost_probe_error_count(nullptr), 0);
}

TEST_F(Probe, ClassTableListsEveryKindOfMethod) {
    HostClass *c = zelhost_probe_class();
    ASSERT_EQ(c, host_find_class(nobox(), S("probe")));
    struct {
        const char *name;
        std::string types;
    } cases[] = {{"bang", ""},
                 {"list", {A_GIMME}},
                 {"echo", {A_GIMMEBACK}},
                 {"sum", {A_LONG, A_LONG}},
                 {"scale", {A_FLOAT}},
                 {"name", {A_SYM}},
                 {"setobj", {A_OBJ}},
                 {"defaults", {A_DEFLONG, A_DEFFLOAT, A_DEFSYM}},
                 {"ptr_of", {A_CANT}},
                 {"zero", {A_CANT}},
                 {"fail", {A_GIMMEBACK}},
                 {"lua_error", {A_CANT}}};
    for (auto &k : cases) {
        HostMethodEntry *e = host_method_record(c, S(k.name));
        ASSERT_NE(e, nullptr) << k.name;
        // The type codes are compared as a C string, one character per argument, so "bang" with no
        // arguments has an empty one.
        EXPECT_EQ(std::string(e->m_type), k.types) << k.name;
    }
    for (const char *attr : {"along", "afloat", "asym", "aobj", "alist", "args", "lua_error_handler",
                             "lua_error_result", "numinlets", "numoutlets"}) {
        HostObject *p = new_probe();
        EXPECT_NE(host_find_attribute(p, S(attr)), nullptr) << attr;
        host_release_object(p);
    }
}
