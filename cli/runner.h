// One engine of the zel command and the steps it runs: -e chunks, -l
// modules, scripts, LUA_INIT and the interactive mode.
#pragma once

#include <string>
#include <vector>

#include "zel_lua.h"

namespace zelcli {

class LineReader;

// Reports arrive through the host console; an error line from the engine
// marks the step as failed.
struct Console {
    HostObject *engine = nullptr;
    bool failed = false;
};

class Runner {
public:
    Runner(LuaObject *engine, Console &console);

    // Each step returns false when it was reported as a failure.
    bool chunk(const char *name, const std::string &text);
    bool require(const char *module);
    // A file, or standard input for "-" when dash_is_stdin.
    bool file(const std::string &path, const std::vector<std::string> &args, bool dash_is_stdin = true);
    // Reads statements until the end of input.
    void repl(LineReader &reader);

private:
    enum class Compile { ok, incomplete, error };

    bool script(const std::string &chunkname, const std::string &text, const std::vector<std::string> &args);
    bool load(const std::string &chunkname, const std::string &text);
    Compile compiles(const std::string &code);
    std::string prompt(bool first);
    void run_and_print(const std::string &code);

    LuaObject *x_;
    lua_State *L_;
    Console &console_;
};

} // namespace zelcli
