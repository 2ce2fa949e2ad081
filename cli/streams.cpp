#include "streams.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zelcli {

namespace {

struct LineState {
    bool at_start = true;
};

struct Stream {
    int fd;
    LineState *line;
};

LineState output_line, error_line;
Stream output_stream{STDOUT_FILENO, &output_line};
Stream error_stream{STDERR_FILENO, &error_line};
FILE *original_output = stdout;
FILE *original_errors = stderr;
bool tracking = false;

ssize_t write_all(void *cookie, const char *buf, size_t size) {
    auto *s = static_cast<Stream *>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(s->fd, buf + done, size - done);
        if (n < 0) {
            // An interrupt during a write is not a failure of the write.
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done > 0) s->line->at_start = buf[done - 1] == '\n';
    // A stream reports failure by writing nothing.
    return static_cast<ssize_t>(done);
}

// A script may seek in a standard stream redirected to a file.
int seek_fd(void *cookie, off64_t *offset, int whence) {
    off64_t at = lseek64(static_cast<Stream *>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FILE *open_stream(Stream *s, int mode) {
    cookie_io_functions_t io{};
    io.write = write_all;
    io.seek = seek_fd;
    FILE *f = fopencookie(s, "w", io);
    if (f) setvbuf(f, nullptr, mode, BUFSIZ);
    return f;
}

} // namespace

void track_standard_streams() {
    if (tracking) return;
    // Both descriptors on one file (a terminal, or 2>&1) share one line.
    if (same_file(STDOUT_FILENO, STDERR_FILENO)) error_stream.line = &output_line;
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *out = open_stream(&output_stream, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
    FILE *err = open_stream(&error_stream, _IONBF);
    if (!out || !err) {
        if (out) std::fclose(out);
        if (err) std::fclose(err);
        return;
    }
    original_output = stdout;
    original_errors = stderr;
    stdout = out;
    stderr = err;
    tracking = true;
}

FILE *terminal_output() { return original_output; }
FILE *terminal_errors() { return original_errors; }

void begin_report_line() {
    std::fflush(stdout);
    if (tracking && !error_stream.line->at_start) std::fputc('\n', stderr);
}

bool output_at_line_start() {
    std::fflush(stdout);
    return output_line.at_start;
}

void note_line_start() { output_line.at_start = true; }

void note_echoed_interrupt() {
    // The terminal that echoes is the one the streams share with the
    // keyboard; any of the three descriptors shows its settings.
    struct termios t;
    int fd = STDIN_FILENO;
    while (fd <= STDERR_FILENO && tcgetattr(fd, &t) != 0) ++fd;
    if (fd > STDERR_FILENO || !(t.c_lflag & ECHO) || !(t.c_lflag & ECHOCTL)) return;
    if (isatty(STDOUT_FILENO)) output_stream.line->at_start = false;
    if (isatty(STDERR_FILENO)) error_stream.line->at_start = false;
}

} // namespace zelcli
