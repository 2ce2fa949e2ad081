// Engine overhead against bare Lua: creating and freeing an engine versus
// luaL_newstate with the standard libraries, the memory of live engines
// versus live states, a "dostring" round trip versus loading and calling the
// same text directly, and the start-up of the zel command (zel -e '') versus
// Debian's lua5.1 -e ''.
//
// Rounds are interleaved (every case once per round); each figure is the
// minimum and the median over the rounds.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lua.hpp"
#include "zel_lua.h"
#include "zelhost.h"

// Times engine operations against plain Lua ones and prints the ratios. main builds pairs of
// cases, runs each case once untimed, then collects one average per case and round, and report
// compares the two halves of a pair. The first two pairs run inside this process, the dostring
// pair on one shared state. The start-up pair launches child programs, which inherit the
// environment declared here, and is left out when the reference interpreter is not installed.
extern char **environ;

namespace {

// Averages over n calls, so the cost of calling through std::function is part of both sides of a
// comparison. 500 calls taking 10000 us give 20.
double us_per_op(int n, const std::function<void()> &op) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) op();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / n;
}

lua_State *new_bare_state() {
    lua_State *L = luaL_newstate();
    const lua_CFunction libs[] = {luaopen_base, luaopen_package, luaopen_table, luaopen_io,
                                  luaopen_os,   luaopen_string,  luaopen_math,  luaopen_debug};
    for (lua_CFunction f : libs) {
        lua_pushcfunction(L, f);
        lua_call(L, 0, 0);
    }
    return L;
}

void bare_state() { lua_close(new_bare_state()); }

// Resident pages of the process.
long resident_pages() {
    long size = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident;
}

// KB of resident memory per engine and per bare state, each kind made
// kLive times and kept alive while counted; the kind made first alternates
// from round to round, and the memory freed by a round goes back to the
// system before the next one.
constexpr int kLive = 4000;
void memory_round(int round, std::vector<double> &engine_kb, std::vector<double> &bare_kb) {
    static const double kb_per_page = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
    std::vector<LuaObject *> engines;
    std::vector<lua_State *> states;
    engines.reserve(kLive);
    states.reserve(kLive);
    malloc_trim(0);
    auto make_engines = [&] {
        long before = resident_pages();
        for (int i = 0; i < kLive; ++i) engines.push_back(lua_create());
        engine_kb.push_back(static_cast<double>(resident_pages() - before) * kb_per_page / kLive);
    };
    auto make_states = [&] {
        long before = resident_pages();
        for (int i = 0; i < kLive; ++i) states.push_back(new_bare_state());
        bare_kb.push_back(static_cast<double>(resident_pages() - before) * kb_per_page / kLive);
    };
    if (round % 2) {
        make_states();
        make_engines();
    } else {
        make_engines();
        make_states();
    }
    for (LuaObject *x : engines) host_release_object(&x->header);
    for (lua_State *L : states) lua_close(L);
}

// Runs the program to its end, its output thrown away.
void spawn_and_wait(const std::vector<std::string> &argv) {
    // The pointers borrow the strings in argv, which outlive the child's launch; the list must end
    // in a null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so a child's error messages still appear.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that fails or dies by a signal ends the whole benchmark, so a broken start is not
    // counted as a fast one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
}

std::string zel_command() {
    char self[PATH_MAX];
    // readlink writes no terminator; the byte held back leaves room for the one added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "zel";
    self[n] = '\0';
    std::string dir(self);
    // Drops the program's own file name: /b/bench/engine_bench leads to /b/bench/../bin/zel.
    dir.erase(dir.rfind('/'));
    return dir + "/../bin/zel";
}

// n is the number of operations in one round; us gains one average per round.
struct Case {
    const char *label;
    int n;
    std::function<void()> op;
    std::vector<double> us;
};

// Needs at least one entry, as median_of does, so the round count must be positive.
double min_of(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
// Takes a copy because sorting would disturb the caller's order. With 11 rounds it returns v[5];
// with 4 it averages v[1] and v[2].
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

void report(const char *what, const Case &engine, const Case &bare, const char *goal, const char *unit = "us") {
    std::printf("%-22s %-6s %9.2f / %9.2f %s   %-8s %9.2f / %9.2f %s   ratio %.2f (%.2f)%s%s\n", what, "ours",
                min_of(engine.us), median_of(engine.us), unit, bare.label, min_of(bare.us), median_of(bare.us), unit,
                median_of(engine.us) / median_of(bare.us), min_of(engine.us) / min_of(bare.us), goal ? "  goal " : "",
                goal ? goal : "");
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    const char *lua51 = "/usr/bin/lua5.1";
    bool have_lua51 = access(lua51, X_OK) == 0;
    std::string zel = zel_command();

    zel_lua_init();
    LuaObject *x = lua_create();
    lua_State *L = lua_getstate(x);
    const char *code = "local a = 1 return a + 1";

    std::vector<Case> cases = {
        {"engine", 500, [] { host_release_object(&lua_create()->header); }, {}},
        {"bare", 500, bare_state, {}},
        {"engine", 50000, [&] {
             lua_dostring(x, code);
             lua_clearstack(x);
         }, {}},
        {"direct", 50000, [&] {
             luaL_loadstring(L, code);
             lua_pcall(L, 0, LUA_MULTRET, 0);
             lua_settop(L, 0);
         }, {}},
    };
    // The two programs run alternately, one run each in turn, so that a
    // change in the machine's load falls on both alike.
    Case zel_runs{"zel", 40, [&] { spawn_and_wait({zel, "-e", ""}); }, {}};
    Case lua_runs{"lua5.1", 40, [&] { spawn_and_wait({lua51, "-e", ""}); }, {}};
    auto start_up_round = [&] {
        double zel_us = 0, lua_us = 0;
        for (int i = 0; i < zel_runs.n; ++i) {
            zel_us += us_per_op(1, zel_runs.op);
            lua_us += us_per_op(1, lua_runs.op);
        }
        zel_runs.us.push_back(zel_us / zel_runs.n);
        lua_runs.us.push_back(lua_us / lua_runs.n);
    };
    for (Case &c : cases) us_per_op(c.n / 10 + 1, c.op);   // warm up
    if (have_lua51) {
        start_up_round();
        zel_runs.us.clear();
        lua_runs.us.clear();
    }
    for (int r = 0; r < rounds; ++r) {
        for (Case &c : cases) c.us.push_back(us_per_op(c.n, c.op));
        if (have_lua51) start_up_round();
    }

    // Memory last: thousands of freed engines leave the allocator slower for
    // a while, which would fall on the timed cases.
    Case engine_memory{"engine", kLive, nullptr, {}};
    Case bare_memory{"bare", kLive, nullptr, {}};
    for (int r = 0; r < std::max(rounds / 3, 3); ++r) memory_round(r, engine_memory.us, bare_memory.us);

    std::printf("%d interleaved rounds; min / median per operation; ratio of medians (of mins)\n", rounds);
    report("create + free", cases[0], cases[1], "<= 1.10");
    report("memory, 4,000 live", engine_memory, bare_memory, "<= 1.10", "KB");
    report("dostring round trip", cases[2], cases[3], nullptr);
    if (have_lua51)
        report("start-up, -e ''", zel_runs, lua_runs, "<= 1.00");
    else
        std::printf("start-up: skipped, %s is not installed (Debian package lua5.1)\n", lua51);
    host_release_object(&x->header);
    return 0;
}
