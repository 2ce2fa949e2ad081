#include "line_reader.h"

#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "interrupt.h"
#include "streams.h"

namespace zelcli {

namespace {

const char kProgram[] = "zel";
const int kHistorySize = 1000;

class PlainReader : public LineReader {
public:
    ReadStatus read(const char *, std::string &line) override {
        return std::getline(std::cin, line) ? ReadStatus::line : ReadStatus::end;
    }
};

std::string history_file() {
    if (const char *named = std::getenv("ZEL_HISTORY")) return named;
    const char *home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.zel_history";
}

class Editor;
Editor *open_editor = nullptr;

class Editor : public LineReader {
public:
    Editor() : path_(history_file()) {
        // The editor reads characters by the terminal's encoding.
        std::setlocale(LC_CTYPE, "");
        history_ = history_init();
        HistEvent ev;
        history(history_, &ev, H_SETSIZE, kHistorySize);
        history(history_, &ev, H_SETUNIQUE, 1);
        if (!path_.empty()) history(history_, &ev, H_LOAD, path_.c_str());
        el_ = el_init(kProgram, stdin, terminal_output(), terminal_errors());
        el_set(el_, EL_CLIENTDATA, this);
        el_set(el_, EL_EDITOR, "emacs");
        el_set(el_, EL_PROMPT, &Editor::prompt_of);
        el_set(el_, EL_HIST, history, history_);
        // The user's ~/.editrc may rebind keys, for all programs or for "zel:".
        el_source(el_, nullptr);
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
        if (!output_at_line_start()) std::fputc('\n', stdout);
        std::fflush(stdout);
        el_resize(el_);
        interrupts_.clear();
        int count = 0;
        const char *text = el_gets(el_, &count);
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
        history(history_, &ev, H_ENTER, line.c_str());
    }

private:
    static char *prompt_of(EditLine *el) {
        void *self = nullptr;
        el_get(el, EL_CLIENTDATA, &self);
        return const_cast<char *>(static_cast<Editor *>(self)->prompt_);
    }

    void close() {
        if (open_editor == this) open_editor = nullptr;
        if (!el_) return;
        el_end(el_);
        el_ = nullptr;
        if (!path_.empty()) {
            HistEvent ev;
            if (history(history_, &ev, H_SAVE, path_.c_str()) < 0) {
                begin_report_line();
                std::fprintf(stderr, "%s: cannot write history to %s: %s\n", kProgram, path_.c_str(),
                             std::strerror(errno));
            } else {
                chmod(path_.c_str(), S_IRUSR | S_IWUSR);
            }
        }
        history_end(history_);
        history_ = nullptr;
    }

    // For the whole session, so that no interrupt between two prompts ends
    // it.
    InterruptsAtPrompt interrupts_;
    std::string path_;
    History *history_ = nullptr;
    EditLine *el_ = nullptr;
    const char *prompt_ = "";
};

} // namespace

std::unique_ptr<LineReader> open_line_reader() {
    if (isatty(STDIN_FILENO)) return std::make_unique<Editor>();
    return std::make_unique<PlainReader>();
}

} // namespace zelcli
