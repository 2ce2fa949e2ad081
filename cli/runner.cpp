#include "runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interrupt.h"
#include "line_reader.h"
#include "lua.hpp"
#include "streams.h"
#include "zelhost.h"

namespace zelcli {

Runner::Runner(LuaObject *engine, Console &console) : x_(engine), L_(lua_getstate(engine)), console_(console) {}

bool Runner::chunk(const char *name, const std::string &text) {
    console_.failed = false;
    lua_clearstack(x_);
    {
        RunningChunk running(x_);
        lua_dochunk(x_, name, text.c_str());
    }
    lua_clearstack(x_);
    return !console_.failed;
}

bool Runner::require(const char *module) {
    console_.failed = false;
    Atom a;
    a.a_type = A_SYM;
    a.a_w.w_sym = host_intern_symbol(module);
    lua_clearstack(x_);
    int64_t r;
    {
        RunningChunk running(x_);
        r = lua_docall(x_, host_intern_symbol("require"), 1, &a);
    }
    lua_clearstack(x_);
    return r == 0 && !console_.failed;
}

// Loads text as the chunk name, passes args as its arguments and runs it
// with the traceback handler, as an engine runs a named chunk.  The text is
// loaded with its length, so that a precompiled chunk or a stray zero byte
// is read as it stands.
bool Runner::script(const std::string &chunkname, const std::string &text, const std::vector<std::string> &args) {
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
        RunningChunk running(x_);
        ok = lua_do_pcall(x_, static_cast<int64_t>(args.size()), 0, handler) == 0;
    }
    lua_clearstack(x_);
    return ok && !console_.failed;
}

bool Runner::file(const std::string &path, const std::vector<std::string> &args, bool dash_is_stdin) {
    const bool from_stdin = dash_is_stdin && path == "-";
    const std::string shown = from_stdin ? "stdin" : path;
    FILE *f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        lua_post_error(x_, "cannot open %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    char buf[8192];
    size_t n;
    // The end of input seen once is the end: on a terminal one Ctrl-D ends
    // the script, which a second read would wait past.
    while (!std::feof(f) && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    int read_error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (!from_stdin) std::fclose(f);
    if (read_error) {
        lua_post_error(x_, "cannot read %s: %s", shown.c_str(), std::strerror(read_error));
        return false;
    }
    // A first line starting with # (a shebang) is skipped, keeping the line
    // numbers; a precompiled chunk after it starts the text.
    if (!text.empty() && text[0] == '#') {
        size_t nl = text.find('\n');
        if (nl == std::string::npos) {
            text.clear();
        } else {
            bool binary = nl + 1 < text.size() && text[nl + 1] == LUA_SIGNATURE[0];
            text.erase(0, binary ? nl + 1 : nl);
        }
    }
    return script(from_stdin ? "=stdin" : "@" + path, text, args);
}

namespace {

struct PromptRead {
    const char *name;
    std::string *text;
};

int read_prompt(lua_State *L) {
    auto *read = static_cast<PromptRead *>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_GLOBALSINDEX, read->name);
    size_t len = 0;
    if (const char *p = lua_tolstring(L, -1, &len)) read->text->assign(p, len);
    return 0;
}

} // namespace

// _PROMPT or _PROMPT2 when it is a string or a number, the default
// otherwise.  Read in a protected call: a strict _G may refuse the read.
std::string Runner::prompt(bool first) {
    std::string text = first ? "> " : ">> ";
    PromptRead read{first ? "_PROMPT" : "_PROMPT2", &text};
    int top = lua_gettop(L_);
    lua_cpcall(L_, read_prompt, &read);
    lua_settop(L_, top);
    return text;
}

// As the standalone interpreter reads: a line is compiled as a statement,
// more lines are read while the error is one at the end of the text, and a
// first line starting with '=' is a return statement.  Beyond it, a text
// that is no statement but compiles as an expression is printed as one.
void Runner::repl(LineReader &reader) {
    for (;;) {
        std::string line;
        ReadStatus status = reader.read(prompt(true).c_str(), line);
        if (status == ReadStatus::end) break;
        if (status == ReadStatus::interrupted) continue;
        reader.remember(line);
        std::string code = !line.empty() && line[0] == '=' ? "return " + line.substr(1) : line;
        Compile compiled;
        while ((compiled = compiles(code)) == Compile::incomplete) {
            std::string more;
            status = reader.read(prompt(false).c_str(), more);
            if (status != ReadStatus::line) break;
            reader.remember(more);
            code += "\n" + more;
        }
        // The end of input inside a statement ends the session quietly,
        // an interrupt drops the statement.
        if (status == ReadStatus::end) break;
        if (status == ReadStatus::interrupted) continue;
        if (compiled == Compile::error && compiles("return " + code) == Compile::ok) code = "return " + code;
        run_and_print(code);
    }
    std::fputc('\n', stdout);
}

// Loads a chunk onto the stack, reporting a failure as the engine does.
bool Runner::load(const std::string &chunkname, const std::string &text) {
    int status = luaL_loadbuffer(L_, text.data(), text.size(), chunkname.c_str());
    if (status == 0) return true;
    // The message belongs to the string on the stack, so it must be used before the pop.
    lua_post_error(x_, "%s:\n%s", status == LUA_ERRMEM ? "memory error" : "syntax error", lua_tostring(L_, -1));
    lua_pop(L_, 1);
    return false;
}

// Only loads the code, without running it, and restores the stack top whatever the outcome.
Runner::Compile Runner::compiles(const std::string &code) {
    int top = lua_gettop(L_);
    int status = luaL_loadbuffer(L_, code.data(), code.size(), "=stdin");
    Compile result = Compile::ok;
    if (status == LUA_ERRSYNTAX) {
        size_t len = 0;
        const char *msg = lua_tolstring(L_, -1, &len);
        const char eof[] = "'<eof>'";
        size_t el = sizeof eof - 1;
        // Lua ends the message for unfinished code with this token: "for i=1,2 do" reports 'end'
        // expected near '<eof>' and is incomplete, while "x = )" stops near ')' and is an error.
        result = (msg && len >= el && std::strcmp(msg + len - el, eof) == 0) ? Compile::incomplete : Compile::error;
    } else if (status != 0) {
        result = Compile::error;
    }
    lua_settop(L_, top);
    return result;
}

void Runner::run_and_print(const std::string &code) {
    console_.failed = false;
    lua_clearstack(x_);
    {
        RunningChunk running(x_);
        lua_dochunk(x_, "=stdin", code.c_str());
        int n = lua_gettop(L_);
        if (n > 0 && !console_.failed) {
            lua_getglobal(L_, "print");
            lua_insert(L_, 1);
            if (lua_pcall(L_, n, 0, 0) != 0) {
                begin_report_line();
                std::fprintf(stderr, "error calling print (%s)\n", lua_tostring(L_, -1));
                note_written(stderr, '\n');
            }
        }
    }
    lua_clearstack(x_);
}

} // namespace zelcli
