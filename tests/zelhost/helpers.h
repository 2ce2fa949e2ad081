/* Shared fixtures for the runtime tests. */
#ifndef ZELHOST_TEST_HELPERS_H
#define ZELHOST_TEST_HELPERS_H

#include "zelhost.h"
#include "zelhost_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {

// Gives the tests short makers for symbols and atoms, and two guards that work through their
// lifetime. An atom is zeroed before its type and value are set. ConsoleCapture diverts console
// lines until it is destroyed. LeakCheck counts live resources before and after a test, so a
// fixture that overrides SetUp still has to call the one here.
inline Symbol *S(const char *t) { return host_intern_symbol(t); }
inline Symbol *nobox() { return host_common_symbols()->s_nobox; }

inline Atom L(int64_t v) {
    Atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}
inline Atom F(double v) {
    Atom a{};
    a.a_type = A_FLOAT;
    a.a_w.w_float = v;
    return a;
}
inline Atom Y(const char *t) {
    Atom a{};
    a.a_type = A_SYM;
    a.a_w.w_sym = S(t);
    return a;
}
inline Atom O(HostObject *o) {
    Atom a{};
    a.a_type = A_OBJ;
    a.a_w.w_obj = o;
    return a;
}
inline Atom NOTHING() { return Atom{}; }

/* Console lines captured while alive; the default sink is restored after. */
struct ConsoleCapture {
    struct Line {
        HostConsoleKind kind;
        HostObject *source;
        std::string text;
    };
    std::vector<Line> lines;
    ConsoleCapture() { host_set_console_sink(&ConsoleCapture::sink, this); }
    // This goes back to the default sink and not to an earlier capture, so captures must not be
    // nested.
    ~ConsoleCapture() { host_set_console_sink(nullptr, nullptr); }
    static void sink(void *self, HostConsoleKind kind, HostObject *source, const char *line) {
        // The text is copied into a std::string, so the line need not outlive this call.
        static_cast<ConsoleCapture *>(self)->lines.push_back(Line{kind, source, line});
    }
};

/* Fails the test when objects, blocks, handles or files outlive it. */
class LeakCheck : public ::testing::Test {
protected:
    int64_t objects0 = 0, blocks0 = 0, handles0 = 0, files0 = 0;
    void SetUp() override {
        host_common_symbols();
        zelhost_probe_class(); /* classes defined before counting */
        objects0 = zelhost_live_objects();
        blocks0 = zelhost_live_blocks();
        handles0 = zelhost_live_handles();
        files0 = zelhost_open_files();
    }
    void TearDown() override {
        // EXPECT_ lets the remaining counts be compared after one of them has failed.
        EXPECT_EQ(zelhost_live_objects(), objects0) << "host objects leaked";
        EXPECT_EQ(zelhost_live_blocks(), blocks0) << "memory blocks leaked";
        EXPECT_EQ(zelhost_live_handles(), handles0) << "handles leaked";
        EXPECT_EQ(zelhost_open_files(), files0) << "files left open";
    }
};

inline HostObject *new_probe(int64_t argc = 0, Atom *argv = nullptr) {
    return host_create_object(nobox(), S("probe"), argc, argv);
}

} // namespace zt

#endif
