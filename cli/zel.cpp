// zel: runs Lua scripts inside one engine, the way the standalone lua
// interpreter does, so that a script sees exactly what an engine gives a
// host component.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interrupt.h"
#include "line_reader.h"
#include "lua.hpp"
#include "runner.h"
#include "streams.h"
#include "zel_lua.h"
#include "zelhost.h"
#include "zelhost_runtime.h"

using zelcli::Console;
using zelcli::Runner;

namespace {

const char kProgram[] = "zel";

// Posts go to standard output; errors and warnings to standard error.  An
// error line from the engine is a report: the run failed.
void console_sink(void *userdata, HostConsoleKind kind, HostObject *source, const char *line) {
    auto *console = static_cast<Console *>(userdata);
    switch (kind) {
    case HOST_CONSOLE_POST:
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
        zelcli::note_written(stdout, '\n');
        break;
    case HOST_CONSOLE_ERROR:
        zelcli::begin_report_line();
        std::fputs(line, stderr);
        std::fputc('\n', stderr);
        zelcli::note_written(stderr, '\n');
        if (source && source == console->engine) console->failed = true;
        break;
    case HOST_CONSOLE_WARNING:
        zelcli::begin_report_line();
        std::fprintf(stderr, "warning: %s\n", line);
        zelcli::note_written(stderr, '\n');
        break;
    }
}

void usage(FILE *to = stderr) {
    std::fprintf(to,
                 "usage: %s [options] [script [args]].\n"
                 "Available options are:\n"
                 "  -e stat  execute string 'stat'\n"
                 "  -l name  require library 'name'\n"
                 "  -i       enter interactive mode after executing 'script'\n"
                 "  -v       show version information\n"
                 "  --memory-limit=BYTES  limit the engine's memory (suffixes K, M, G)\n"
                 "  --time-limit=SECONDS  limit each run's time (fractions allowed)\n"
                 "  --sandbox[=DIRS]  run under the sandbox profile; files only inside DIRS (':' between)\n"
                 "  --help   show this help\n"
                 "  --       stop handling options\n"
                 "  -        execute stdin and stop handling options\n",
                 kProgram);
}

// --help also names the engine's module folders and how to change the
// paths.
void help() {
    usage(stdout);
    std::printf("Modules for this engine are found in its own folders:\n"
                "  Lua modules  %s\n"
                "  C modules    %s\n"
                "LUA_PATH and LUA_CPATH replace package.path and package.cpath (\";;\" in them\n"
                "stands for the default); zel-luarocks installs rocks into these folders.\n",
                zel_lua_module_dir(0), zel_lua_module_dir(1));
}

// The limits a host may set on an engine, to try a script under them.
struct Limits {
    int64_t memory_bytes = 0;
    int64_t time_ms = 0;
};

// A byte count: a number with an optional suffix K, M or G (1024, 1024^2,
// 1024^3); false when text is none.
bool parse_bytes(const char *text, int64_t &bytes) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !(v >= 0)) return false;
    double scale = 1;
    switch (*end) {
    case 'K': scale = 1024.0; ++end; break;
    case 'M': scale = 1024.0 * 1024; ++end; break;
    case 'G': scale = 1024.0 * 1024 * 1024; ++end; break;
    default: break;
    }
    if (*end || v * scale > 9.0e18) return false;
    bytes = static_cast<int64_t>(v * scale);
    return true;
}

// Seconds, fractions allowed, as whole milliseconds (at least 1 for a time
// above 0); false when text is none.
bool parse_seconds(const char *text, int64_t &ms) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end || !(v >= 0) || v > 9.0e12) return false;
    ms = static_cast<int64_t>(std::llround(v * 1000));
    if (v > 0 && ms == 0) ms = 1;
    return true;
}

// Reads --memory-limit=BYTES or --time-limit=SECONDS; false for any other
// argument.  A bad value is said and ends the command (bad is set).
bool limit_option(const std::string &a, Limits &limits, bool &bad) {
    const std::string memory = "--memory-limit=", time = "--time-limit=";
    bool ok;
    if (a.rfind(memory, 0) == 0)
        ok = parse_bytes(a.c_str() + memory.size(), limits.memory_bytes);
    else if (a.rfind(time, 0) == 0)
        ok = parse_seconds(a.c_str() + time.size(), limits.time_ms);
    else
        return false;
    if (!ok) {
        std::fprintf(stderr, "%s: bad value in '%s'\n", kProgram, a.c_str());
        bad = true;
    }
    return true;
}

// The folders of --sandbox=DIRS, separated by ':'.
std::vector<std::string> split_folders(const std::string &list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void set_arg_table(lua_State *L, char **argv, int argc, int script) {
    lua_newtable(L);
    for (int i = 0; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
}

// On standard error, as the standalone interpreter prints it, so that piped
// output stays the script's own.
void print_version() {
    std::fflush(stdout);
    std::fprintf(stderr, "ZelLuaImpl %s  %s  %s\n", zel_lua_version(), LUA_RELEASE, LUA_COPYRIGHT);
}

} // namespace

int main(int argc, char **argv) try {
    // Options are read first, as the standalone interpreter does.
    bool interactive = false, version = false, has_e = false;
    int script = 0;   // index of the script argument, 0 when none
    Limits limits;
    bool sandbox = false;
    std::vector<std::string> sandbox_folders;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool bad = false;
        if (limit_option(a, limits, bad)) {
            if (bad) return 1;
            continue;
        }
        if (a == "--help") {
            help();
            return 0;
        }
        if (a.empty() || a[0] != '-') { script = i; break; }
        if (a == "-") { script = i; break; }
        if (a == "--") { if (i + 1 < argc) script = i + 1; break; }
        if (a == "-i") { interactive = version = true; continue; }
        if (a == "-v") { version = true; continue; }
        if (a == "--sandbox" || a.rfind("--sandbox=", 0) == 0) {
            sandbox = true;
            sandbox_folders = split_folders(a.size() > 10 ? a.substr(10) : "");
            continue;
        }
        if (a.rfind("-e", 0) == 0 || a.rfind("-l", 0) == 0) {
            // Only -e counts as something to run: after -l alone, standard
            // input is still read.
            if (a[1] == 'e') has_e = true;
            if (a.size() == 2) {
                if (i + 1 >= argc) { usage(); return 1; }
                ++i;
            }
            continue;
        }
        usage();
        return 1;
    }

    zelcli::track_standard_streams();
    zelcli::init_interrupts();
    Console console;
    host_set_console_sink(console_sink, &console);
    zel_lua_init();
    HostObject *obj = host_create_object(host_intern_symbol("nobox"), host_intern_symbol("lua"), 0, nullptr);
    if (!obj) {
        std::fprintf(stderr, "%s: cannot create an engine\n", kProgram);
        return 1;
    }
    auto *x = reinterpret_cast<LuaObject *>(obj);
    lua_set_memory_limit(x, limits.memory_bytes);
    lua_set_time_limit(x, limits.time_ms);
    console.engine = obj;
    if (sandbox) {
        std::vector<const char *> folders;
        for (const std::string &f : sandbox_folders) folders.push_back(f.c_str());
        folders.push_back(nullptr);
        if (lua_set_sandbox(x, folders.data()) != 0) {
            host_release_object(obj);
            return 1;
        }
    }
    Runner run(x, console);

    int status = 0;
    // LUA_INIT runs first: "@file" runs the file, any other text runs as it
    // stands.
    if (const char *init = std::getenv("LUA_INIT")) {
        bool ok = init[0] == '@' ? run.file(init + 1, {}, false) : run.chunk("=LUA_INIT", init);
        if (!ok) status = 1;
    }
    if (status == 0 && version) print_version();
    int last = script ? script : argc;
    for (int i = 1; i < last && status == 0; ++i) {
        std::string a = argv[i];
        if (a.rfind("-e", 0) == 0 || a.rfind("-l", 0) == 0) {
            const char *value = a.size() > 2 ? argv[i] + 2 : argv[++i];
            bool ok = a[1] == 'e' ? run.chunk("=(command line)", value) : run.require(value);
            if (!ok) status = 1;
        }
    }
    if (status == 0 && script) {
        // As in the standalone interpreter, arg exists only for a script and
        // is set after the -e and -l steps.
        set_arg_table(lua_getstate(x), argv, argc, script);
        std::vector<std::string> args(argv + script + 1, argv + argc);
        if (!run.file(argv[script], args)) status = 1;
    }
    if (status == 0) {
        if (interactive) {
            // -i prompts even when standard input is not a terminal.
            run.repl(*zelcli::open_line_reader());
        } else if (!script && !has_e && !version) {
            if (isatty(STDIN_FILENO)) {
                print_version();
                run.repl(*zelcli::open_line_reader());
            } else if (!run.file("-", {})) {
                status = 1;
            }
        }
    }
    std::fflush(stdout);
    host_release_object(obj);
    host_set_console_sink(nullptr, nullptr);
    return status;
} catch (const std::bad_alloc &) {
    // The command's own strings (the script text, its arguments).
    std::fflush(stdout);
    std::fprintf(stderr, "%s: not enough memory\n", kProgram);
    return 1;
}
