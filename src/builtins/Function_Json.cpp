// Function_Json.cpp: json_encode, json_decode, json_stringify and json_parse, between ds_maps or any script value
// and JSON text, under the rules of ds/Json.h.
#include "builtins/JsonFamily.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/BuiltinSupport.h"
#include "ds/DSPools.h"
#include "ds/Json.h"

namespace {

// Releases a json-c tree when the scope ends (also when a runtime error unwinds through it).
struct NodeHolder {
    // The tree being held; null is allowed.
    json_object* node;
    ~NodeHolder() { json_object_put(node); }
};

void SetJsonText(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// The result is "" first, so an id that DS_MapToJSONString cannot convert returns the empty text.
void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetJsonText(result, std::string());
    std::string text;
    if (DS_MapToJSONString(Arg_GetInt32(args, argc, 0), &text)) SetJsonText(result, text);
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Runtime_Error("json_stringify expects a parameter");
        return;
    }
    // The tree is released when this scope ends, after its text has been copied into the result.
    NodeHolder tree{JSON_FromRValue(&args[0])};
    SetJsonText(result, JSON_NodeText(tree.node));
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result stays undefined on either error path.
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("json_parse : expects a string argument");
        return;
    }
    const char* text = RValue_StringText(&args[0]);
    // A null text is parsed as zero bytes.
    NodeHolder tree{JSON_Parse(text, text ? std::strlen(text) : 0)};
    if (tree.node == nullptr) {
        Runtime_Error("JSON parse error");
        return;
    }
    JSON_ToRValue(&result, tree.node);
}

// The object text a ds_map is read from: a text that is not one object becomes the member "default".
std::string Wrapped(const std::string& text) {
    // Whitespace is trimmed only to test the first and last characters, and the returned text
    // keeps it. For example, " [1,2] " gives { "default" :  [1,2]  }, and hello gives { "default"
    // : "hello" }.
    size_t first = 0, last = text.size();
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    const bool blank = first >= last;
    const char a = blank ? 0 : text[first];
    const char z = blank ? 0 : text[last - 1];
    if (a == '{' && z == '}') return text;
    if (a == '[' && z == ']') return "{ \"default\" : " + text + " }";
    return "{ \"default\" : \"" + text + "\" }";
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeReal(-1);
    std::string text;
    if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_STRING) {
        const char* s = RValue_StringText(&args[0]);
        if (s == nullptr || *s == '\0') return;
        text = s;
    } else {
        // A non-string argument is formatted with two decimals, so 3 becomes { "default" : "3.00"
        // }.
        char number[400];
        std::snprintf(number, sizeof number, "%.2f", Arg_GetReal(args, argc, 0));
        text = std::string("{ \"default\" : \"") + number + "\" }";
    }
    // Removes a leading UTF-8 byte order mark.
    if (text.size() > 2 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.erase(0, 3);
    text = Wrapped(text);
    NodeHolder tree{JSON_Parse(text.data(), text.size())};
    // If the text is not an object, or fails to parse, it is tried once more as the string value
    // of "default". If that also fails, the result stays -1.
    if (tree.node == nullptr || json_object_get_type(tree.node) != json_type_object) {
        json_object_put(tree.node);
        const std::string again = "{ \"default\" : \"" + text + "\" }";
        tree.node = JSON_Parse(again.data(), again.size());
        if (tree.node == nullptr || json_object_get_type(tree.node) != json_type_object) return;
    }
    // The result is the id of the new ds_map built from the object.
    result = RValue_MakeReal(JSON_ObjectToDsMap(tree.node));
}

} // namespace

// Registers the four JSON built-ins, each taking one argument.
void InitJsonFunctions() {
    Function_Add("json_encode", F_JsonEncode, 1, false);
    Function_Add("json_decode", F_JsonDecode, 1, false);
    Function_Add("json_stringify", F_JsonStringify, 1, false);
    Function_Add("json_parse", F_JsonParse, 1, false);
}
