#include "line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interrupt.h"
#include "line_editor_library.h"
#include "streams.h"

namespace zelcli {

namespace {

const char kProgram[] = "zel";
const int kHistorySize = 1000;

// Lines of standard input through stdio, each after its prompt on standard
// output, as the standalone interpreter reads them without a line editor:
// the last line may lack its line end, and a line may hold zero bytes.
class PlainReader : public LineReader {
public:
    ~PlainReader() override { std::free(buffer_); }

    ReadStatus read(const char *prompt, std::string &line) override {
        if (!output_at_line_start()) {
            std::fputc('\n', stdout);
            note_line_start();
        }
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        if (*prompt) note_written(stdout, prompt[std::strlen(prompt) - 1]);
        ssize_t n = getline(&buffer_, &capacity_, stdin);
        if (n < 0) return ReadStatus::end;
        if (n > 0 && buffer_[n - 1] == '\n') --n;
        line.assign(buffer_, static_cast<size_t>(n));
        // Taken as a line start: on a terminal the echo ended the line, and
        // elsewhere output follows the prompt, as in the standalone
        // interpreter.
        note_line_start();
        return ReadStatus::line;
    }

private:
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
};

std::string history_file() {
    if (const char *named = std::getenv("ZEL_HISTORY")) return named;
    const char *home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.zel_history";
}

class Editor;
Editor *open_editor = nullptr;
// The loaded line editor library, set before the first editor is made.
const LineEditorLibrary *editline = nullptr;

class Editor : public LineReader {
public:
    Editor() : path_(history_file()) {
        // The editor reads characters by the terminal's encoding.
        std::setlocale(LC_CTYPE, "");
        history_ = lib_.history_init();
        HistEvent ev;
        lib_.history(history_, &ev, H_SETSIZE, kHistorySize);
        lib_.history(history_, &ev, H_SETUNIQUE, 1);
        if (!path_.empty()) lib_.history(history_, &ev, H_LOAD, path_.c_str());
        el_ = lib_.el_init(kProgram, stdin, terminal_output(), terminal_errors());
        lib_.el_set(el_, EL_CLIENTDATA, this);
        lib_.el_set(el_, EL_EDITOR, "emacs");
        lib_.el_set(el_, EL_PROMPT, &Editor::prompt_of);
        lib_.el_set(el_, EL_HIST, lib_.history, history_);
        // Ctrl-D as in lua5.1's readline: the end of input on an empty
        // line, without the "^D" that the editor's own binding writes.
        // (Through the wide call, which keeps the static names as they
        // are; the narrow one copies them and never frees the copies.)
        lib_.el_wset(el_, EL_ADDFN, L"zel-delete-or-end", L"delete the character under the cursor, or end on an empty line",
                     &Editor::delete_or_end);
        lib_.el_set(el_, EL_BIND, "^D", "zel-delete-or-end", nullptr);
        // The user's ~/.editrc may rebind keys, for all programs or for "zel:".
        lib_.el_source(el_, nullptr);
        open_editor = this;
        // os.exit ends the process without unwinding to our destructor.
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] {
                if (open_editor) open_editor->close();
            });
        }
    }

    ~Editor() override { close(); }

    ReadStatus read(const char *prompt, std::string &line) override {
        prompt_ = prompt;
        // A line left open by the script would carry the prompt.
        if (!output_at_line_start()) {
            std::fputc('\n', stdout);
            note_line_start();
        }
        std::fflush(stdout);
        lib_.el_resize(el_);
        interrupts_.clear();
        int count = 0;
        const char *text = lib_.el_gets(el_, &count);
        if (interrupts_.take()) {
            // As a terminal does: the line is dropped and a new one starts.
            std::fputs("^C\n", terminal_output());
            std::fflush(terminal_output());
            note_line_start();
            return ReadStatus::interrupted;
        }
        if (!text || count <= 0) return ReadStatus::end;
        line.assign(text, static_cast<size_t>(count));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        note_line_start();
        return ReadStatus::line;
    }

    void remember(const std::string &line) override {
        if (line.find_first_not_of(" \t") == std::string::npos) return;
        HistEvent ev;
        lib_.history(history_, &ev, H_ENTER, line.c_str());
    }

private:
    static unsigned char delete_or_end(EditLine *el, int) {
        const LineInfo *line = editline->el_line(el);
        if (line->buffer == line->lastchar) return CC_EOF;
        if (line->cursor == line->lastchar) return CC_NORM;
        editline->el_cursor(el, 1);
        editline->el_deletestr(el, 1);
        return CC_REFRESH;
    }

    static char *prompt_of(EditLine *el) {
        void *self = nullptr;
        editline->el_get(el, EL_CLIENTDATA, &self);
        return const_cast<char *>(static_cast<Editor *>(self)->prompt_.c_str());
    }

    void close() {
        if (open_editor == this) open_editor = nullptr;
        if (!el_) return;
        lib_.el_end(el_);
        el_ = nullptr;
        if (!path_.empty()) {
            HistEvent ev;
            if (lib_.history(history_, &ev, H_SAVE, path_.c_str()) < 0) {
                begin_report_line();
                std::fprintf(stderr, "%s: cannot write history to %s: %s\n", kProgram, path_.c_str(),
                             std::strerror(errno));
                note_written(stderr, '\n');
            } else {
                chmod(path_.c_str(), S_IRUSR | S_IWUSR);
            }
        }
        lib_.history_end(history_);
        history_ = nullptr;
    }

    // For the whole session, so that no interrupt between two prompts ends
    // it.
    InterruptsAtPrompt interrupts_;
    const LineEditorLibrary &lib_ = *editline;
    std::string path_;
    History *history_ = nullptr;
    EditLine *el_ = nullptr;
    std::string prompt_;   // a copy: the caller's text may be gone when the editor redraws
};

} // namespace

std::unique_ptr<LineReader> open_line_reader() {
    if (!isatty(STDIN_FILENO)) return std::make_unique<PlainReader>();
    const char *why = nullptr;
    editline = line_editor_library(why);
    if (editline) return std::make_unique<Editor>();
    begin_report_line();
    std::fprintf(stderr, "%s: no line editing (%s); reading plain lines\n", kProgram, why);
    note_written(stderr, '\n');
    return std::make_unique<PlainReader>();
}

} // namespace zelcli
