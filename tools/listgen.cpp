// Turns a Lua source file into a listing: a null-terminated array of its
// lines as C string literals, plus the module's opener.
//
//   listgen OUTPUT.cpp MODULE INPUT.lua [FROM=TO] [--part NAME FILE.lua]...
//
// With FROM=TO the listing is that of another module's file: every
// require of a module FROM.x in it becomes a require of TO.x, so that one
// source serves two module families that must not share module state.
// Each --part adds a listing that is no module of its own: the module's
// opener hands its chunk a loader of its parts (see listing_module.h).
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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

bool read_file(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream whole;
    whole << in.rdbuf();
    text = whole.str();
    return true;
}

// The lines of a text as the body of a C++ array of string literals.
void write_lines(std::ostream &out, const std::string &text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        out << "    " << literal(text.substr(start, next - start)) << ",\n";
        start = next;
    }
    out << "    nullptr\n};\n\n";
}

struct Part {
    std::string name, path, text;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::cerr << "usage: listgen OUTPUT.cpp MODULE INPUT.lua [FROM=TO] [--part NAME FILE.lua]...\n";
        return 2;
    }
    const std::string module = argv[2];
    std::string text;
    if (!read_file(argv[3], text)) {
        std::cerr << "listgen: cannot read " << argv[3] << "\n";
        return 1;
    }
    std::string rename;
    std::vector<Part> parts;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--part") {
            if (i + 2 >= argc) {
                std::cerr << "listgen: --part takes a name and a file\n";
                return 2;
            }
            Part part{argv[i + 1], argv[i + 2], ""};
            if (!read_file(part.path, part.text)) {
                std::cerr << "listgen: cannot read " << part.path << "\n";
                return 1;
            }
            parts.push_back(part);
            i += 2;
        } else if (rename.empty() && i == 4) {
            rename = arg;
        } else {
            std::cerr << "listgen: unexpected argument " << arg << "\n";
            return 2;
        }
    }
    if (!rename.empty()) {
        const std::size_t eq = rename.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == rename.size()) {
            std::cerr << "listgen: expected FROM=TO, got " << rename << "\n";
            return 2;
        }
        text = rename_requires(text, rename.substr(0, eq), rename.substr(eq + 1));
    }

    const std::string id = identifier(module);
    std::ostringstream out;
    out << "// Generated from " << argv[3] << (!rename.empty() ? std::string(" (requires renamed ") + rename + ")" : std::string());
    for (const Part &part : parts) out << ", " << part.path;
    out << "; do not edit.\n"
        << "#include \"listing_module.h\"\n\n"
        << "extern \"C\" {\n"
        << "ZEL_API const char *const script_source_" << id << "[];\n"
        << "ZEL_API int luaopen_" << id << "(lua_State *L);\n"
        << "}\n\n"
        << "const char *const script_source_" << id << "[] = {\n";
    write_lines(out, text);
    // The parts are no modules: their listings are not exported.
    for (const Part &part : parts) {
        out << "static const char *const part_source_" << identifier(part.name) << "[] = {\n";
        write_lines(out, part.text);
    }
    if (parts.empty()) {
        out << "int luaopen_" << id << "(lua_State *L) {\n"
            << "    return zel_open_listing_module(L, script_source_" << id << ", " << literal(module) << ");\n"
            << "}\n";
    } else {
        out << "static const ZelListingPart parts_of_" << id << "[] = {\n";
        for (const Part &part : parts) {
            out << "    {" << literal(part.name) << ", part_source_" << identifier(part.name) << "},\n";
        }
        out << "    {nullptr, nullptr}\n};\n\n"
            << "int luaopen_" << id << "(lua_State *L) {\n"
            << "    return zel_open_listing_module_parts(L, script_source_" << id << ", " << literal(module)
            << ", parts_of_" << id << ");\n"
            << "}\n";
    }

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
