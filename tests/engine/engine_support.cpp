/*
 * Captures what the engine prints and what its owner is told, so that tests can assert on both.
 * The fixture routes console lines into its own vector before it creates the engine, while a
 * TestOwner records each report it is offered and answers with a preset result. OwnedEngineTest
 * joins the two by setting x->owner, and takes that pointer away before the owner is released. The
 * saved allocator in g_fail is shared by the whole process, so one failure can be armed at a time.
 */
#include "engine_support.h"

#include <cstddef>
#include <cstdint>

namespace {

void capture(void *userdata, HostConsoleKind kind, HostObject *source, const char *line) {
    static_cast<std::vector<ConsoleLine> *>(userdata)->push_back({kind, source, line});
}

// Both call forms of the owner protocol: (status, message) after a failed
// protected call with lua_error_handler set, (report) otherwise.
void *owner_lua_error(TestOwner *self, void *w1, void *w2) {
    // The first word tells the two forms apart. From 0 to 4095 it is a status, so LUA_ERRRUN is
    // stored as 2 with the text from w2; otherwise it is the address of the report, stored with
    // -1.
    auto v = reinterpret_cast<intptr_t>(w1);
    if (v >= 0 && v < 4096)
        self->calls.emplace_back(v, static_cast<const char *>(w2));
    else
        self->calls.emplace_back(-1, static_cast<const char *>(w1));
    // Comes after the text was copied into calls, because the message may be a string that only
    // the Lua stack keeps alive.
    if (self->clears) lua_clearstack(self->clears);
    return reinterpret_cast<void *>(static_cast<intptr_t>(self->result));
}

void *owner_new() { return host_instantiate(test_owner_class()); }

// Ends the vector that new_test_owner built in place; the object's own memory is not freed here.
void owner_free(TestOwner *self) { self->calls.~vector(); }

struct FailNext {
    lua_State *L;
    lua_Alloc alloc;
    void *ud;
} g_fail;

void *fail_next(void *, void *block, size_t osize, size_t nsize) {
    // A size of 0 is a free, which Lua expects to succeed, so it is passed on and the trap stays
    // armed for the next real request.
    if (nsize == 0) return g_fail.alloc(g_fail.ud, block, osize, nsize);
    lua_setallocf(g_fail.L, g_fail.alloc, g_fail.ud);
    return nullptr;
}

} // namespace

int fail_next_allocation(lua_State *L) {
    g_fail.L = L;
    g_fail.alloc = lua_getallocf(L, &g_fail.ud);
    lua_setallocf(L, fail_next, nullptr);
    return 0;
}

HostClass *test_owner_class() {
    // The lambda runs on the first call only, so all tests in the process share one class.
    static HostClass *c = [] {
        HostClass *k = host_define_class("test_owner", reinterpret_cast<HostMethod>(owner_new),
                                         reinterpret_cast<HostMethod>(owner_free), sizeof(TestOwner), nullptr, 0);
        host_add_method(k, reinterpret_cast<HostMethod>(owner_lua_error), "lua_error", A_CANT, 0);
        host_add_attribute(k, host_offset_attribute("lua_error_handler", host_intern_symbol("long"), 0x300, nullptr,
                                                    nullptr, offsetof(TestOwner, lua_error_handler)));
        return k;
    }();
    return c;
}

TestOwner *new_test_owner() {
    auto *o = static_cast<TestOwner *>(host_instantiate(test_owner_class()));
    // No C++ constructor has run on the host's memory, so the vector must be built before anything
    // is recorded in it.
    new (&o->calls) std::vector<std::pair<int64_t, std::string>>();
    return o;
}

void free_test_owner(TestOwner *o) { host_release_object(&o->header); }

void EngineTest::SetUp() {
    host_set_console_sink(capture, &lines);
    x = lua_create();
    ASSERT_NE(x, nullptr);
}

void EngineTest::TearDown() {
    // TearDown runs even when SetUp failed, so x may be null. The sink is removed last, so lines
    // printed during the release still reach the vector.
    if (x) host_release_object(&x->header);
    host_set_console_sink(nullptr, nullptr);
}

std::vector<std::string> EngineTest::error_lines() const {
    std::vector<std::string> out;
    for (const ConsoleLine &l : lines) {
        if (l.kind == HOST_CONSOLE_ERROR) out.push_back(l.text);
    }
    return out;
}

void EngineTest::run(const char *code) {
    size_t before = lines.size();
    lua_dostring(x, code);
    // Compares counts, so lines captured earlier do no harm. A failure here leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(lines.size(), before) << "unexpected report: " << lines.back().text;
}

void OwnedEngineTest::SetUp() {
    EngineTest::SetUp();
    owner = new_test_owner();
    owner->lua_error_handler = 1;
    x->owner = &owner->header;
}

void OwnedEngineTest::TearDown() {
    x->owner = nullptr;
    free_test_owner(owner);
    EngineTest::TearDown();
}
