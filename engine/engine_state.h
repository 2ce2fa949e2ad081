/* What an engine keeps beside its public LuaObject record: the host owns
 * that record's memory (and may free it while a run of the engine is still
 * on the C stack), so the engine's own bookkeeping lives here, allocated by
 * the library.  It is the user data of the state's allocator, so that any
 * coroutine of the engine reaches it in constant time. */
#ifndef ZEL_ENGINE_STATE_H
#define ZEL_ENGINE_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <string>
#include <vector>

#include "lua.hpp"
#include "zel_lua.h"

namespace zel {

// A host Symbol found for a Lua string, kept by the bridge so that a name
// used again is not interned again (bridge/zel_symbol_cache.cpp).  text is
// the string's address, compared only: the string may be gone since; len
// is the length of the Symbol's text.
struct SymbolSlot {
    const void *text;
    Symbol *symbol;
    size_t len;
};
constexpr size_t symbol_cache_slots = 128;

struct EngineState {
    LuaObject *object = nullptr;   // null once the host has freed the engine
    lua_State *L = nullptr;
    size_t heap_bytes = 0;          // bytes the Lua allocator has handed out
    unsigned small_frees = 0;       // small blocks freed since the allocator last merged them
    int entries = 0;                // entry points of this engine on the C stack
    int runs = 0;                   // of those, the runs (the nesting depth)
    int reporting = 0;              // owner "lua_error" calls in progress

    // Stopping a run.  stop_word is the only field another thread (or a
    // signal handler) writes: lua_interrupt sets ZEL_STOP_REQUESTED in it.
    // Everything else is the engine thread's.
    std::atomic<int> stop_word{0};
    int stopping = 0;               // why the run is being stopped (StopReason), 0 while it runs
    int64_t time_limit_ms = 0;      // per run, 0 for none
    int64_t deadline_ns = 0;        // of the outermost run, on the monotonic clock

    // The memory limit counts the Lua heap and the host blocks the bridge
    // made for the engine's scripts (host_bytes, per object in host_blocks).
    size_t memory_limit = 0;        // bytes, 0 for none
    size_t host_bytes = 0;
    std::unordered_map<const HostObject *, size_t> host_blocks;

    // The sandbox profile (lua_set_sandbox): on for good once set; the real
    // paths of the folders its file functions may reach.
    bool sandboxed = false;
    bool sandbox_applied = false;   // the state's functions are replaced
    std::vector<std::string> sandbox_folders;

    // The entries of package.preload not made yet (lazy_table.cpp): the
    // table while some are pending, and which of the built-in modules.
    const void *lazy_preload = nullptr;
    std::vector<bool> preload_pending;
    int preload_left = 0;
    bool preload_made = false;      // the engine's first package.preload is made

    // The bridge's per-engine lookups: the Symbols of recent names
    // (symbol_cache_slots slots from the engine's allocator, counted under
    // its memory limit, made on first use), and the state's string
    // "zelclass", which marks a class metatable, made once and never
    // collected.
    SymbolSlot *symbols = nullptr;
    const void *zelclass = nullptr;
};

// Why a run is being stopped.
enum StopReason { kStopNone = 0, kStopInterrupt = 1, kStopTimeLimit = 2 };

/* The allocator of every engine's Lua state; ud is its EngineState. */
void *engine_alloc(void *ud, void *ptr, size_t osize, size_t nsize) noexcept;

/* Makes a Lua state whose allocator data is a new EngineState; null when
 * memory runs out. */
lua_State *new_engine_state(LuaObject *object);

/* Closes the state and frees its EngineState. */
void close_engine_state(lua_State *L) noexcept;

/* The host has freed the engine: its record is forgotten at once, and the
 * state is closed now, or, when an entry point of the engine is still on
 * the C stack, as the outermost one returns (EngineScope). */
void release_engine_state(lua_State *L) noexcept;

/* The EngineState of a state made by new_engine_state (or of one of its
 * coroutines); null for any other Lua state, such as a host's bare one. */
EngineState *engine_state(lua_State *L) noexcept;

/* The EngineState of an engine; null for none, or one without a state. */
EngineState *engine_of(LuaObject *x) noexcept;

} // namespace zel

#endif
