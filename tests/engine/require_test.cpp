// A require that fails leaves package.loaded as it was: a later require
// tries again and reports the real error again, for every kind of failure
// and every place a module comes from.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_support.h"

namespace {

// trouble(): fails the way the global "mode" says ("error", "memory",
// "interrupt": the host's interrupt, seen as Lua code starts again; "memory
// limit" and "time limit": more memory or time than the limits the test
// sets allow), or returns when it is nil.
int trouble(lua_State *L) {
    lua_getglobal(L, "mode");
    std::string mode = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (mode == "error") return luaL_error(L, "broken on purpose");
    if (mode == "memory") {
        fail_next_allocation(L);
        lua_newtable(L);
        ADD_FAILURE() << "the allocation did not fail";
    }
    if (mode == "interrupt") {
        lua_interrupt(lua_to_udata(L));
        luaL_loadstring(L, "return");
        lua_call(L, 0, 0);
        ADD_FAILURE() << "the interrupt was not seen";
    }
    if (mode == "memory limit") {
        lua_newuserdata(L, size_t(64) << 20);
        ADD_FAILURE() << "the memory limit was not seen";
    }
    if (mode == "time limit") {
        luaL_loadstring(L, "while true do end");
        lua_call(L, 0, 0);
    }
    return 0;
}

// A C module registered with lua_zel_preloadlib: it loads an inner module,
// then meets trouble.
int troubled_opener(lua_State *L) {
    lua_getglobal(L, "require");
    lua_pushliteral(L, "test.retry.inner");
    lua_call(L, 1, 1);
    trouble(L);
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "loaded");
    return 1;
}

const char *const kBody[] = {"local inner = require 'test.retry.inner'", "trouble()",
                             "return { loaded = true, inner = inner }", nullptr};

LuaModule *publish(const char *name, const char *const *listing) {
    return reinterpret_cast<LuaModule *>(host_create_object_raw(
        host_intern_symbol("nobox"), host_intern_symbol("lua_module"), host_intern_symbol(name),
        const_cast<char **>(listing), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

class Require : public OwnedEngineTest {
protected:
    void SetUp() override {
        OwnedEngineTest::SetUp();
        owner->result = -1;
        lua_register(L(), "trouble", trouble);
        lua_zel_preloadlib(L(), troubled_opener, "test.retry.c");
        registry = publish("test.retry.registry", kBody);
        ASSERT_NE(registry, nullptr);
        char dir_template[] = "/tmp/zel_require_XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        file = dir + "/test_retry_file.lua";
        FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const char *const *line = kBody; *line; ++line) std::fprintf(f, "%s\n", *line);
        std::fclose(f);
        run(("package.path = '" + dir + "/?.lua'\n"
             "package.preload['test.retry.inner'] = function() return { inner = true } end")
                .c_str());
    }
    void TearDown() override {
        host_release_object(&registry->header);
        std::remove(file.c_str());
        rmdir(dir.c_str());
        OwnedEngineTest::TearDown();
    }

    // Calls require(name) as a host does, a run of its own with the
    // traceback; returns the run's status and leaves the message (or the
    // module's type) in *out.
    int require(const std::string &name, std::string *out) {
        lua_State *L = this->L();
        lua_settop(L, 0);
        owner->calls.clear();
        Atom a;
        a.a_type = A_SYM;
        a.a_w.w_sym = host_intern_symbol(name.c_str());
        int status = 0;
        if (lua_docall(x, host_intern_symbol("require"), 1, &a) == 0) {
            *out = luaL_typename(L, -1);
        } else if (owner->calls.size() == 1) {
            status = static_cast<int>(owner->calls[0].first);
            *out = owner->calls[0].second;
        } else {
            ADD_FAILURE() << "a failed run without one report";
            status = -1;
        }
        lua_settop(L, 0);
        return status;
    }

    std::string eval(const std::string &code) {
        lua_settop(L(), 0);
        run(("return tostring(" + code + ")").c_str());
        std::string v = lua_tostring(L(), -1);
        lua_settop(L(), 0);
        return v;
    }

    LuaModule *registry = nullptr;
    std::string dir, file;
};

struct Failure {
    const char *mode;
    int status;
    const char *message;   // the start of the message
    int64_t memory_limit;  // the limits set for the failing requires
    int64_t time_limit_ms;
};

const Failure kFailures[] = {
    {"error", LUA_ERRRUN, "broken on purpose", 0, 0},
    {"memory", LUA_ERRMEM, "not enough memory", 0, 0},
    {"interrupt", ZEL_ERRINTERRUPT, "interrupted", 0, 0},
    {"memory limit", LUA_ERRMEM, "not enough memory", int64_t(32) << 20, 0},
    {"time limit", ZEL_ERRINTERRUPT, "run exceeded its time limit of 20 ms", 0, 20},
};

const char *const kModules[] = {"test.retry.c", "test.retry.registry", "test_retry_file"};

} // namespace

TEST_F(Require, FailedRequireIsRetriedWithTheSameError) {
    for (const Failure &f : kFailures) {
        for (const char *name : kModules) {
            SCOPED_TRACE(std::string(f.mode) + " in " + name);
            const std::string loaded = std::string("package.loaded['") + name + "']";
            run((std::string("mode = '") + f.mode + "' package.loaded['test.retry.inner'] = nil").c_str());
            lua_set_memory_limit(x, f.memory_limit);
            lua_set_time_limit(x, f.time_limit_ms);
            for (int attempt = 0; attempt < 2; ++attempt) {
                std::string message;
                EXPECT_EQ(require(name, &message), f.status) << message;
                EXPECT_EQ(message.rfind(f.message, 0) == 0 || message.find(std::string(": ") + f.message) !=
                                                                   std::string::npos,
                          true)
                    << message;
                EXPECT_EQ(message.find("loop"), std::string::npos) << message;
                EXPECT_EQ(eval(loaded), "nil");
                // What the module loaded before it failed stays loaded.
                EXPECT_EQ(eval("type(package.loaded['test.retry.inner'])"), "table");
            }
            lua_set_memory_limit(x, 0);
            lua_set_time_limit(x, 0);
            run("mode = nil");
            std::string module;
            EXPECT_EQ(require(name, &module), 0) << module;
            EXPECT_EQ(module, "table");
            EXPECT_EQ(eval(loaded + ".loaded"), "true");
            EXPECT_EQ(eval(loaded + " == require '" + name + "'"), "true");
            run((loaded + " = nil").c_str());
        }
    }
}

// A name whose entry was false before the require gets false back.
TEST_F(Require, FalseEntryIsPutBack) {
    run("mode = 'error' package.loaded['test.retry.registry'] = false");
    std::string message;
    EXPECT_EQ(require("test.retry.registry", &message), LUA_ERRRUN);
    EXPECT_EQ(eval("package.loaded['test.retry.registry']"), "false");
}

// A module's body that set its own entry (as module() does) and then failed
// leaves no entry either.
TEST_F(Require, EntrySetByTheFailedBodyIsRemoved) {
    run("mode = 'error'\n"
        "package.preload.selfset = function(name)\n"
        "  package.loaded[name] = { half = true }\n"
        "  trouble()\n"
        "end");
    std::string message;
    EXPECT_EQ(require("selfset", &message), LUA_ERRRUN);
    EXPECT_EQ(eval("package.loaded.selfset"), "nil");
}

// A module that requires itself is a loop, said as one, and is not loaded
// afterwards either.
TEST_F(Require, LoopIsReportedAndLeavesNoEntry) {
    run("package.preload.looping = function() return require 'looping' end");
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string message;
        EXPECT_EQ(require("looping", &message), LUA_ERRRUN);
        EXPECT_NE(message.find("loop loading module 'looping'"), std::string::npos) << message;
        EXPECT_EQ(eval("package.loaded.looping"), "nil");
    }
}

// A built-in listing whose body fails (re, when lpeg cannot be loaded):
// the require fails with the body's error and its traceback, nothing is
// printed, and both stay unloaded until the cause is gone.
TEST_F(Require, ListingModuleWhoseBodyFails) {
    for (const Failure &f : kFailures) {
        SCOPED_TRACE(f.mode);
        run((std::string("mode = '") + f.mode + "'\n"
                                               "local open = package.preload.lpeg\n"
                                               "package.preload.lpeg = function(...) trouble() return open(...) end")
                .c_str());
        lua_set_memory_limit(x, f.memory_limit);
        lua_set_time_limit(x, f.time_limit_ms);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string message;
            EXPECT_EQ(require("re", &message), f.status) << message;
            EXPECT_NE(message.find(f.message), std::string::npos) << message;
            if (f.status == LUA_ERRRUN) {
                EXPECT_NE(message.find("[string \"re\"]"), std::string::npos) << message;
            }
            EXPECT_EQ(eval("package.loaded.re"), "nil");
            EXPECT_EQ(eval("package.loaded.lpeg"), "nil");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        lua_set_memory_limit(x, 0);
        lua_set_time_limit(x, 0);
        run("mode = nil");
        std::string module;
        EXPECT_EQ(require("re", &module), 0) << module;
        EXPECT_EQ(eval("require('re').match('abc', '{[a-z]+}')"), "abc");
        run("package.loaded.re = nil package.loaded.lpeg = nil");
    }
}
