// zel: runs Lua scripts inside one engine, the way the standalone lua
// interpreter does, so that a script sees exactly what an engine gives a
// host component.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "lua.hpp"
#include "zel_lua.h"
#include "zelhost.h"
#include "zelhost_runtime.h"

namespace {

const char kProgram[] = "zel";

struct Console {
    HostObject *engine = nullptr;
    bool failed = false;
};

// Posts go to standard output; errors and warnings to standard error.  An
// error line from the engine is a report: the run failed.
void console_sink(void *userdata, HostConsoleKind kind, HostObject *source, const char *line) {
    auto *console = static_cast<Console *>(userdata);
    switch (kind) {
    case HOST_CONSOLE_POST:
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
        break;
    case HOST_CONSOLE_ERROR:
        std::fflush(stdout);
        std::fputs(line, stderr);
        std::fputc('\n', stderr);
        if (source && source == console->engine) console->failed = true;
        break;
    case HOST_CONSOLE_WARNING:
        std::fflush(stdout);
        std::fprintf(stderr, "warning: %s\n", line);
        break;
    }
}

void usage() {
    std::fprintf(stderr,
                 "usage: %s [options] [script [args]].\n"
                 "Available options are:\n"
                 "  -e stat  execute string 'stat'\n"
                 "  -l name  require library 'name'\n"
                 "  -i       enter interactive mode after executing 'script'\n"
                 "  -v       show version information\n"
                 "  --       stop handling options\n"
                 "  -        execute stdin and stop handling options\n",
                 kProgram);
}

class Runner {
public:
    Runner(LuaObject *engine, Console &console) : x_(engine), L_(lua_getstate(engine)), console_(console) {}

    // Runs one step; false when it was reported as a failure.
    bool chunk(const char *name, const std::string &text) {
        console_.failed = false;
        lua_clearstack(x_);
        lua_dochunk(x_, name, text.c_str());
        lua_clearstack(x_);
        return !console_.failed;
    }

    bool require(const char *module) {
        console_.failed = false;
        Atom a;
        a.a_type = A_SYM;
        a.a_w.w_sym = host_intern_symbol(module);
        lua_clearstack(x_);
        int64_t r = lua_docall(x_, host_intern_symbol("require"), 1, &a);
        lua_clearstack(x_);
        return r == 0 && !console_.failed;
    }

    // Loads text as the chunk name, passes args as its arguments and runs it
    // with the traceback handler, as an engine runs a named chunk.  The text
    // is loaded with its length, so that a precompiled chunk or a stray zero
    // byte is read as it stands.
    bool script(const std::string &chunkname, const std::string &text, const std::vector<std::string> &args) {
        console_.failed = false;
        lua_clearstack(x_);
        // Room for the handler, the chunk and every argument.
        if (args.size() > LUAI_MAXCSTACK || !lua_checkstack(L_, static_cast<int>(args.size()) + 2)) {
            lua_post_error(x_, "stack overflow (too many arguments to script)");
            return false;
        }
        lua_getfield(L_, LUA_REGISTRYINDEX, "DEBUG_STACKTRACE");
        int handler = lua_gettop(L_);
        bool ok = load(chunkname, text);
        if (ok) {
            for (const std::string &a : args) lua_pushlstring(L_, a.data(), a.size());
            ok = lua_do_pcall(x_, static_cast<int64_t>(args.size()), 0, handler) == 0;
        }
        lua_clearstack(x_);
        return ok && !console_.failed;
    }

    bool file(const std::string &path, const std::vector<std::string> &args) {
        const bool from_stdin = path == "-";
        const std::string shown = from_stdin ? "stdin" : path;
        FILE *f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
        if (!f) {
            lua_post_error(x_, "cannot open %s: %s", shown.c_str(), std::strerror(errno));
            return false;
        }
        std::string text;
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        int read_error = std::ferror(f) ? (errno ? errno : EIO) : 0;
        if (!from_stdin) std::fclose(f);
        if (read_error) {
            lua_post_error(x_, "cannot read %s: %s", shown.c_str(), std::strerror(read_error));
            return false;
        }
        // A first line starting with # (a shebang) is skipped, keeping the
        // line numbers.
        if (!text.empty() && text[0] == '#') {
            size_t nl = text.find('\n');
            text = nl == std::string::npos ? std::string() : text.substr(nl);
        }
        return script(from_stdin ? "=stdin" : "@" + path, text, args);
    }

    void repl() {
        std::string line;
        while (read_line(line, "> ")) {
            std::string code = line;
            if (!code.empty() && code[0] == '=') code = "return " + code.substr(1);
            std::string expr = "return " + code;
            if (compiles(expr) == Compile::ok) {
                code = expr;
            } else {
                while (compiles(code) == Compile::incomplete) {
                    std::string more;
                    if (!read_line(more, ">> ")) break;
                    code += "\n" + more;
                }
            }
            run_and_print(code);
        }
        std::fputc('\n', stdout);
    }

private:
    enum class Compile { ok, incomplete, error };

    // Loads a chunk onto the stack, reporting a failure as the engine does.
    bool load(const std::string &chunkname, const std::string &text) {
        int status = luaL_loadbuffer(L_, text.data(), text.size(), chunkname.c_str());
        if (status == 0) return true;
        lua_post_error(x_, "%s:\n%s", status == LUA_ERRMEM ? "memory error" : "syntax error", lua_tostring(L_, -1));
        lua_pop(L_, 1);
        return false;
    }

    Compile compiles(const std::string &code) {
        int top = lua_gettop(L_);
        int status = luaL_loadbuffer(L_, code.data(), code.size(), "=stdin");
        Compile result = Compile::ok;
        if (status == LUA_ERRSYNTAX) {
            size_t len = 0;
            const char *msg = lua_tolstring(L_, -1, &len);
            const char eof[] = "'<eof>'";
            size_t el = sizeof eof - 1;
            result = (msg && len >= el && std::strcmp(msg + len - el, eof) == 0) ? Compile::incomplete
                                                                                 : Compile::error;
        } else if (status != 0) {
            result = Compile::error;
        }
        lua_settop(L_, top);
        return result;
    }

    void run_and_print(const std::string &code) {
        console_.failed = false;
        lua_clearstack(x_);
        lua_dochunk(x_, "=stdin", code.c_str());
        int n = lua_gettop(L_);
        if (n > 0 && !console_.failed) {
            lua_getglobal(L_, "print");
            lua_insert(L_, 1);
            if (lua_pcall(L_, n, 0, 0) != 0)
                std::fprintf(stderr, "error calling print (%s)\n", lua_tostring(L_, -1));
        }
        lua_clearstack(x_);
    }

    static bool read_line(std::string &line, const char *prompt) {
        if (isatty(STDIN_FILENO)) {
            std::fputs(prompt, stdout);
            std::fflush(stdout);
        }
        return static_cast<bool>(std::getline(std::cin, line));
    }

    LuaObject *x_;
    lua_State *L_;
    Console &console_;
};

void set_arg_table(lua_State *L, char **argv, int argc, int script) {
    lua_newtable(L);
    for (int i = 0; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
}

void print_version() {
    std::printf("ZelLuaImpl 0.1.0  %s  %s\n", LUA_RELEASE, LUA_COPYRIGHT);
}

} // namespace

int main(int argc, char **argv) try {
    // Options are read first, as the standalone interpreter does.
    bool interactive = false, version = false, has_e = false;
    int script = 0;   // index of the script argument, 0 when none
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.empty() || a[0] != '-') { script = i; break; }
        if (a == "-") { script = i; break; }
        if (a == "--") { if (i + 1 < argc) script = i + 1; break; }
        if (a == "-i") { interactive = version = true; continue; }
        if (a == "-v") { version = true; continue; }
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

    Console console;
    host_set_console_sink(console_sink, &console);
    zel_lua_init();
    HostObject *obj = host_create_object(host_intern_symbol("nobox"), host_intern_symbol("lua"), 0, nullptr);
    if (!obj) {
        std::fprintf(stderr, "%s: cannot create an engine\n", kProgram);
        return 1;
    }
    auto *x = reinterpret_cast<LuaObject *>(obj);
    console.engine = obj;
    Runner run(x, console);

    int status = 0;
    if (version) print_version();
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
            run.repl();
        } else if (!script && !has_e && !version) {
            if (isatty(STDIN_FILENO)) {
                print_version();
                run.repl();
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
