// Ctrl-C: while a chunk runs it stops the run through the engine's
// interrupt entry (reported as "interrupted" with its traceback); in a line
// editor's session it abandons the line being edited; at any other time it
// has its usual effect.
#pragma once

#include <csignal>

#include "zel_lua.h"

namespace zelcli {

// Called once at start-up: an interrupt that the command was started with
// ignored (a background job) stays ignored.
void init_interrupts();

// While one lives, an interrupt stops the run of the engine x.  A second
// interrupt ends the process as usual, for code blocked where the engine
// cannot stop it.
class RunningChunk {
public:
    explicit RunningChunk(LuaObject *x);
    ~RunningChunk();
    RunningChunk(const RunningChunk &) = delete;
    RunningChunk &operator=(const RunningChunk &) = delete;

private:
    struct sigaction before_{};
};

// While one lives, an interrupt outside a running chunk only sets a flag
// (and makes a blocked read return), for a line editor to drop its line.
class InterruptsAtPrompt {
public:
    InterruptsAtPrompt();
    ~InterruptsAtPrompt();
    InterruptsAtPrompt(const InterruptsAtPrompt &) = delete;
    InterruptsAtPrompt &operator=(const InterruptsAtPrompt &) = delete;

    // Forgets an interrupt that came before a new line is read.
    void clear();
    // True once after an interrupt arrived.
    bool take();

private:
    struct sigaction before_{};
};

} // namespace zelcli
