// Reading the interactive mode's lines: with line editing and history when
// standard input is a terminal, plainly otherwise.
#pragma once

#include <memory>
#include <string>

namespace zelcli {

enum class ReadStatus { line, end, interrupted };

class LineReader {
public:
    virtual ~LineReader() = default;
    // Reads one line without its line end.
    virtual ReadStatus read(const char *prompt, std::string &line) = 0;
    // Offers a line that was read to the history.
    virtual void remember(const std::string &) {}
};

// The editor on a terminal, keeping its history in the file that ZEL_HISTORY
// names (an empty value keeps none) or else in ~/.zel_history; a plain reader
// of standard input otherwise.  Both show the prompts.
std::unique_ptr<LineReader> open_line_reader();

} // namespace zelcli
