/*
 * Opens libedit at run time and fills a table of function pointers from it. The first call does
 * this work, and its outcome, good or bad, is kept for all later calls.
 */
#include "line_editor_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace zelcli {

namespace {

// The runtime name first; the development link as a last resort.
const char *const kNames[] = {"libedit.so.2", "libedit.so"};

bool load(LineEditorLibrary &lib, std::string &why) {
    void *handle = nullptr;
    for (const char *name : kNames) {
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        const char *e = dlerror();
        // Only the first message is kept: when both names fail, it is the one about libedit.so.2.
        if (e && why.empty()) why = e;
    }
    if (!handle) return false;
    bool complete = true;
    // The cast takes its type from the field, so the signature is the header's. A missing symbol
    // does not stop the binding, and the last one's message stays.
    auto bind = [&](auto &fn, const char *symbol) {
        void *p = dlsym(handle, symbol);
        if (!p) {
            complete = false;
            if (const char *e = dlerror()) why = e;
        }
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(lib.history_init, "history_init");
    bind(lib.history_end, "history_end");
    bind(lib.history, "history");
    bind(lib.el_init, "el_init");
    bind(lib.el_end, "el_end");
    bind(lib.el_set, "el_set");
    bind(lib.el_wset, "el_wset");
    bind(lib.el_get, "el_get");
    bind(lib.el_source, "el_source");
    bind(lib.el_resize, "el_resize");
    bind(lib.el_gets, "el_gets");
    bind(lib.el_line, "el_line");
    bind(lib.el_cursor, "el_cursor");
    bind(lib.el_deletestr, "el_deletestr");
    // The library stays loaded: the editor may be closed from an atexit
    // handler.
    if (!complete) dlclose(handle);
    return complete;
}

} // namespace

const LineEditorLibrary *line_editor_library(const char *&why) {
    static LineEditorLibrary lib;
    static std::string failure;
    static const bool loaded = load(lib, failure);
    // Not a sign of failure: it holds text too when only the second name opened.
    why = failure.c_str();
    return loaded ? &lib : nullptr;
}

} // namespace zelcli
