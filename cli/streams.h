// The command's standard output and error streams remember whether the last
// byte written to them ended a line, so that a report never continues a
// line that a script left open.
#pragma once

#include <cstdio>

namespace zelcli {

// Replaces stdout and stderr with streams that write to descriptors 1 and 2
// and track line ends.  Called once, before any engine opens its io library,
// which keeps the FILE pointers it finds.
void track_standard_streams();

// The original FILE of descriptor 1 or 2, for a line editor that needs a
// stream with a descriptor.
FILE *terminal_output();
FILE *terminal_errors();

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
