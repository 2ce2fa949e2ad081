// Collector pauses on a large heap in an engine, with the collector in its
// default incremental settings.  A script builds a heap of many strings (or,
// as the reference, as many small tables) step by step, then keeps making
// short-lived garbage while the heap stays.  The script does the same small
// slice of work over and over and calls tick() after each; every slice's
// wall time is recorded here, outside the Lua heap.  A slice in which the
// collector (or a rehash, or the allocator) stops the script is longer by
// that pause: the longest slice is the longest pause.  The collection time
// is the sum of each slice's time above the median slice (most slices do
// no collector step at all), and the total is the whole run.
//
// The heap of strings runs twice: with the C library's allocator as it
// starts, as in the zel command and any host that leaves it alone, and
// with glibc's fast bins off, a setting a host could choose for its
// process (glibc's bins of small freed blocks grow while the collector
// sweeps, and it merges them all at once later, unless the engine has it
// merge them every so often).
//
// Usage: bench_gc_pause [rounds [strings]]   (defaults: 3 rounds, 1150000)
// Rounds interleave the cases, each in a fresh engine; figures are the
// minimum and the median over the rounds.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lua.hpp"
#include "zel_lua.h"
#include "zelhost.h"

namespace {

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The slices of the running case, in ns, and the phase each began in.
struct Recorder {
    std::vector<uint32_t> slices;
    std::vector<size_t> phase_start;   // index of the first slice of each phase
    int64_t last = 0;
};
Recorder rec;

int tick(lua_State *) {
    int64_t t = now_ns();
    int64_t d = t - rec.last;
    rec.slices.push_back(d > UINT32_MAX ? UINT32_MAX : uint32_t(d));
    rec.last = t;
    return 0;
}

int phase(lua_State *) {
    rec.phase_start.push_back(rec.slices.size());
    rec.last = now_ns();
    return 0;
}

// Builds a heap of n items, strings of 99 to 154 bytes or tables of about
// the same size, kept in tables of 1000, then makes garbage items of the
// same kind, three times as many, while the heap stays.  One item per slice.
const char *kScript = R"(
local tick, phase, kind, n = ...
local item
if kind == "strings" then
  -- the number repeated: Lua hashes every few bytes of a long string
  item = function(i) return string.format("%010d|", i):rep(9 + i % 6) end
else
  item = function(i) return {i, i, i, i, i, i} end
end
local per = 1000
local heap = {}
-- the heap starts at a fresh cycle, so that the cycles fall on the same
-- items in every run and build
collectgarbage()
phase()
local made = 0
for b = 1, math.ceil(n / per) do
  local t = {}
  heap[b] = t
  for i = 1, math.min(per, n - made) do
    made = made + 1
    t[i] = item(made)
    tick()
  end
end
phase()
local keep
for i = 1, 3 * n do
  keep = item(n + i)
  tick()
end
phase()
-- the heap is still whole: the collector kept what it had to
local count = 0
for b = 1, #heap do count = count + #heap[b] end
assert(count == n, "heap lost items")
if kind == "strings" then
  assert(heap[1][1] == ("0000000001|"):rep(10) and heap[#heap][#heap[#heap]] == item(n))
end
collectgarbage()
return collectgarbage("count")
)";

struct Figures {
    double build_pause_ms, churn_pause_ms, collect_ms, total_ms, heap_mb;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

double min_of(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Longest slice, and the sum of the slices' time above their median.
void slice_figures(size_t from, size_t to, double *longest_ms, double *excess_ms) {
    std::vector<uint32_t> part(rec.slices.begin() + long(from), rec.slices.begin() + long(to));
    if (part.empty()) {
        *longest_ms = *excess_ms = 0;
        return;
    }
    std::vector<uint32_t> sorted = part;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    uint32_t median = sorted[sorted.size() / 2];
    double excess = 0;
    uint32_t longest = 0;
    for (uint32_t d : part) {
        if (d > median) excess += d - median;
        longest = std::max(longest, d);
    }
    *longest_ms = longest / 1e6;
    *excess_ms = excess / 1e6;
}

struct Case {
    const char *label;
    const char *kind;
    bool fast_bins;
    std::vector<Figures> runs;
};

Figures run_case(const Case &c, long n) {
    // glibc's default bound of fast-bin blocks, or none
    mallopt(M_MXFAST, c.fast_bins ? int(64 * sizeof(size_t) / 4) : 0);
    const char *kind = c.kind;
    LuaObject *x = lua_create();
    lua_State *L = lua_getstate(x);
    rec.slices.clear();
    rec.phase_start.clear();
    if (luaL_loadstring(L, kScript)) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    lua_pushcfunction(L, tick);
    lua_pushcfunction(L, phase);
    lua_pushstring(L, kind);
    lua_pushnumber(L, double(n));
    int64_t start = now_ns();
    if (lua_pcall(L, 4, 1, 0)) {
        std::fprintf(stderr, "%s: %s\n", kind, lua_tostring(L, -1));
        std::exit(1);
    }
    int64_t end = now_ns();
    Figures f{};
    f.heap_mb = lua_tonumber(L, -1) / 1024;
    double build_excess, churn_excess;
    slice_figures(rec.phase_start.at(0), rec.phase_start.at(1), &f.build_pause_ms, &build_excess);
    slice_figures(rec.phase_start.at(1), rec.phase_start.at(2), &f.churn_pause_ms, &churn_excess);
    f.collect_ms = build_excess + churn_excess;
    f.total_ms = (end - start) / 1e6;
    host_release_object(&x->header);
    return f;
}

std::vector<double> column(const std::vector<Figures> &runs, double Figures::*field) {
    std::vector<double> v;
    for (const Figures &f : runs) v.push_back(f.*field);
    return v;
}

void print_row(const char *label, const Case &c, double Figures::*field, const char *goal) {
    std::vector<double> v = column(c.runs, field);
    std::printf("    %-34s %9.1f / %9.1f%s%s\n", label, min_of(v), median_of(v), goal ? "   goal " : "", goal ? goal : "");
}

// The ratio of a figure of c to that of ref, of the medians (of the mins).
void print_ratio(const char *label, const Case &c, const Case &ref, double Figures::*field) {
    std::vector<double> a = column(c.runs, field), b = column(ref.runs, field);
    std::printf("    %-34s %9.2f (%.2f)\n", label, median_of(a) / median_of(b), min_of(a) / min_of(b));
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    long n = argc > 2 ? std::atol(argv[2]) : 1150000;
    zel_lua_init();
    rec.slices.reserve(size_t(4 * n + 16));
    std::vector<Case> cases = {
        {"strings, the allocator as it starts", "strings", true, {}},
        {"strings, glibc's fast bins off", "strings", false, {}},
        {"tables, the allocator as it starts", "tables", true, {}},
    };
    for (int r = 0; r < rounds; ++r)
        for (Case &c : cases) c.runs.push_back(run_case(c, n));

    std::printf("%d interleaved rounds, a fresh engine each; %ld items kept, %ld garbage items made after; "
                "ms, min / median\n", rounds, n, 3 * n);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        bool goals = k == 0;
        std::printf("  heap of %s (%.0f MB live)\n", c.label, c.runs[0].heap_mb);
        print_row("longest pause, building the heap", c, &Figures::build_pause_ms, goals ? "<= 20" : nullptr);
        print_row("longest pause, garbage after", c, &Figures::churn_pause_ms, goals ? "<= 20" : nullptr);
        print_row("collection time", c, &Figures::collect_ms, nullptr);
        print_row("total time", c, &Figures::total_ms, nullptr);
    }
    std::printf("  fast bins off against the allocator as it starts, ratio of medians (of mins)\n");
    print_ratio("collection time", cases[1], cases[0], &Figures::collect_ms);
    print_ratio("total time", cases[1], cases[0], &Figures::total_ms);
    return 0;
}
