// Test support for engines on several threads: a console that records error
// lines from any thread, and a module published for the test's length.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lua.hpp"
#include "zel_lua.h"
#include "zelhost.h"
#include "zelhost_runtime.h"

inline Atom long_atom(int64_t v) {
    Atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}

// Replaces the console sink while it lives; lines may come from any thread.
class ConsoleRecorder {
public:
    ConsoleRecorder();
    ~ConsoleRecorder();
    ConsoleRecorder(const ConsoleRecorder &) = delete;
    ConsoleRecorder &operator=(const ConsoleRecorder &) = delete;
    std::vector<std::string> errors();

private:
    static void sink(void *self, HostConsoleKind kind, HostObject *source, const char *line);
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

// A module published under a name, as a host component publishes one: a
// "lua_module" object made on the calling thread.  unpublish() releases it.
class ModuleSource {
public:
    ModuleSource(const char *name, std::vector<std::string> lines);
    ~ModuleSource() { unpublish(); }
    ModuleSource(const ModuleSource &) = delete;
    ModuleSource &operator=(const ModuleSource &) = delete;
    HostObject *object() const { return object_; }
    void unpublish();

private:
    std::vector<std::string> lines_;
    std::vector<const char *> listing_;
    HostObject *object_ = nullptr;
};
