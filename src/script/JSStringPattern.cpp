// JSStringPattern.cpp: the String methods that take a pattern: match, replace, search and split. Positions are
// byte offsets into the UTF-8 text; patterns are RegExp objects (a value that is not one becomes one without flags).
#include <cstring>
#include <string>
#include <vector>

#include "script/JSTextLib.h"
#include "value/Convert.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/JSString.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"

namespace {

// The receiver's text, or a TypeError when there is none; each of the four pattern methods starts
// with it.
std::string ThisTextOrThrow(QBObjectBase* self) {
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    return s;
}

void PutLastIndex(QBObjectBase* rx, double value) {
    // lastIndex is written as a real number through the regular property put.
    const RValue v = RValue_MakeReal(value);
    JS_PutProperty(rx, "lastIndex", &v, false);
}

// A text builder freed however the routine ends.
struct Builder {
    StringBuilder b;
    Builder() = default;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder() { StringBuilder_Free(&b); }
    void SetResult(RValue* result) const {
        JS_SetResultText(result, b.text ? b.text : "", static_cast<size_t>(b.length));
    }
};

// The first occurrence of `search` in `s` at a code-point boundary, or npos.
size_t FindAtCodepoints(const std::string& s, const std::string& search) {
    // An empty search matches at offset 0.
    if (search.empty()) return 0;
    for (size_t at = 0; at + search.size() <= s.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character, so no match may start there; in "aéb"
        // (61 C3 A9 62) the search "b" is found at 3.
        if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue; // inside a character
        if (std::memcmp(s.data() + at, search.data(), search.size()) == 0) return at;
    }
    return std::string::npos;
}

// The display text of what a replacement function gave (undefined is the runtime error of string addition).
void AppendResult(StringBuilder* b, const RValue* v) { StringBuilder_AppendValue(b, v); }

// replace with a text search value: only the first occurrence.
void ReplaceText(RValue* result, const std::string& s, const RValue* searchValue, const RValue* replaceValue,
                 const RValue* subject) {
    std::string search;
    if (JS_ValueText(searchValue, &search) != 0) JS_ThrowTypeError("NoMessage");
    // Only the first occurrence is replaced; without one the text is returned unchanged.
    const size_t p = FindAtCodepoints(s, search);
    if (p == std::string::npos) {
        JS_SetResultText(result, s.data(), s.size());
        return;
    }
    Builder out;
    StringBuilder_AppendText(&out.b, s.data(), static_cast<int32_t>(p));
    const size_t after = p + search.size();
    if (JS_IsCallable(replaceValue)) {
        // The function receives the matched text, its byte offset and the whole subject, and is
        // called with the global object as receiver.
        RValue fnArgs[3] = {RValue_MakeUndefined(), RValue_MakeReal(static_cast<double>(p)), RValue_MakeUndefined()};
        RValue_CreateString(&fnArgs[0], search.c_str());
        RValue_CopyInto(&fnArgs[2], subject);
        JSHeldValue r;
        // ReleaseArgs frees the three arguments however the call ends.
        struct ReleaseArgs {
            RValue* a;
            ~ReleaseArgs() {
                for (int i = 0; i < 3; ++i) RValue_Free(&a[i]);
            }
        } release{fnArgs};
        JS_CallWithArgs(g_GlobalObject, g_GlobalObject, &r.v, replaceValue->pObj, 3, fnArgs);
        AppendResult(&out.b, &r.v);
    } else {
        std::string tpl;
        const int status = JS_ValueText(replaceValue, &tpl);
        // Status 2 returns with *result untouched so the pending exception goes on.
        if (status == 2) return;
        if (status != 0) JS_ThrowTypeError("NoMessage");
        for (size_t i = 0; i < tpl.size(); ++i) {
            // A '$' at the very end, or any other character, is copied literally.
            if (tpl[i] != '$' || i + 1 >= tpl.size()) {
                StringBuilder_AppendChar(&out.b, tpl[i]);
                continue;
            }
            // "$$" gives '$', "$&" the match, "$'" the text after it and "$`" the text before it:
            // "abc".replace("b", "[$`|$']") gives "a[a|c]c".
            const char next = tpl[++i];
            if (next == '$')
                StringBuilder_AppendChar(&out.b, '$');
            else if (next == '&')
                StringBuilder_AppendText(&out.b, search.data(), static_cast<int32_t>(search.size()));
            else if (next == '\'')
                StringBuilder_AppendText(&out.b, s.data() + after, static_cast<int32_t>(s.size() - after));
            else if (next == '`')
                StringBuilder_AppendText(&out.b, s.data(), static_cast<int32_t>(p));
            else {
                // Any other pair, such as "$1", is kept as written.
                StringBuilder_AppendChar(&out.b, '$');
                StringBuilder_AppendChar(&out.b, next);
            }
        }
    }
    // The text after the match ends the result.
    StringBuilder_AppendText(&out.b, s.data() + after, static_cast<int32_t>(s.size() - after));
    out.SetResult(result);
}

// replace with a RegExp: every match of a global pattern, else the first.
void ReplacePattern(RValue* result, const std::string& s, QBObjectBase* rx, const RValue* replaceValue,
                    const RValue* subject) {
    // "global" as an own property, else through the prototype (getters called).
    const bool global = JS_ReadBoolProperty(rx, "global");
    const bool isFunction = RValue_Kind(replaceValue) == VALUE_OBJECT && replaceValue->pObj &&
                            replaceValue->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    JSHeldValue replacement;
    if (!isFunction) {
        const int status = JS_ToString(&replacement.v, replaceValue);
        if (status == 2) return;
        if (status != 0) JS_ThrowTypeError("NoMessage");
    } else {
        RValue_CopyInto(&replacement.v, replaceValue);
    }
    const auto length = static_cast<int32_t>(s.size());
    struct Matches {
        std::vector<JSRegExpMatch> list;
        ~Matches() {
            for (JSRegExpMatch& m : list) JSRegExpMatch_FreeTexts(&m);
        }
    } matches;
    std::vector<int> captures;
    int count = 0;
    if (global) {
        PutLastIndex(rx, 0);
        // Every match is recorded and replaced, however many there are. The search goes on from the end of each
        // match, or one byte past an empty one: an empty match may lie ahead of where the search started, and
        // searching again from its end would find it a second time.
        for (int32_t start = 0;;) {
            const int end = JS_RegExpExec(rx, s.c_str(), length, &captures, &count, start);
            if (end < 0) break;
            matches.list.emplace_back();
            JSRegExpMatch_FromCaptures(&matches.list.back(), s.c_str(), captures, count);
            start = end == captures[0] ? end + 1 : end;
        }
    } else if (JS_RegExpExec(rx, s.c_str(), length, &captures, &count, 0) >= 0) {
        matches.list.emplace_back();
        JSRegExpMatch_FromCaptures(&matches.list.back(), s.c_str(), captures, count);
    }
    if (matches.list.empty()) {
        JS_SetResultText(result, s.data(), s.size());
        return;
    }
    Builder out;
    JS_RegExpReplace(&out.b, rx, isFunction, &replacement.v, subject, 0, matches.list.data(),
                     static_cast<int>(matches.list.size()));
    out.SetResult(result);
}

} // namespace

void JS_String_Match(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    const std::string s = ThisTextOrThrow(self);
    JSHeldValue holder;
    QBObjectBase* rx = JS_PatternOf(JS_Arg(argc, args, 0), &holder.v);
    if (!rx) return;
    GCProtectScope protectRx(rx);
    JSHeldValue subject;
    RValue_CreateString(&subject.v, s.c_str());
    if (!JS_ReadBoolProperty(rx, "global")) {
        JS_RegExp_Exec(result, rx, other, 1, &subject.v);
        return;
    }
    PutLastIndex(rx, 0);
    JSHeldValue made;
    QBObjectBase* array = JS_NewArrayResult(&made.v);
    if (!array) return;
    GCProtectScope protectArray(array);
    int n = 0;
    for (;;) {
        JSHeldValue r;
        JS_RegExp_Exec(&r.v, rx, other, 1, &subject.v);
        if (RValue_Kind(&r.v) != VALUE_OBJECT || !r.v.pObj) break;
        JSHeldValue element;
        const RValue zero = RValue_MakeReal(0);
        JS_GetIndexed(&r.v, &zero, &element.v);
        // After an empty match the next search starts one byte past it. Comparing "lastIndex" with where the
        // search started would not do: an empty match found further on leaves "lastIndex" at its own position,
        // and the next search would find it again.
        std::string matched;
        if (JS_ValueText(&element.v, &matched) == 0 && matched.empty()) {
            JSHeldValue lastIndex;
            JS_GetPropertyOwned(rx, &lastIndex.v, "lastIndex");
            const int32_t thisIndex = RValue_Kind(&lastIndex.v) == VALUE_UNSET ? 0 : RValue_ToInt32(&lastIndex.v);
            PutLastIndex(rx, static_cast<double>(thisIndex) + 1);
        }
        JS_ArrayAppend(array, &element.v, JS_ATTR_ALL);
        ++n;
    }
    RValue_Free(result);
    if (n == 0) {
        *result = RValue_MakeNull();
        return;
    }
    *result = made.Release();
}

void JS_String_Replace(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const std::string s = ThisTextOrThrow(self);
    JSHeldValue subject;
    RValue_CreateString(&subject.v, s.c_str());
    const RValue* searchValue = JS_Arg(argc, args, 0);
    const RValue* replaceValue = JS_Arg(argc, args, 1);
    // A RegExp search value takes the pattern path, protected while it runs; any other value is
    // converted to text and replaced once.
    if (JS_IsRegExpValue(searchValue)) {
        GCProtectScope protect(searchValue->pObj);
        ReplacePattern(result, s, searchValue->pObj, replaceValue, &subject.v);
    } else {
        ReplaceText(result, s, searchValue, replaceValue, &subject.v);
    }
}

void JS_String_Search(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const std::string s = ThisTextOrThrow(self);
    JSHeldValue holder;
    QBObjectBase* rx = JS_PatternOf(JS_Arg(argc, args, 0), &holder.v);
    RValue_Free(result);
    *result = RValue_MakeReal(-1);
    if (!rx) return;
    std::vector<int> captures;
    // Runs once from byte 0 without reading or changing lastIndex; captures[0] is the match start
    // in bytes, so "aéb".search(/b/) gives 3.
    if (JS_RegExp_Run(rx, s.c_str(), static_cast<int32_t>(s.size()), 0, &captures) >= 0)
        *result = RValue_MakeReal(captures[0]);
}

void JS_String_Split(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const std::string s = ThisTextOrThrow(self);
    JSHeldValue made;
    QBObjectBase* array = JS_NewArrayResult(&made.v);
    if (!array) return;
    GCProtectScope protectArray(array);
    struct Finish { // the array is the result however the split ends
        RValue* result;
        JSHeldValue& made;
        ~Finish() { JS_SetResult(result, made.Release()); }
    } finish{result, made};
    int64_t limit = -1; // none
    const RValue* limitArg = JS_Arg(argc, args, 1);
    if (argc > 1 && RValue_Kind(limitArg) != VALUE_UNDEFINED) {
        RValue u = RValue_MakeUndefined();
        const int status = JS_ToUint32(&u, limitArg);
        const double d = RValue_Kind(&u) == VALUE_REAL ? u.val : 0;
        RValue_Free(&u);
        if (status == 2) return;
        limit = static_cast<int32_t>(static_cast<uint32_t>(d)); // 2^31 and above: no limit
    }
    const RValue* sepArg = JS_Arg(argc, args, 0);
    if (argc == 0 || RValue_Kind(sepArg) == VALUE_UNDEFINED || RValue_Kind(sepArg) == VALUE_UNSET) {
        JS_ArrayAppendText(array, s.data(), s.size(), JS_ATTR_ALL);
        return;
    }
    QBObjectBase* rx = JS_IsRegExpValue(sepArg) ? sepArg->pObj : nullptr;
    std::string sep;
    if (!rx && JS_ValueText(sepArg, &sep) != 0) JS_ThrowTypeError("NoMessage");
    if (limit == 0) return;
    int64_t elements = 0;
    // Appends bytes [from, to); true when the limit is reached.
    auto append = [&](size_t from, size_t to) {
        JS_ArrayAppendText(array, s.data() + from, to - from, JS_ATTR_ALL);
        ++elements;
        return limit >= 0 && elements >= limit;
    };
    const size_t length = s.size();
    if (!rx) {
        if (length == 0) {
            if (!sep.empty()) append(0, 0);
            return;
        }
        size_t p = 0, q = 0;
        while (q != length) {
            const size_t e = q + sep.size();
            if (e <= length && std::memcmp(s.data() + q, sep.data(), sep.size()) == 0 && e != p) {
                if (append(p, q)) return;
                p = q = e;
            } else {
                ++q;
            }
        }
        append(p, length);
        return;
    }
    GCProtectScope protectRx(rx);
    std::vector<int> captures;
    if (length == 0) {
        if (JS_RegExp_Run(rx, s.c_str(), 0, 0, &captures) < 0) append(0, 0);
        return;
    }
    size_t p = 0, q = 0;
    while (q < length) {
        const int count =
            JS_RegExp_Run(rx, s.c_str(), static_cast<int32_t>(length), static_cast<int32_t>(q), &captures);
        ++q;
        if (count < 0) break; // no match from here means none further on
        const auto e = static_cast<size_t>(captures[1]);
        if (e == p) continue;
        if (append(p, static_cast<size_t>(captures[0]))) return;
        for (int g = 1; g < count; ++g) {
            const int from = captures[2 * g], to = captures[2 * g + 1];
            const bool took = from >= 0 && to >= from;
            if (append(took ? static_cast<size_t>(from) : 0, took ? static_cast<size_t>(to) : 0)) return;
        }
        p = q = e;
    }
    append(p, length);
}
