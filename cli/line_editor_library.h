// The line editor library (libedit), loaded only when an interactive session
// on a terminal needs it, so that scripts and -e runs do not pay for loading
// it and the libraries it needs.
#pragma once

#include <histedit.h>

namespace zelcli {

struct LineEditorLibrary {
    decltype(&::history_init) history_init;
    decltype(&::history_end) history_end;
    decltype(&::history) history;
    decltype(&::el_init) el_init;
    decltype(&::el_end) el_end;
    decltype(&::el_set) el_set;
    decltype(&::el_wset) el_wset;
    decltype(&::el_get) el_get;
    decltype(&::el_source) el_source;
    decltype(&::el_resize) el_resize;
    decltype(&::el_gets) el_gets;
    decltype(&::el_line) el_line;
    decltype(&::el_cursor) el_cursor;
    decltype(&::el_deletestr) el_deletestr;
};

// The library's functions, or null when it cannot be loaded; then `why` holds
// the loader's message.  Loads it on the first call only.
const LineEditorLibrary *line_editor_library(const char *&why);

} // namespace zelcli
