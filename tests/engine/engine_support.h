// Test support: an engine fixture that captures console lines, and an owner
// class that records the reports it is offered.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua.hpp"
#include "zel_lua.h"
#include "zelhost.h"
#include "zelhost_runtime.h"

struct ConsoleLine {
    HostConsoleKind kind;
    HostObject *source;
    std::string text;
};

struct TestOwner {
    HostObject header;
    int64_t lua_error_handler;
    int64_t result;   // what "lua_error" returns
    LuaObject *clears;   // an engine whose stack "lua_error" empties, or null
    std::vector<std::pair<int64_t, std::string>> calls;   // (status or -1, text)
};

// A Lua function: makes the state's next allocation fail, once, so that Lua
// raises its memory error from a real allocation failure; the state's own
// allocator is back right after.
int fail_next_allocation(lua_State *L);

HostClass *test_owner_class();
TestOwner *new_test_owner();
void free_test_owner(TestOwner *o);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    lua_State *L() const { return lua_getstate(x); }
    std::vector<std::string> error_lines() const;
    // Runs code that must succeed and leaves its results on the stack.
    void run(const char *code);

    LuaObject *x = nullptr;
    std::vector<ConsoleLine> lines;
};

// An engine whose owner takes failed runs through its "lua_error_handler"
// path, so that a test reads each run's status and message from owner->calls.
class OwnedEngineTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TestOwner *owner = nullptr;
};
