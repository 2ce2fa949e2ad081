// Memory sweep: runs a command once to count its allocations and take its
// output as the reference, then once for each chosen N with the shim making
// the Nth allocation fail.  Every run must either complete with the
// reference output or exit non-zero with a memory error on standard error,
// and a Lua report must give it as a memory error (status 4), not as a
// run-time error.  A command whose output has lines "== part" is shown the
// memory errors counted by the part in which each run stopped.
//
//   oom_sweep --shim lib.so [--all | --first F --samples S] [--jobs J] -- command args...
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives a child process repeatedly and judges each run by its wait status and captured text.
// start forks a run whose output goes to files named after N in temp_dir, and collect reads those
// files back and deletes them. main does the reference run first, because its allocation count
// sets the range of N and its output is what later runs are compared with. It then keeps up to
// `jobs` children alive, and finish sorts each one that ends into completed, clean memory error or
// a fault.
struct Outcome {
    int status = 0;
    std::string out, err;
};

// A file that can't be opened reads as an empty string. A missing count file therefore becomes a
// total of 0, which main rejects.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Must be set before the first start, since file_for builds each path from it.
std::string temp_dir;

std::string file_for(unsigned long long n, const char *what) {
    return temp_dir + "/" + std::to_string(n) + "." + what;
}

// Only the parent returns from here: the child either becomes the command or leaves through _exit,
// so it can't fall back into main's loop. Exit code 127 marks a child that could not open its
// files or run the command.
pid_t start(const std::vector<char *> &argv, const std::string &shim, unsigned long long n, bool count) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int out = open(file_for(n, "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(file_for(n, "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Set after the fork, so the shim is loaded into the command and not into the sweep itself.
    setenv("LD_PRELOAD", shim.c_str(), 1);
    if (count)
        setenv("ZEL_ALLOC_COUNT", file_for(n, "count").c_str(), 1);
    else
        setenv("ZEL_ALLOC_FAIL", std::to_string(n).c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
}

Outcome collect(unsigned long long n, int status) {
    Outcome o;
    o.status = status;
    o.out = slurp(file_for(n, "out"));
    o.err = slurp(file_for(n, "err"));
    std::remove(file_for(n, "out").c_str());
    std::remove(file_for(n, "err").c_str());
    return o;
}

// Looks for the phrases anywhere in the text, with case significant, so a message with other words
// around it still counts.
bool memory_message(const std::string &err) {
    for (const char *m : {"not enough memory", "memory error", "out of memory", "failed to allocate", "Cannot allocate memory"})
        if (err.find(m) != std::string::npos)
            return true;
    return false;
}

// A Lua report of a failed run gives its status in its first line: a memory
// error is "memory error:" (status 4).  One that shows the memory message
// under "runtime error:" (status 2) was caught and raised again as a plain
// error on the way, wrapped or not, and a host can no longer tell it from a
// script's own fault.
bool memory_error_as_runtime_error(const std::string &err) {
    size_t at = err.find("runtime error:\n");
    return at != std::string::npos && memory_message(err.substr(at));
}

std::string describe(int status) {
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// The part of the command's output in which a run stopped: its last line
// "== part", or "(before any part)".
std::string part_of(const std::string &out) {
    std::string part = "(before any part)", line;
    std::istringstream lines(out);
    while (std::getline(lines, line))
        if (line.rfind("== ", 0) == 0) part = line.substr(3);
    return part;
}

// A 1000-byte text comes back as "..." plus its last 400 bytes.
std::string tail(const std::string &s, size_t n = 400) {
    return s.size() <= n ? s : "..." + s.substr(s.size() - n);
}

} // namespace

int main(int argc, char **argv) {
    std::string shim;
    bool all = false;
    unsigned long long first = 300, samples = 300;
    int jobs = 4;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") { ++i; break; }
        if (a == "--shim" && i + 1 < argc) shim = argv[++i];
        else if (a == "--all") all = true;
        else if (a == "--first" && i + 1 < argc) first = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--samples" && i + 1 < argc) samples = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--jobs" && i + 1 < argc) jobs = std::atoi(argv[++i]);
        else { std::fprintf(stderr, "oom_sweep: unknown option %s\n", a.c_str()); return 2; }
    }
    if (shim.empty() || i >= argc) {
        std::fprintf(stderr, "usage: oom_sweep --shim lib.so [--all | --first F --samples S] [--jobs J] -- command...\n");
        return 2;
    }
    if (jobs < 1) jobs = 1;
    std::vector<char *> command(argv + i, argv + argc);
    command.push_back(nullptr);
    char dir[] = "/tmp/oom_sweep.XXXXXX";
    if (!mkdtemp(dir)) { std::perror("oom_sweep: mkdtemp"); return 2; }
    temp_dir = dir;

    // The reference run: no failure, allocations counted.
    int status = 0;
    waitpid(start(command, shim, 0, true), &status, 0);
    Outcome ref = collect(0, status);
    unsigned long long total = std::strtoull(slurp(file_for(0, "count")).c_str(), nullptr, 10);
    std::remove(file_for(0, "count").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || total == 0) {
        std::fprintf(stderr, "oom_sweep: the reference run failed (%s, %llu allocations)\n%s\n",
                     describe(status).c_str(), total, tail(ref.err).c_str());
        rmdir(dir);
        return 2;
    }

    // The points: every N, or the first ones (start-up) and evenly spread
    // samples of the rest.
    std::set<unsigned long long> points;
    if (all || first + samples >= total) {
        for (unsigned long long n = 1; n <= total; ++n) points.insert(n);
    } else {
        for (unsigned long long n = 1; n <= first; ++n) points.insert(n);
        for (unsigned long long k = 0; k < samples; ++k)
            points.insert(first + 1 + (total - first - 1) * k / (samples > 1 ? samples - 1 : 1));
    }

    unsigned long long runs = 0, completed = 0, clean = 0;
    std::map<std::string, unsigned long long> faults;
    std::vector<std::pair<std::string, unsigned long long>> parts; // in order of the output
    auto count_part = [&](const std::string &part) {
        for (auto &p : parts)
            if (p.first == part) { ++p.second; return; }
        parts.emplace_back(part, 1);
    };
    std::vector<std::string> shown;
    std::map<pid_t, unsigned long long> running;
    auto finish = [&](pid_t pid, int st) {
        unsigned long long n = running[pid];
        running.erase(pid);
        Outcome o = collect(n, st);
        ++runs;
        std::string fault;
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            if (o.out == ref.out) ++completed;
            else fault = "exit 0 with wrong output";
        } else if (WIFEXITED(st) && memory_error_as_runtime_error(o.err)) {
            fault = "a memory error reported as a runtime error";
        } else if (WIFEXITED(st) && memory_message(o.err)) {
            ++clean;
            count_part(part_of(o.out));
        } else if (WIFEXITED(st)) {
            fault = "non-zero exit without a memory error";
        } else {
            fault = describe(st);
        }
        if (!fault.empty()) {
            ++faults[fault];
            if (shown.size() < 12)
                shown.push_back("N=" + std::to_string(n) + ": " + fault + "\n  stderr: " + tail(o.err) +
                                (fault.find("output") != std::string::npos ? "\n  stdout: " + tail(o.out) : ""));
        }
    };
    for (unsigned long long n : points) {
        while (running.size() >= static_cast<size_t>(jobs)) {
            pid_t pid = wait(&status);
            if (pid > 0) finish(pid, status);
        }
        running[start(command, shim, n, false)] = n;
    }
    while (!running.empty()) {
        pid_t pid = wait(&status);
        if (pid > 0) finish(pid, status);
    }
    rmdir(dir);

    unsigned long long bad = 0;
    for (auto &f : faults) bad += f.second;
    std::printf("allocations %llu, runs %llu: %llu completed, %llu clean memory errors, %llu faults\n", total, runs,
                completed, clean, bad);
    if (parts.size() > 1 || (parts.size() == 1 && parts[0].first != "(before any part)")) {
        std::printf("clean memory errors by the part where the run stopped:\n");
        for (auto &p : parts) std::printf("  %-20s %llu\n", p.first.c_str(), p.second);
    }
    for (auto &f : faults) std::printf("  %llu x %s\n", f.second, f.first.c_str());
    for (auto &s : shown) std::printf("%s\n", s.c_str());
    return bad == 0 ? 0 : 1;
}
