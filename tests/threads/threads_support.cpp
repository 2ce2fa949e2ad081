/*
 * Collects console warnings and errors while a recorder lives, and publishes Lua source lines as a
 * host object. The host hands the recorder back to the static sink as its self pointer, so the
 * sink and errors() share one mutex.
 */
#include "threads_support.h"

ConsoleRecorder::ConsoleRecorder() { host_set_console_sink(sink, this); }

ConsoleRecorder::~ConsoleRecorder() { host_set_console_sink(nullptr, nullptr); }

std::vector<std::string> ConsoleRecorder::errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
}

void ConsoleRecorder::sink(void *self, HostConsoleKind kind, HostObject *, const char *line) {
    auto *recorder = static_cast<ConsoleRecorder *>(self);
    // Warnings pass this test as well as errors, so errors() can return both.
    if (kind == HOST_CONSOLE_POST) return;
    std::lock_guard<std::mutex> hold(recorder->mutex_);
    recorder->errors_.push_back(line);
}

ModuleSource::ModuleSource(const char *name, std::vector<std::string> lines) : lines_(std::move(lines)) {
    zel_lua_init();
    // These pointers reach into lines_, which must stay unchanged from here on; a null pointer
    // ends the listing.
    for (const std::string &l : lines_) listing_.push_back(l.c_str());
    listing_.push_back(nullptr);
    object_ = host_create_object_raw(host_intern_symbol("nobox"), host_intern_symbol("lua_module"),
                                     host_intern_symbol(name), listing_.data(), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
}

void ModuleSource::unpublish() {
    // Clearing object_ afterwards makes a second call, such as the destructor's, do nothing.
    if (object_) host_release_object(object_);
    object_ = nullptr;
}
