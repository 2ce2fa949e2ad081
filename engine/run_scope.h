/* The entry and exit of an engine's entry points.  A host may free an engine
 * from inside one of its own runs (a host method the script calls, the
 * owner's "lua_error"), and may run an engine from inside its own run: the
 * close of a freed engine waits until its outermost entry returns, and runs
 * nest only so deep. */
#ifndef ZEL_RUN_SCOPE_H
#define ZEL_RUN_SCOPE_H

#include <cstddef>

#include "engine_state.h"

namespace zel {

/* Runs of one engine nested on one thread, and runs of all engines nested on
 * one thread (chains such as A -> B -> A). */
constexpr int kEngineRunLimit = 16;
constexpr int kThreadRunLimit = 64;

/* Stack a nested run must find left above the stack checks' margin
 * (stack_guard.h) to start: room for the run's own frames, its parse, and
 * its report. */
constexpr size_t kRunStackReserve = 32 * 1024;

/* Holds an engine's record for the length of one entry point that may call
 * host code.  While any is open, lua_free only marks the engine; the last one
 * to close closes the state.  object() is null once the engine is freed:
 * code after anything that may have run host code reads it again, and never
 * keeps the LuaObject, whose memory the host may have taken back. */
class EngineScope {
public:
    explicit EngineScope(LuaObject *x) noexcept;
    /* The engine whose state (or coroutine) L is; none for a bare state. */
    explicit EngineScope(lua_State *L) noexcept;
    ~EngineScope();
    EngineScope(const EngineScope &) = delete;
    EngineScope &operator=(const EngineScope &) = delete;

    /* False for an engine without a state (freed, or never made). */
    explicit operator bool() const noexcept { return e_ != nullptr; }
    EngineState *engine() const noexcept { return e_; }
    lua_State *state() const noexcept { return e_->L; }
    LuaObject *object() const noexcept { return e_->object; }

protected:
    EngineState *e_;
};

/* An entry point that runs Lua code.  It is admitted within the nesting
 * limits and with stack to spare; a refused run has been reported as
 * "engine re-entered too deeply (N levels)" and runs nothing. */
class RunScope : public EngineScope {
public:
    explicit RunScope(LuaObject *x) noexcept;
    ~RunScope();

    bool admitted() const noexcept { return admitted_; }

private:
    bool admitted_ = false;
};

} // namespace zel

#endif
