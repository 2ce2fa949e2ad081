// Turning C++ exceptions into Lua errors.
#include "cxx_errors.h"

#include <new>

namespace {

// An allocator that fails the next allocation and puts the state's own
// allocator back: Lua then raises its memory error itself, with its status
// and its preallocated message, which no public function can do directly.
struct FailOnce {
    lua_State *L;
    lua_Alloc alloc;
    void *ud;
};

void *fail_once(void *ud, void *block, size_t osize, size_t nsize) {
    auto *s = static_cast<FailOnce *>(ud);
    if (nsize == 0) return s->alloc(s->ud, block, osize, nsize);
    lua_setallocf(s->L, s->alloc, s->ud);
    return nullptr;
}

} // namespace

namespace zel {

void raise_memory_error(lua_State *L) {
    FailOnce s{L, nullptr, nullptr};
    s.alloc = lua_getallocf(L, &s.ud);
    lua_setallocf(L, fail_once, &s);
    lua_newuserdata(L, 1);
    // Not reached: the allocation above raised.  Should it ever not, the
    // state keeps its allocator and the error is raised as a plain one.
    lua_setallocf(L, s.alloc, s.ud);
    lua_pushliteral(L, "not enough memory");
    lua_error(L);
    __builtin_unreachable();
}

void raise_exception(lua_State *L, const std::exception &e) {
    if (dynamic_cast<const std::bad_alloc *>(&e)) raise_memory_error(L);
    luaL_error(L, "%s", e.what());
    __builtin_unreachable();
}

} // namespace zel
