// Shared fixtures of the bridge tests: an engine with the console captured,
// and a small host class whose method table the tests control.
#ifndef BRIDGE_SUPPORT_H
#define BRIDGE_SUPPORT_H

#include "zel_bridge.h"
#include "zelhost_runtime.h"

#include "lauxlib.h"

#include <string>
#include <vector>

namespace bridge_test {

struct ConsoleLine {
    HostConsoleKind kind;
    HostObject *source;
    std::string text;
};

// Collects every console line while alive.
class Console {
public:
    Console();
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
    std::vector<ConsoleLine> lines;
    std::vector<std::string> texts(HostConsoleKind kind) const;
};

// A real engine; Lua code runs in protected mode and errors come back as text.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    lua_State *L() const { return state_; }
    // Runs code; returns "" on success, else the error message.  Results are
    // left on the stack when keep is true, else dropped.
    std::string run(const std::string &code, bool keep = false);
    // Calls a C function in protected mode with the values on top.
    std::string pcall(lua_CFunction f, int nargs, int nresults);
    void collect();
private:
    LuaObject *engine_;
    lua_State *state_;
};

// The test class "bridgecase" (namespace "nobox"):
//   bang        no arguments         counts calls
//   list        A_GIMME              records its atoms
//   num         A_LONG               records its number
//   echo        A_GIMMEBACK          returns its first atom; "fail" N returns error N
//   rawp        A_CANT               returns the object itself
//   rawz        A_CANT               returns 0
//   ptr         A_GIMME              records, replaces the fixed "ptr" entry
//   odd         type code 20         a code that has no name
//   gone        A_GIMME, then gone again with A_LONG (the later one wins)
// Its destructor counts releases.
HostClass *case_class();
HostObject *new_case();
struct CaseRecord {
    HostObject header;
    int64_t bangs;
    std::string last;          // last method recorded
    std::vector<Atom> atoms;   // its atoms
    int64_t number;
};
CaseRecord *record(HostObject *o);
int64_t case_releases();

// Number of `Atom`s equal in tag and payload.
bool same_atom(const Atom &a, const Atom &b);
Atom long_atom(int64_t v);
Atom float_atom(double v);
Atom sym_atom(const char *s);
Atom obj_atom(HostObject *o);
Atom nothing_atom();

} // namespace bridge_test

#endif
