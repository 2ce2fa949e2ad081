#include "streams.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "zel_lua.h"

namespace zelcli {

namespace {

// Whether the last byte written to a stream ended a line.  Engines on other
// threads may write while the command reads it.
struct LineState {
    std::atomic<bool> at_start{true};
};

LineState output_line, error_line;
LineState *output_state = &output_line;
LineState *error_state = &error_line;
bool tracking = false;

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

LineState *state_of(FILE *f) {
    if (f == stdout) return output_state;
    if (f == stderr) return error_state;
    return nullptr;
}

// The engines' print and io library tell what they wrote; other streams
// are none of the command's business.
void engine_wrote(FILE *f, int last_byte) {
    if (LineState *s = state_of(f)) s->at_start.store(last_byte == '\n', std::memory_order_relaxed);
}

} // namespace

void track_standard_streams() {
    if (tracking) return;
    // Both descriptors on one file (a terminal, or 2>&1) share one line.
    if (same_file(STDOUT_FILENO, STDERR_FILENO)) error_state = &output_line;
    zel_lua_watch_output(engine_wrote);
    tracking = true;
}

FILE *terminal_output() { return stdout; }
FILE *terminal_errors() { return stderr; }

void note_written(FILE *f, int last_byte) { engine_wrote(f, last_byte); }

void begin_report_line() {
    std::fflush(stdout);
    if (!error_state->at_start.load(std::memory_order_relaxed)) {
        std::fputc('\n', stderr);
        error_state->at_start.store(true, std::memory_order_relaxed);
    }
}

bool output_at_line_start() {
    std::fflush(stdout);
    return output_state->at_start.load(std::memory_order_relaxed);
}

void note_line_start() { output_state->at_start.store(true, std::memory_order_relaxed); }

void note_echoed_interrupt() {
    // The terminal that echoes is the one the streams share with the
    // keyboard; any of the three descriptors shows its settings.
    struct termios t;
    int fd = STDIN_FILENO;
    while (fd <= STDERR_FILENO && tcgetattr(fd, &t) != 0) ++fd;
    if (fd > STDERR_FILENO || !(t.c_lflag & ECHO) || !(t.c_lflag & ECHOCTL)) return;
    if (isatty(STDOUT_FILENO)) output_state->at_start.store(false, std::memory_order_relaxed);
    if (isatty(STDERR_FILENO)) error_state->at_start.store(false, std::memory_order_relaxed);
}

} // namespace zelcli
