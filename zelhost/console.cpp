/* Console lines, text formatting and the clock. */
#include "internal.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

namespace zh {
namespace {

// Formats console text and hands each finished line to one replaceable sink, which by default
// writes posts to stdout and errors and warnings to stderr, led by the source's class name if it
// has one. Posts and errors are formatted first, while a warning's text goes to the sink as it
// stands. The sink and its user data are shared globals that are always set together. A separate
// function reads a monotonic clock.
void default_sink(void *, HostConsoleKind kind, HostObject *source, const char *line) {
    FILE *out = kind == HOST_CONSOLE_POST ? stdout : stderr;
    Symbol *cls = host_class_name_of(source);
    if (cls) fprintf(out, "%s: ", cls->s_name);
    if (kind == HOST_CONSOLE_ERROR) fputs("error: ", out);
    if (kind == HOST_CONSOLE_WARNING) fputs("warning: ", out);
    fputs(line, out);
    fputc('\n', out);
    fflush(out);
}

// Never null, so deliver can call it without a check.
HostConsoleSink g_sink = default_sink;
void *g_sink_data = nullptr;

/* One line at a time reaches the sink, from whichever thread; a sink may
 * post lines of its own. */
std::recursive_mutex &console_mutex() {
    static auto *m = new std::recursive_mutex();
    return *m;
}

void deliver(HostConsoleKind kind, HostObject *source, const char *line) {
    std::lock_guard<std::recursive_mutex> hold(console_mutex());
    g_sink(g_sink_data, kind, source, line);
}

/* A line that cannot be formatted whole for want of memory is posted cut to
 * a fixed buffer: reporting must work also when memory has run out. */
void post_formatted(HostConsoleKind kind, HostObject *source, const char *fmt, va_list ap) {
    // The first attempt reads the copy, which leaves ap unread for the fixed-buffer attempt below.
    va_list copy;
    va_copy(copy, ap);
    try {
        std::string line = vformat(fmt, copy);
        va_end(copy);
        deliver(kind, source, line.c_str());
        return;
    } catch (const std::bad_alloc &) {
        va_end(copy);
    }
    char line[1024];
    // vsnprintf cuts the text to 1023 characters plus the terminator.
    if (!fmt || vsnprintf(line, sizeof line, fmt, ap) < 0) line[0] = '\0';
    deliver(kind, source, line);
}

} // namespace

std::string vformat(const char *fmt, va_list ap) {
    if (!fmt) return std::string();
    char small[256];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the terminator, so 255 characters still fit in the small buffer and 256 take
    // the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass read only a copy, so ap can still be used here.
    vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

} // namespace zh

using namespace zh;

HOST_API void host_post(HostObject *o, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    post_formatted(HOST_CONSOLE_POST, o, fmt, ap);
    va_end(ap);
}

HOST_API void host_post_error(HostObject *o, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    post_formatted(HOST_CONSOLE_ERROR, o, fmt, ap);
    va_end(ap);
}

HOST_API void host_post_warning(HostObject *o, const char *text) { deliver(HOST_CONSOLE_WARNING, o, text ? text : ""); }

ZELHOST_API void host_set_console_sink(HostConsoleSink sink, void *userdata) {
    std::lock_guard<std::recursive_mutex> hold(console_mutex());
    g_sink = sink ? sink : default_sink;
    g_sink_data = sink ? userdata : nullptr;
}

HOST_API double host_clock_ms(void) {
    using namespace std::chrono;
    // The clock's starting point is unspecified, so only differences between two readings mean
    // anything.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
