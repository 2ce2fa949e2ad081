// C++ exceptions thrown by a host while the bridge calls it become Lua
// errors: "not enough memory" for allocation failure, the exception's text
// otherwise; the Lua state stays usable.
#include "bridge_support.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace bridge_test;

namespace {

template <typename F> HostMethod m(F f) { return reinterpret_cast<HostMethod>(f); }

void *throw_oom(HostObject *, Symbol *, int64_t, Atom *) { throw std::bad_alloc(); }
void *throw_text(HostObject *, Symbol *, int64_t, Atom *) { throw std::runtime_error("host said no"); }
// Registered without argument types, so the exception also leaves a handler that receives just the
// object, not the symbol and atoms the other two take.
void *throw_oom_0(HostObject *) { throw std::bad_alloc(); }
void *make_thrower(Symbol *, int64_t, Atom *) { return host_instantiate(nullptr); }

HostClass *thrower_class()
{
    static HostClass *c = [] {
        HostClass *k = host_define_class("throwcase", m(make_thrower), nullptr, sizeof(HostObject), nullptr,
                                         A_GIMME, 0);
        host_add_method(k, m(throw_oom), "oom", A_GIMME, 0);
        host_add_method(k, m(throw_text), "text", A_GIMME, 0);
        host_add_method(k, m(throw_oom_0), "oom0", 0);
        host_register_class(host_intern_symbol("nobox"), k);
        return k;
    }();
    return c;
}

// L is initialized from e, so e must be declared first. The object belongs to the test: TearDown
// releases it while the engine still exists, because members are destroyed after TearDown.
class Exceptions : public ::testing::Test {
protected:
    Engine e;
    lua_State *L = e.L();
    HostObject *object = nullptr;
    void SetUp() override
    {
        object = static_cast<HostObject *>(host_instantiate(thrower_class()));
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(e.run("zel = require 'zel'"), "");
        lua_push_zel_object(L, object, 0);
        lua_setglobal(L, "t");
    }
    void TearDown() override { host_release_object(object); }
};

TEST_F(Exceptions, EveryCallPathGivesALuaError)
{
    // The same failures are reached through zel.call, the method function, direct method syntax
    // and parsed text, since the exception has to be turned into a Lua error on each route.
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {
        {"zel.call(t, 'oom', 1, 'a')", "not enough memory"},
        {"t:method('oom')", "not enough memory"},
        {"t:oom(1)", "not enough memory"},
        {"t:oom0()", "not enough memory"},
        {"zel.methodparse(t, 'oom', '1 2')", "not enough memory"},
        {"zel.call(t, 'text')", "host said no"},
        {"t:text()", "host said no"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // The inner pcall catches the error and the chunk returns it, so run itself reports
        // success and, with keep set, leaves the error value on the stack for the checks below.
        std::string code = std::string("local ok, e = pcall(function() return ") + c.call +
                           " end)\nassert(not ok)\nreturn e";
        ASSERT_EQ(e.run(code, true), "");
        // Checked first because lua_tostring would also accept a number and turn it into text.
        ASSERT_EQ(lua_type(L, -1), LUA_TSTRING);
        std::string message = lua_tostring(L, -1);
        // A memory error carries Lua's own message, with no position.
        if (std::string(c.message) == "not enough memory")
            EXPECT_EQ(message, c.message);
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        lua_settop(L, 0);
    }
    // The state is sound afterwards.
    EXPECT_EQ(e.run("local s = {} for i = 1, 1000 do s[i] = tostring(i) end assert(#s == 1000)"), "");
}

TEST_F(Exceptions, AllocationFailureIsLuasMemoryError)
{
    // Status LUA_ERRMEM, as for an allocation failure inside Lua itself.
    lua_getglobal(L, "zel");
    lua_getfield(L, -1, "call");
    // Removing the module table leaves the function alone on the stack, so t and "oom" become its
    // two arguments.
    lua_remove(L, -2);
    lua_getglobal(L, "t");
    lua_pushliteral(L, "oom");
    // Called from C because the status code is visible here, whereas Lua's own pcall returns just
    // false and the message.
    EXPECT_EQ(lua_pcall(L, 2, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_settop(L, 0);
}

} // namespace
