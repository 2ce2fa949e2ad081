// The memory limit: the host memory the bridge makes for scripts, counted
// beside the Lua heap (whose growth the engine's allocator refuses past the
// limit), and the exported entries that set it.
#include "memory_limit.h"

#include "cxx_errors.h"
#include "engine_state.h"

namespace zel {

namespace {

EngineState *limited(lua_State *L) noexcept {
    EngineState *e = engine_state(L);
    return e && e->memory_limit ? e : nullptr;
}

bool over(const EngineState *e, size_t n) noexcept {
    return e->heap_bytes + e->host_bytes + n > e->memory_limit;
}

} // namespace

bool counting_host_memory(lua_State *L) noexcept { return limited(L) != nullptr; }

void reserve_host_memory(lua_State *L, size_t n) {
    EngineState *e = limited(L);
    if (!e || !over(e, n)) return;
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (over(e, n)) raise_memory_error(L);
}

void count_host_object(lua_State *L, const HostObject *o, size_t n) noexcept {
    EngineState *e = limited(L);
    if (!e || !o) return;
    try {
        auto [it, fresh] = e->host_blocks.try_emplace(o, 0);
        e->host_bytes += n - it->second;
        it->second = n;
        (void)fresh;
    } catch (...) {
        // Not counted: the object stays usable, the limit only misses it.
    }
}

void grow_host_object(lua_State *L, const HostObject *o, size_t n) noexcept {
    EngineState *e = limited(L);
    if (!e) return;
    auto it = e->host_blocks.find(o);
    if (it == e->host_blocks.end()) return;
    it->second += n;
    e->host_bytes += n;
}

void release_host_object(lua_State *L, const HostObject *o) noexcept {
    EngineState *e = engine_state(L);
    if (!e || e->host_blocks.empty()) return;
    auto it = e->host_blocks.find(o);
    if (it == e->host_blocks.end()) return;
    e->host_bytes -= it->second;
    e->host_blocks.erase(it);
}

} // namespace zel

void lua_set_memory_limit(LuaObject *x, int64_t bytes) {
    if (zel::EngineState *e = zel::engine_of(x))
        e->memory_limit = bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

int64_t lua_get_memory_limit(LuaObject *x) {
    zel::EngineState *e = zel::engine_of(x);
    return e ? static_cast<int64_t>(e->memory_limit) : 0;
}
