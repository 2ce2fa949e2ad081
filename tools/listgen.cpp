// Turns a Lua source file into a listing: a null-terminated array of its
// lines as C string literals, plus the module's opener.
//
//   listgen OUTPUT.cpp MODULE INPUT.lua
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

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: listgen OUTPUT.cpp MODULE INPUT.lua\n";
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
    const std::string text = whole.str();

    const std::string id = identifier(module);
    std::ostringstream out;
    out << "// Generated from " << argv[3] << "; do not edit.\n"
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
