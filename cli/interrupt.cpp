#include "interrupt.h"

#include <cstring>

#include "streams.h"

namespace zelcli {

namespace {

bool enabled = false;
LuaObject *volatile running_engine = nullptr;
volatile std::sig_atomic_t prompt_interrupted = 0;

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
    // A second interrupt ends the process, even in an interactive session:
    // the code may be blocked where no check runs (a read, a child process).
    install(SIG_DFL);
    note_echoed_interrupt();
    if (LuaObject *x = running_engine) lua_interrupt(x);
}

void on_interrupt_at_prompt(int) { prompt_interrupted = 1; }

} // namespace

void init_interrupts() {
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    enabled = true;
}

RunningChunk::RunningChunk(LuaObject *x) {
    if (!enabled) return;
    running_engine = x;
    install(on_interrupt_while_running, &before_);
}

RunningChunk::~RunningChunk() {
    if (!enabled) return;
    sigaction(SIGINT, &before_, nullptr);
    running_engine = nullptr;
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
