// JSJson.cpp: the JSON object (parse and stringify). Values are written and scalars read by the engine's JSON
// rules (ds/Json.h); parsed objects become plain script objects and parsed arrays Array objects here.
//
// Depth: the parser refuses nesting beyond json-c's default of 32 levels, so reading never recurses deeper; the
// writer stops at its own depth limit, so neither side can exhaust the stack.
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ds/Json.h"
#include "script/JSTextLib.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/RefArray.h"

void JSON_ValueToRValue(RValue* result, json_object* node) {
    switch (node ? json_object_get_type(node) : json_type_null) {
    case json_type_object: {
        QBObjectBase* obj = JS_NewObject();
        JS_SetResultObject(result, obj);
        GCProtectScope protect(obj);
        json_object_object_foreach(node, key, member) {
            JSHeldValue v;
            JSON_ValueToRValue(&v.v, member);
            obj->AddRValue(key, &v.v, JS_ATTR_ALL);
        }
        return;
    }
    case json_type_array: {
        QBObjectBase* array = JS_NewArrayResult(result);
        if (!array) return;
        GCProtectScope protect(array);
        QBObjectBase* store = JS_ArrayElementStore(array);
        const size_t count = json_object_array_length(node);
        for (size_t i = 0; store && i < count; ++i) {
            JSHeldValue v;
            JSON_ValueToRValue(&v.v, json_object_array_get_idx(node, i));
            JS_ArrayStore(store, i, &v.v);
        }
        return;
    }
    default: JSON_ScalarToRValue(node, result); return;
    }
}

// ---- the JSON object -------------------------------------------------------------------------------------------------

void JS_JSON_Parse(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    std::string text;
    const int status = JS_ValueText(JS_Arg(argc, args, 0), &text);
    if (status == 2) return;
    if (status != 0) JS_ThrowTypeError("Could not convert JSON.parse argument to string before parsing");
    bool failed = false;
    size_t stop = 0;
    json_object* root = JSON_Parse(text.c_str(), text.size(), &failed, &stop);
    struct Put {
        json_object* node;
        ~Put() { json_object_put(node); }
    } put{root};
    if (stop < text.size()) {
        char message[96];
        std::snprintf(message, sizeof message, "JSON.parse - unexpected non-whitespace character at pos %d of input",
                      static_cast<int>(stop));
        JS_ThrowSyntaxError(message);
    }
    if (failed) JS_ThrowSyntaxError("JSON.parse - error parsing input data");
    JSON_ValueToRValue(result, root);
}

void JS_JSON_Stringify(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    json_object* node = JSON_FromRValue(JS_Arg(argc, args, 0));
    const std::string text = JSON_NodeText(node);
    json_object_put(node);
    JS_SetResultString(result, text.c_str());
}

void JS_JSON_Init() {
    static const JSMethod kMethods[] = {{"parse", JS_JSON_Parse, 0}, {"stringify", JS_JSON_Stringify, 0}};
    QBObjectBase* json = JS_NewPrototype("JSON");
    JS_AddMethods(json, kMethods);
    JS_AddGlobal("JSON", json);
}
