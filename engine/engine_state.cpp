// The per-engine record and the allocator that carries it.
#include "engine_state.h"

#include "lgc.h"
#include "lstate.h"
#include "zel_checkpoint.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace zel {

namespace {

// As luaL_newstate's: an error outside any protected call is said before
// Lua ends the process.
int panic(lua_State *L) {
    const char *msg = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg ? msg : "?");
    return 0;
}

// The collector has swept every object and shrinks its tables before the
// finalizers run (lgc.c, checkSizes): it may be at the memory limit until
// they have freed the host memory of what was collected, and failing it
// there would fail every step after.
bool collector_shrinking(lua_State *L) noexcept {
    if (!L) return false;
    const global_State *g = G(L);
    return g->gcstate == GCSsweep && g->sweepgc && *g->sweepgc == nullptr;
}

// glibc keeps small freed blocks unmerged in its fast bins, as many as are
// freed, and merges them all at once when a block past its small sizes is
// asked for or the heap has to grow: after the collector had swept a large
// heap, that one merge stopped a script for 50 to 250 ms.  Asking for such
// a block (one its per-thread cache does not serve) every so many small
// frees has it merge the few it holds then.  The library changes none of
// the allocator's settings: they are the host's.
constexpr size_t kFastBlock = 120;          // the largest request glibc puts in a fast bin
constexpr unsigned kMergeEvery = 4096;      // small frees between merges
constexpr size_t kMergeAsk = 2048;          // past the small sizes and the thread cache

void merge_small_blocks(EngineState *e) noexcept {
    e->small_frees = 0;
    void *volatile block = std::malloc(kMergeAsk);   // volatile: the pair must not be optimised away
    std::free(block);
}

} // namespace

void *engine_alloc(void *ud, void *ptr, size_t osize, size_t nsize) noexcept {
    auto *e = static_cast<EngineState *>(ud);
    if (nsize == 0) {
        std::free(ptr);
        e->heap_bytes -= osize;
        if (osize <= kFastBlock && ptr && ++e->small_frees >= kMergeEvery) merge_small_blocks(e);
        return nullptr;
    }
    // Growth past the memory limit fails: Lua raises its memory error.
    // Shrinking never fails, as Lua requires; nor does the collector's
    // shrinking of the string table, whose smaller copy is made before the
    // larger one is freed.
    if (nsize > osize && e->memory_limit && e->heap_bytes + e->host_bytes + (nsize - osize) > e->memory_limit &&
        !collector_shrinking(e->L))
        return nullptr;
    void *p = std::realloc(ptr, nsize);
    if (p) e->heap_bytes += nsize - osize;   // wraps correctly when shrinking
    return p;
}

lua_State *new_engine_state(LuaObject *object) {
    auto *e = new (std::nothrow) EngineState;
    if (!e) return nullptr;
    e->object = object;
    lua_State *L = lua_newstate(engine_alloc, e);
    if (!L) {
        delete e;
        return nullptr;
    }
    e->L = L;
    zel_set_stop_word(L, &e->stop_word);
    lua_atpanic(L, panic);
    return L;
}

EngineState *engine_state(lua_State *L) noexcept {
    if (!L) return nullptr;
    const global_State *g = G(L);
    return g->frealloc == engine_alloc ? static_cast<EngineState *>(g->ud) : nullptr;
}

EngineState *engine_of(LuaObject *x) noexcept { return x ? engine_state(x->state) : nullptr; }

void close_engine_state(lua_State *L) noexcept {
    EngineState *e = engine_state(L);
    lua_close(L);
    if (e && e->symbols) engine_alloc(e, e->symbols, symbol_cache_slots * sizeof(SymbolSlot), 0);
    delete e;
}

void release_engine_state(lua_State *L) noexcept {
    EngineState *e = engine_state(L);
    if (!e) return;
    e->object = nullptr;
    if (e->entries == 0) close_engine_state(L);
}

} // namespace zel
