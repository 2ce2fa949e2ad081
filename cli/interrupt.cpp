#include "interrupt.h"

#include <cstring>

#include "lua.hpp"
#include "streams.h"

namespace zelcli {

namespace {

bool enabled = false;
lua_State *volatile running_state = nullptr;
volatile std::sig_atomic_t prompt_interrupted = 0;

void stop_hook(lua_State *L, lua_Debug *);

void install(void (*handler)(int), struct sigaction *before = nullptr) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read blocked in the script or at the prompt returns,
    // so that the interrupt is seen at once.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, before);
}

void on_interrupt_while_running(int) {
    // Until the hook runs, a second interrupt ends the process, even in an
    // interactive session: the code may never get back to Lua (a loop in a
    // coroutine, whose hook this is not, or a blocking call).
    install(SIG_DFL);
    if (lua_State *L = running_state) lua_sethook(L, stop_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

void on_interrupt_at_prompt(int) { prompt_interrupted = 1; }

void stop_hook(lua_State *L, lua_Debug *) {
    lua_sethook(L, nullptr, 0, 0);
    // The chunk may catch the error and go on; the next interrupt stops it
    // again.
    if (enabled && running_state == L) install(on_interrupt_while_running);
    note_echoed_interrupt();
    luaL_error(L, "interrupted!");
}

} // namespace

void init_interrupts() {
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    enabled = true;
}

RunningChunk::RunningChunk(lua_State *L) : L_(L) {
    if (!enabled) return;
    running_state = L;
    install(on_interrupt_while_running, &before_);
}

RunningChunk::~RunningChunk() {
    if (!enabled) return;
    sigaction(SIGINT, &before_, nullptr);
    running_state = nullptr;
    // An interrupt that came as the chunk ended must not stop the next one.
    if (lua_gethook(L_) == stop_hook) lua_sethook(L_, nullptr, 0, 0);
}

InterruptsAtPrompt::InterruptsAtPrompt() {
    prompt_interrupted = 0;
    if (enabled) install(on_interrupt_at_prompt, &before_);
}

InterruptsAtPrompt::~InterruptsAtPrompt() {
    if (enabled) sigaction(SIGINT, &before_, nullptr);
}

void InterruptsAtPrompt::clear() { prompt_interrupted = 0; }

bool InterruptsAtPrompt::take() {
    bool hit = prompt_interrupted != 0;
    prompt_interrupted = 0;
    return hit;
}

} // namespace zelcli
