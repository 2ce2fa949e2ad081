// The watcher a host may install to learn which bytes print and the io
// library wrote to a stream (patches/lua5.1: print, io.write, file:write).
// One for the process, read by engines on any thread.
#include <atomic>

#include "zel_lua.h"

namespace {

std::atomic<ZelOutputWatch> g_watch{nullptr};

} // namespace

void zel_lua_watch_output(ZelOutputWatch watch) { g_watch.store(watch, std::memory_order_release); }

void zel_output_written(FILE *f, const char *s, size_t l) {
    if (l == 0) return;
    if (ZelOutputWatch watch = g_watch.load(std::memory_order_acquire)) watch(f, static_cast<unsigned char>(s[l - 1]));
}
