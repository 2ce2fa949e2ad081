// Turns a Lua source file into a listing: a null-terminated array of its
// lines as C string literals, plus the module's opener.
//
//   listgen OUTPUT.cpp MODULE INPUT.lua [FROM=TO]
//
// With FROM=TO the listing is that of another module's file: every
// require of a module FROM.x in it becomes a require of TO.x, so that one
// source serves two module families that must not share module state.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string identifier(const std::string &module) {
    std::string id = module;
    for (char &c : id) {
        if (c == '.') c = '_';
    }
    return id;
}

// One line as a C++ string literal.  Octal escapes are always three digits
// so that a following digit is never taken into the escape; '?' is escaped
// so that no trigraph can form.
std::string literal(const std::string &line) {
    std::string out = "\"";
    for (unsigned char c : line) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '?': out += "\\?"; break;
        default:
            if (c < 32 || c >= 127) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Rewrites `require "FROM.x"`, `require 'FROM.x'` and `require("FROM.x")`
// (spaces allowed before the quote) to name TO.x; nothing else changes.
std::string rename_requires(const std::string &text, const std::string &from, const std::string &to) {
    static const std::string word = "require";
    const std::string prefix = from + ".";
    std::string out;
    std::size_t done = 0, at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
        std::size_t q = at + word.size();
        bool starts_word = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        while (q < text.size() && is_space(text[q])) ++q;
        if (q < text.size() && text[q] == '(') {
            ++q;
            while (q < text.size() && is_space(text[q])) ++q;
        }
        if (starts_word && q < text.size() && (text[q] == '"' || text[q] == '\'')
            && text.compare(q + 1, prefix.size(), prefix) == 0) {
            out.append(text, done, q + 1 - done);
            out += to + ".";
            done = q + 1 + prefix.size();
        }
        at += word.size();
    }
    out.append(text, done, std::string::npos);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: listgen OUTPUT.cpp MODULE INPUT.lua [FROM=TO]\n";
        return 2;
    }
    const std::string module = argv[2];
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::cerr << "listgen: cannot read " << argv[3] << "\n";
        return 1;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    if (argc == 5) {
        const std::string rename = argv[4];
        const std::size_t eq = rename.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == rename.size()) {
            std::cerr << "listgen: expected FROM=TO, got " << rename << "\n";
            return 2;
        }
        text = rename_requires(text, rename.substr(0, eq), rename.substr(eq + 1));
    }

    const std::string id = identifier(module);
    std::ostringstream out;
    out << "// Generated from " << argv[3] << (argc == 5 ? std::string(" (requires renamed ") + argv[4] + ")" : std::string())
        << "; do not edit.\n"
        << "#include \"listing_module.h\"\n\n"
        << "extern \"C\" {\n"
        << "ZEL_API const char *const script_source_" << id << "[];\n"
        << "ZEL_API int luaopen_" << id << "(lua_State *L);\n"
        << "}\n\n"
        << "const char *const script_source_" << id << "[] = {\n";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        out << "    " << literal(text.substr(start, next - start)) << ",\n";
        start = next;
    }
    out << "    nullptr\n};\n\n"
        << "int luaopen_" << id << "(lua_State *L) {\n"
        << "    return zel_open_listing_module(L, script_source_" << id << ", " << literal(module) << ");\n"
        << "}\n";

    // Write only when the text changes, so that unchanged listings do not
    // recompile.
    std::ifstream old(argv[1], std::ios::binary);
    if (old) {
        std::stringstream prev;
        prev << old.rdbuf();
        if (prev.str() == out.str()) return 0;
    }
    std::ofstream dst(argv[1], std::ios::binary | std::ios::trunc);
    if (!dst) {
        std::cerr << "listgen: cannot write " << argv[1] << "\n";
        return 1;
    }
    dst << out.str();
    return dst ? 0 : 1;
}
