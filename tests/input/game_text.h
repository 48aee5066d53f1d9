// game_text.h: small pieces of game text for the input tests' running games (on tests/runner's frame helpers).
#pragma once

#include <string>
#include <vector>

#include "runner/frame_test_helpers.h"

namespace gametext {

// Code that leaves fn(args...)'s result on the stack; each argument is code that leaves one value.
inline std::string Expr(const char* fn, const std::vector<std::string>& args) {
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "  call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
inline std::string Num(double d) { return frametest::A(d).text; }
inline std::string Str(const char* s) { return frametest::A(s).text; }
// Prints the value the code leaves.
inline std::string Show(const std::string& expr) { return expr + "  call.i show_debug_message 1\n  popz.v\n"; }

} // namespace gametext
