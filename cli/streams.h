// The command's standard streams are the process's own stdout and stderr,
// with their descriptors (a C module's isatty(fileno(io.stdout)) sees the
// terminal).  The command remembers whether the last byte written to each
// ended a line, so that a report never continues a line that a script left
// open: the engines' print and io library tell it what they wrote
// (zel_lua_watch_output), and the command notes its own writes.
#pragma once

#include <cstdio>

namespace zelcli {

// Starts following what the engines write to stdout and stderr.  Called
// once, before any engine runs.
void track_standard_streams();

// The FILE of descriptor 1 or 2, for a line editor that needs a stream with
// a descriptor.
FILE *terminal_output();
FILE *terminal_errors();

// Records the last byte the command itself wrote to stdout or stderr.
void note_written(FILE *f, int last_byte);

// Flushes stdout and starts a new line on stderr if the output last written
// there (or on stdout, when both are the same file) did not end one.
void begin_report_line();

// True when the last byte written to stdout ended a line, or nothing was
// written yet.
bool output_at_line_start();

// Records that the terminal is at the start of a line (after a line editor
// echoed the user's Enter, say).
void note_line_start();

// Records that the terminal may have echoed an interrupt ("^C") after
// whatever was written, leaving its line open.
void note_echoed_interrupt();

} // namespace zelcli
