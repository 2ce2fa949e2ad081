// Ctrl-C: while a chunk runs it stops the chunk with the error
// "interrupted!" (a hook set from the signal handler raises it at the next
// instruction); in a line editor's session it abandons the line being
// edited; at any other time it has its usual effect.
#pragma once

#include <csignal>

struct lua_State;

namespace zelcli {

// Called once at start-up: an interrupt that the command was started with
// ignored (a background job) stays ignored.
void init_interrupts();

// While one lives, an interrupt stops the Lua code running in L.  A second
// interrupt before the hook has run ends the process as usual, for code that
// never gets back to Lua.
class RunningChunk {
public:
    explicit RunningChunk(lua_State *L);
    ~RunningChunk();
    RunningChunk(const RunningChunk &) = delete;
    RunningChunk &operator=(const RunningChunk &) = delete;

private:
    lua_State *L_;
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
