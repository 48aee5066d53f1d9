// GameWriter_Extn.cpp: the game-file tool's EXTN writer (extension packages, their files and functions).
//
//   extension <name> ["second text"] ["third text"]     a package ("extension -" with no lines before its "end":
//                                                        an empty entry, offset 0)
//     file "<library>" [init <name>] [final <name>] [kind N]      ("file -": an empty entry)
//     function <name> <id> [returns real|string|N] [external <export>] [kind N] [args <type> ...]
//   end                                                  ("function -": an empty entry)
//
// A function belongs to the file line above it. Types are real (2), string (1) or a number; "args" takes the rest
// of the line, and its length is the argument count. The export defaults to the name, the result to real and the
// kind to 12. The chunk is left out when there are no extension directives; it is written before FUNC, whose names
// the loader resolves against the packages.
#include "gamewriter/GameWriter.h"

#include <memory>

std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);
bool GameWriterWorld_Number(const std::string& s, long* out);

namespace {

struct FunctionDesc {
    bool empty = false;
    std::string name, external;
    int32_t id = 0, kind = 12, returns = 2;
    std::vector<int32_t> args;
};

struct FileDesc {
    bool empty = false;
    std::string library, init, final;
    int32_t kind = 1;
    std::vector<FunctionDesc> functions;
};

struct PackageDesc {
    bool empty = false;
    std::string name, second, third;
    std::vector<FileDesc> files;
};

bool Type(const std::string& t, int32_t* out) {
    long n;
    if (t == "real")
        *out = 2;
    else if (t == "string")
        *out = 1;
    else if (GameWriterWorld_Number(t, &n))
        *out = int32_t(n);
    else
        return false;
    return true;
}

bool ParsePackage(GameBuild& b, const GameDirective& d, PackageDesc* pkg) {
    if (d.tokens.size() < 2 || d.tokens.size() > 4)
        return b.Error(d.line, "extension takes a name and up to two more texts");
    if (d.tokens[1] == "-") {
        pkg->empty = true;
        for (size_t k = 0; k < d.block.size(); ++k)
            if (!GameWriterWorld_Tokens(d.block[k]).empty())
                return b.Error(d.line + 1 + int(k), "an empty extension entry has no lines");
        return true;
    }
    pkg->name = d.tokens[1];
    if (d.tokens.size() > 2) pkg->second = d.tokens[2];
    if (d.tokens.size() > 3) pkg->third = d.tokens[3];
    for (size_t k = 0; k < d.block.size(); ++k) {
        const int line = d.line + 1 + int(k);
        const std::vector<std::string> t = GameWriterWorld_Tokens(d.block[k]);
        if (t.empty()) continue;
        long n;
        if (t[0] == "file") {
            if (t.size() < 2) return b.Error(line, "file takes a library name");
            FileDesc f;
            if (t[1] == "-") {
                f.empty = true;
            } else {
                f.library = t[1];
                for (size_t i = 2; i < t.size(); i += 2) {
                    if (i + 1 >= t.size()) return b.Error(line, "'" + t[i] + "' takes a value");
                    if (t[i] == "init")
                        f.init = t[i + 1];
                    else if (t[i] == "final")
                        f.final = t[i + 1];
                    else if (t[i] == "kind" && GameWriterWorld_Number(t[i + 1], &n))
                        f.kind = int32_t(n);
                    else
                        return b.Error(line, "unknown file setting '" + t[i] + "'");
                }
            }
            pkg->files.push_back(f);
        } else if (t[0] == "function") {
            if (pkg->files.empty() || pkg->files.back().empty)
                return b.Error(line, "a function belongs to a file line above it");
            FunctionDesc fn;
            if (t.size() == 2 && t[1] == "-") {
                fn.empty = true;
            } else {
                if (t.size() < 3 || !GameWriterWorld_Number(t[2], &n))
                    return b.Error(line, "a function line is 'function <name> <id> ...'");
                fn.name = fn.external = t[1];
                fn.id = int32_t(n);
                for (size_t i = 3; i < t.size(); ++i) {
                    if (t[i] == "args") {
                        for (++i; i < t.size(); ++i) {
                            int32_t type;
                            if (!Type(t[i], &type)) return b.Error(line, "unknown argument type '" + t[i] + "'");
                            fn.args.push_back(type);
                        }
                        break;
                    }
                    if (i + 1 >= t.size()) return b.Error(line, "'" + t[i] + "' takes a value");
                    const std::string& v = t[++i];
                    if (t[i - 1] == "returns") {
                        if (!Type(v, &fn.returns)) return b.Error(line, "unknown result type '" + v + "'");
                    } else if (t[i - 1] == "external") {
                        fn.external = v;
                    } else if (t[i - 1] == "kind" && GameWriterWorld_Number(v, &n)) {
                        fn.kind = int32_t(n);
                    } else {
                        return b.Error(line, "unknown function setting '" + t[i - 1] + "'");
                    }
                }
            }
            pkg->files.back().functions.push_back(fn);
        } else {
            return b.Error(line, "an extension line is 'file ...' or 'function ...'");
        }
    }
    return true;
}

// Appends a table of `count` zero offsets; returns its position.
size_t Table(GameBuild& b, size_t count) {
    const size_t at = b.Pos();
    for (size_t i = 0; i < count; ++i) b.PutU32(0);
    return at;
}

void WriteFunction(GameBuild& b, const FunctionDesc& fn) {
    b.PutStringRef(fn.name);
    b.PutS32(fn.id);
    b.PutS32(fn.kind);
    b.PutS32(fn.returns);
    b.PutStringRef(fn.external);
    b.PutU32(uint32_t(fn.args.size()));
    for (int32_t type : fn.args) b.PutS32(type);
}

void WriteFile(GameBuild& b, const FileDesc& f) {
    b.PutStringRef(f.library);
    if (f.final.empty())
        b.PutU32(0);
    else
        b.PutStringRef(f.final);
    if (f.init.empty())
        b.PutU32(0);
    else
        b.PutStringRef(f.init);
    b.PutS32(f.kind);
    b.PutU32(uint32_t(f.functions.size()));
    const size_t table = Table(b, f.functions.size());
    for (size_t i = 0; i < f.functions.size(); ++i) {
        if (f.functions[i].empty) continue;
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        WriteFunction(b, f.functions[i]);
    }
}

void WritePackage(GameBuild& b, const PackageDesc& p) {
    b.PutStringRef(p.name);
    if (p.second.empty())
        b.PutU32(0);
    else
        b.PutStringRef(p.second);
    if (p.third.empty())
        b.PutU32(0);
    else
        b.PutStringRef(p.third);
    b.PutU32(uint32_t(p.files.size()));
    const size_t table = Table(b, p.files.size());
    for (size_t i = 0; i < p.files.size(); ++i) {
        if (p.files[i].empty) continue;
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        WriteFile(b, p.files[i]);
    }
}

} // namespace

bool GameWriter_EXTN(GameBuild& b) {
    const auto it = b.directives.find("extension");
    if (it == b.directives.end() || it->second.empty()) return true;
    std::vector<PackageDesc> packages(it->second.size());
    for (size_t i = 0; i < packages.size(); ++i)
        if (!ParsePackage(b, it->second[i], &packages[i])) return false;
    b.PutU32(uint32_t(packages.size()));
    const size_t table = Table(b, packages.size());
    for (size_t i = 0; i < packages.size(); ++i) {
        if (packages[i].empty) continue;
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        WritePackage(b, packages[i]);
    }
    return true;
}
