// Ctrl-C: while a chunk runs it stops the chunk with the error
// "interrupted!" (a hook set from the signal handler raises it at the next
// instruction); at a line editor's prompt it abandons the line; at any other
// time it has its usual effect.
#pragma once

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
};

// While one lives, an interrupt only sets a flag (and makes a blocked read
// return), for a line editor to abandon its line.
class AtPrompt {
public:
    AtPrompt();
    ~AtPrompt();
    AtPrompt(const AtPrompt &) = delete;
    AtPrompt &operator=(const AtPrompt &) = delete;

    // True once, after an interrupt arrived while this prompt was shown.
    bool interrupted();
};

} // namespace zelcli
