// Entry and exit of an engine's entry points: the deferred close of an
// engine freed inside its own run, and the bounds on nested runs.
#include "run_scope.h"

#include <cstdio>

#include "engine_internal.h"
#include "run_control.h"
#include "stack_guard.h"
#include "lstate.h"

namespace zel {

namespace {

// Runs of every engine open on this thread.  Engines may run on several
// threads, each one on one thread at a time, so the count is the thread's.
thread_local int t_runs = 0;

// Lua counts nested C calls and the parser's syntax levels in one counter
// per state, limited to LUAI_MAXCCALLS, and a nested run adds to the count
// of the runs below it: a nested run starts only with this many left, so
// that its chunk parses and runs instead of failing with "chunk has too
// many syntax levels" or "C stack overflow".
constexpr int kRunCallsReserve = LUAI_MAXCCALLS / 4;

// The number of levels already open when a run of e may not start, else 0.
int refused_levels(const EngineState *e) noexcept {
    if (e->runs >= kEngineRunLimit) return e->runs;
    if (t_runs >= kThreadRunLimit) return t_runs;
    if (t_runs > 0 && zel_stack_room() < kRunStackReserve) return t_runs;
    if (e->runs > 0 && LUAI_MAXCCALLS - e->L->nCcalls < kRunCallsReserve) return e->runs;
    return 0;
}

void refuse(EngineState *e, int levels) noexcept {
    char text[64];
    std::snprintf(text, sizeof text, "engine re-entered too deeply (%d levels)", levels);
    try {
        deliver_report(e, text);
    } catch (...) {
        // Nothing more can be said: the console itself cannot allocate.
    }
}

} // namespace

EngineScope::EngineScope(LuaObject *x) noexcept : e_(engine_of(x)) {
    if (e_) ++e_->entries;
}

EngineScope::EngineScope(lua_State *L) noexcept : e_(engine_state(L)) {
    if (e_) ++e_->entries;
}

EngineScope::~EngineScope() {
    if (e_ && --e_->entries == 0 && !e_->object) close_engine_state(e_->L);
}

RunScope::RunScope(LuaObject *x) noexcept : EngineScope(x) {
    if (!e_) return;
    if (int levels = refused_levels(e_)) {
        refuse(e_, levels);
        return;
    }
    if (++e_->runs == 1) run_started(e_);
    ++t_runs;
    admitted_ = true;
}

RunScope::~RunScope() {
    if (!admitted_) return;
    if (--e_->runs == 0) run_ended(e_);
    --t_runs;
}

} // namespace zel
