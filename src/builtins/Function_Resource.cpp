// Function_Resource.cpp: the resource family's built-ins for assets of any kind (asset_get_index, asset_get_type),
// the tag built-ins over the tag store, the script built-ins (script_exists, script_get_name, script_execute,
// script_execute_ext), the font settings that need no font, the texture-group lists and the texture debug level;
// the family's registrar ends the file.
#include "builtins/ResourceFamily.h"

#include "audio/AudioEngine.h"
#include "foundation/Console.h"
#include "gamedata/Header.h"
#include "graphics/FontSettings.h"
#include "graphics/TextureGroups.h"
#include "motion/Motion.h"
#include "render/Background.h"
#include "render/Sprite.h"
#include "runner/Tags.h"
#include "runner/Timeline.h"
#include "value/JSConvert.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "vm/AssetKinds.h"
#include "vm/BuiltinRegistrars.h"
#include "vm/Constants.h"
#include "vm/JSRuntime.h"
#include "vm/Script.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

#include <string>
#include <vector>

namespace {

// Gives every built-in below the parameter list that Function_Add expects. The bodies use result,
// self, other, argc and args, which are declared only here.
#define RES_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// A missing argument comes back as nullptr, which lets callers tell it from one that was passed.
// Only the upper bound is tested, so the position must not be negative.
const RValue* Arg(const RValue* args, int argc, int i) { return i < argc ? &args[i] : nullptr; }

// Accepts nullptr, so the answer of Arg can be handed in without a test of its own.
bool IsText(const RValue* v) { return v && RValue_Kind(v) == VALUE_STRING; }

void SetEmptyArray(RValue& result) { RValue_CreateArray(&result, 0); }

// The array is created at its full length inside the result and then filled in place, so the
// result owns it from the start and the element indices match the list's.
void SetTextArray(RValue& result, const std::vector<std::string>& texts) {
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, int32_t(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) RValue_CreateString(&a->m_elements[i], texts[i].c_str());
}

// Script numbers are reals, so each index is converted on the way in; an empty list gives an array
// of length 0.
void SetRealArray(RValue& result, const std::vector<int>& values) {
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) a->m_elements[i] = RValue_MakeReal(values[i]);
}

// ---- assets -------------------------------------------------------------------------------------------------------

RES_BUILTIN(F_AssetGetIndex) {
    // An asset's index, else a copy of the newest named constant of that exact name, else -1.
    Code_Constant_Resolve(Arg_GetString(args, argc, 0), &result);
}

// The lookup reports the kind through its second argument, and that kind is used only when an
// index was found. An unknown name therefore leaves the preset ASSET_NONE in the result.
RES_BUILTIN(F_AssetGetType) {
    result = RValue_MakeReal(ASSET_NONE);
    int kind = ASSET_NONE;
    if (Asset_GetIndexByName(Arg_GetString(args, argc, 0), &kind) >= 0) result = RValue_MakeReal(kind);
}

// ---- tags ---------------------------------------------------------------------------------------------------------

// Reads the tag argument at `position` (0-based) into `out`: a text gives itself, an array its texts in order.
// Anything else writes the debug-console line and gives false: the built-in keeps its preset.
bool TagList(const char* builtin, const RValue* args, int argc, int position, std::vector<std::string>* out) {
    // Emptied first, so the caller's list holds only this argument's texts, and nothing at all
    // after most failures.
    out->clear();
    const RValue* v = Arg(args, argc, position);
    if (IsText(v)) {
        out->push_back(RValue_StringText(v));
        return true;
    }
    // A missing argument is nullptr here and falls through to the message at the end, like a
    // number would.
    if (v && RValue_Kind(v) == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* a = v->pArray;
        // An array without element storage is refused, while one with storage and length 0 is
        // accepted and gives an empty tag list.
        if (!a || !a->m_elements) {
            // The message counts parameters from 1, hence the added one.
            DebugConsole->Output("%s: array parameter %d invalid\n", builtin, position + 1);
            return false;
        }
        // Elements that are not texts are passed over without a message: ["a", 5, "b"] gives the
        // tags "a" and "b".
        for (int32_t i = 0; i < a->m_length; ++i)
            if (IsText(&a->m_elements[i])) out->push_back(RValue_StringText(&a->m_elements[i]));
        return true;
    }
    DebugConsole->Output("%s: parameter %d should be string or array of strings\n", builtin, position + 1);
    return false;
}

// The asset argument 0: a text names the asset (index and kind -1 when nothing bears the name); a number is an
// index whose kind is the argument at `kindPosition`, which must be there. False after the error.
bool AssetArgument(const char* builtin, const RValue* args, int argc, int kindPosition, int* index, int* kind) {
    *index = -1;
    *kind = ASSET_NONE;
    // With no arguments at all Arg gives nullptr, which is not a text, so control goes on to the
    // missing-kind error below.
    if (IsText(Arg(args, argc, 0))) {
        *index = Asset_GetIndexByName(RValue_StringText(&args[0]), kind);
        // Resets the kind whatever the lookup wrote, so that an unknown name always yields the
        // same pair. It still counts as success: the tag store is then asked about index -1.
        if (*index < 0) *kind = ASSET_NONE;
        return true;
    }
    // A bare number is ambiguous, since sprite 5 and room 5 share it. So asset_get_tags("name")
    // works with one argument, while asset_get_tags(5) is an error.
    if (kindPosition >= argc) {
        Runtime_Error("%s() - asset type argument is required", builtin);
        return false;
    }
    *index = Arg_GetInt32(args, argc, 0);
    *kind = Arg_GetInt32(args, argc, kindPosition);
    return true;
}

RES_BUILTIN(F_TagGetAssetIds) {
    // Preset before any check, so each early return below leaves the script with an empty array it
    // can loop over.
    SetEmptyArray(result);
    if (argc != 2) {
        Runtime_Error("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::vector<std::string> tags;
    if (!TagList("tag_get_asset_ids", args, argc, 0, &tags)) return;
    // The second argument is the asset kind that narrows the search; it is read only once the tags
    // are accepted.
    SetRealArray(result, Tags_GetAssetIds(tags, Arg_GetInt32(args, argc, 1)));
}

RES_BUILTIN(F_TagGetAssets) {
    SetEmptyArray(result);
    if (argc != 1) {
        Runtime_Error("tag_get_assets() - wrong number of arguments");
        return;
    }
    std::vector<std::string> tags;
    if (!TagList("tag_get_assets", args, argc, 0, &tags)) return;
    // Gives names where tag_get_asset_ids gives indices, and takes no kind.
    SetTextArray(result, Tags_GetAssets(tags));
}

RES_BUILTIN(F_AssetGetTags) {
    SetEmptyArray(result);
    if (argc < 1 || argc > 2) {
        Runtime_Error("tag_get_assets() - wrong number of arguments");
        return;
    }
    // Left without a value on purpose of the call below: AssetArgument writes both before it can
    // return.
    int index, kind;
    // The kind stands at position 1 here, because this built-in has no tag argument between the
    // asset and its kind.
    if (!AssetArgument("asset_get_tags", args, argc, 1, &index, &kind)) return;
    std::vector<std::string> tags;
    // When the store gives false, the empty array preset above stays as the answer.
    if (Tags_GetTags(index, kind, &tags)) SetTextArray(result, tags);
}

// The three forms (asset, tags, [kind]) of add, remove and the two tests.
enum class TagOp { Add, Remove, HasAll, HasAny };

// One body for four built-ins, so their argument checks stay alike. It checks the count, then the
// asset, then the tags, and touches the tag store only when all three pass.
void TagChange(RValue& result, int argc, RValue* args, TagOp op) {
    // The preset 0 is what the script sees after any failed check.
    result = RValue_MakeReal(0);
    const char* name = op == TagOp::Add      ? "asset_add_tags"
                       : op == TagOp::Remove ? "asset_remove_tags"
                       : op == TagOp::HasAll ? "asset_has_tag"
                                             : "asset_has_any_tag";
    if (argc < 2 || argc > 3) {
        Runtime_Error("%s() - wrong number of arguments", name);
        return;
    }
    int index, kind;
    // The kind is the third argument here, after the tags; it may be left out when the asset is
    // given by name.
    if (!AssetArgument(name, args, argc, 2, &index, &kind)) return;
    std::vector<std::string> tags;
    if (!TagList(op == TagOp::HasAny ? "asset_has_tag" : name, args, argc, 1, &tags)) return;
    bool done = false;
    // Each member of TagOp has its own case, so a new operation needs one here, or it reports 0
    // without doing anything.
    switch (op) {
    case TagOp::Add: done = Tags_AddTags(index, kind, tags); break;
    case TagOp::Remove: done = Tags_RemoveTags(index, kind, tags); break;
    // The last argument makes the difference between the two tests: true asks for all the tags,
    // false for at least one.
    case TagOp::HasAll: done = Tags_AssetHasTags(index, kind, tags, true); break;
    case TagOp::HasAny: done = Tags_AssetHasTags(index, kind, tags, false); break;
    }
    result = RValue_MakeReal(done ? 1 : 0);
}

RES_BUILTIN(F_AssetAddTags) { TagChange(result, argc, args, TagOp::Add); }
RES_BUILTIN(F_AssetRemoveTags) { TagChange(result, argc, args, TagOp::Remove); }
// The plural form asks whether every listed tag is present; F_AssetHasAnyTag is content with one.
RES_BUILTIN(F_AssetHasTags) { TagChange(result, argc, args, TagOp::HasAll); }
RES_BUILTIN(F_AssetHasAnyTag) { TagChange(result, argc, args, TagOp::HasAny); }

// Takes the asset and an optional kind but no tags, so it does its own argument check instead of
// going through TagChange.
RES_BUILTIN(F_AssetClearTags) {
    result = RValue_MakeReal(0);
    if (argc < 1 || argc > 2) {
        Runtime_Error("asset_clear_tags() - wrong number of arguments");
        return;
    }
    int index, kind;
    if (!AssetArgument("asset_clear_tags", args, argc, 1, &index, &kind)) return;
    result = RValue_MakeReal(Tags_ClearTags(index, kind) ? 1 : 0);
}

// ---- scripts ------------------------------------------------------------------------------------------------------

RES_BUILTIN(F_ScriptExists) { result = RValue_MakeReal(Script_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0); }

// Accepts a method value as well as a number. A callable object is tried first, because the
// numeric reading below is meant for plain indices.
RES_BUILTIN(F_ScriptGetName) {
    const RValue* v = Arg(args, argc, 0);
    if (v && JS_IsCallable(v)) {
        // The cast is not checked at run time; it relies on the JS_IsCallable test just above.
        const auto* fn = static_cast<const CScriptRef*>(v->pObj);
        // A function without a name leaves the result as it came in.
        if (fn->m_name) RValue_SetString(&result, fn->m_name);
        return;
    }
    const int index = Arg_GetInt32(args, argc, 0);
    // Numbers from 100000 up are read as scripts and numbers below Function_Count() as built-ins.
    // Negative numbers and those in the gap between the two give "<unknown>".
    if (index >= FUNCTION_INDEX_SCRIPT)
        RValue_SetString(&result, Script_GetName(index));
    else if (index >= 0 && index < Function_Count())
        RValue_SetString(&result, Function_GetRecord(index)->name);
    else
        RValue_SetString(&result, "<unknown>");
}

// Calls the function at `index` (a built-in below the table's count, else a script at index - 100000) with the
// arguments, which a script consumes (it releases them). False when neither exists.
bool CallByIndex(int index, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // With the script base at 100000, index 12 calls built-in 12 and index 100007 calls script 7.
    // An index between the table's end and the base fits neither and gives false.
    if (index >= 0 && index < FUNCTION_INDEX_SCRIPT && index < Function_Count()) {
        BuiltinFunction* record = Function_GetRecord(index);
        // Lives until the return below, so the called built-in's name is in force for the whole of
        // its routine.
        CurrentBuiltinScope scope(record->name);
        record->routine(result, self, other, argc, args);
        // True says only that the function existed and was called, not that it succeeded.
        return true;
    }
    // The range test stands first, so the subtraction is made only for indices at or above the
    // base and cannot give a negative script number.
    if (index < FUNCTION_INDEX_SCRIPT || !Script_Exists(index - FUNCTION_INDEX_SCRIPT)) return false;
    // Releases the old result before the script writes its own; on the path above this is left to
    // the built-in's routine.
    RValue_Free(&result);
    Script_Execute(index - FUNCTION_INDEX_SCRIPT, self, other, argc, &result, args);
    return true;
}

RES_BUILTIN(F_ScriptExecute) {
    // A method value (a script or function bound to its self) is called as such, like script_execute_ext does:
    // read as an index it would name whatever script or built-in its function's number happens to be.
    const RValue* target = Arg(args, argc, 0);
    // A target that is not null proves argc is at least 1, so argc - 1 cannot be negative in the
    // call below. Without scriptExtras in the game header the value is read as an index instead.
    if (g_GameHeader.scriptExtras && target && RValue_Kind(target) == VALUE_OBJECT && JS_IsCallable(target)) {
        JS_CallMethod(self, &result, target, argc - 1, args + 1);
        return;
    }
    const int index = Arg_GetInt32(args, argc, 0);
    // The first argument is the target, so the called function sees the rest. With no arguments
    // the count stays 0 and the pointer is not moved.
    if (!CallByIndex(index, result, self, other, argc > 0 ? argc - 1 : 0, argc > 0 ? args + 1 : args))
        Runtime_Error("Trying to execute non-existing script.");
}

// Copies of the values (the value rules: strings and arrays gain a reference), released on destruction.
struct ArgumentBlock {
    // Owns one reference for each string or array among the values.
    std::vector<RValue> values;
    ArgumentBlock(const RValue* from, int32_t count) {
        // Every slot starts as undefined, so the copy below writes over a valid value and not over
        // raw memory. A count of zero or less makes an empty block.
        values.resize(size_t(count > 0 ? count : 0), RValue_MakeUndefined());
        for (int32_t i = 0; i < count; ++i) RValue_CopyInto(&values[size_t(i)], &from[i]);
    }
    ~ArgumentBlock() {
        for (RValue& v : values) RValue_Free(&v);
    }
    // A copied block would hold the same references and release them a second time, so copying is
    // ruled out.
    ArgumentBlock(const ArgumentBlock&) = delete;
    ArgumentBlock& operator=(const ArgumentBlock&) = delete;
    RValue* Data() { return values.data(); }
    int Count() const { return int(values.size()); }
};

RES_BUILTIN(F_ScriptExecuteExt) {
    // The argument list: the elements of the array argument, from the offset on, at most count of them.
    const RValue* list = nullptr;
    // Stays 0 when the second argument is missing or not an array; the target is then called
    // without arguments.
    int32_t length = 0;
    const RValue* array = Arg(args, argc, 1);
    if (array && RValue_Kind(array) == VALUE_ARRAY && array->pArray && array->pArray->m_elements) {
        list = array->pArray->m_elements;
        length = array->pArray->m_length;
    }
    if (argc >= 3) {
        const int32_t offset = Arg_GetInt32(args, argc, 2);
        // An offset equal to the length is allowed and leaves nothing to pass; one beyond it is an
        // error.
        if (offset < 0 || offset > length) {
            Runtime_Error("array base offset %d is out of range 0..%d", offset, length);
            return; // when errors are only logged, nothing is called
        }
        // The list is null only with length 0, and the range check then lets only offset 0
        // through, so skipping the step loses nothing.
        if (list) list += offset;
        // From here the length counts what is left after the offset: five elements with offset 2
        // leave three.
        length -= offset;
    }
    if (argc >= 4) {
        const int32_t count = Arg_GetInt32(args, argc, 3);
        // The count can only shorten the list. With three elements left, a count of 2 passes two,
        // 10 passes all three, and 0 or a negative one passes none.
        if (count < length) length = count < 1 ? 0 : count;
    }
    // The called function gets copies: it may change or shorten the array the elements came from.
    ArgumentBlock block(list, length);
    const RValue* target = Arg(args, argc, 0);
    // The same choice as in script_execute, but the method receives the copies in the block.
    if (g_GameHeader.scriptExtras && target && RValue_Kind(target) == VALUE_OBJECT && JS_IsCallable(target)) {
        JS_CallMethod(self, &result, target, block.Count(), block.Data());
        return;
    }
    const int index = Arg_GetInt32(args, argc, 0);
    // The block is released when this function ends, after the call has returned.
    if (!CallByIndex(index, result, self, other, block.Count(), block.Data()))
        Runtime_Error("Trying to execute non-existing script.");
}

// ---- fonts (settings only) ----------------------------------------------------------------------------------------

RES_BUILTIN(F_FontSetCacheSize) { result = RValue_MakeReal(0); }
// Stores the setting that font_add_get_enable_aa reads back; the result is not written.
RES_BUILTIN(F_FontAddEnableAA) { Font_SetAddAntiAlias(Arg_GetBool(args, argc, 0)); }
RES_BUILTIN(F_FontAddGetEnableAA) { result = RValue_MakeReal(Font_GetAddAntiAlias() ? 1 : 0); }

// ---- texture groups -----------------------------------------------------------------------------------------------

enum class GroupList { Textures, Sprites, Fonts, Tilesets };

// Shared by the four list built-ins. A wrong argument count leaves -1, while an unknown group
// gives an empty array, so a script can loop over the answer without testing the name first.
void GroupListResult(RValue& result, int argc, RValue* args, GroupList which, const char* builtin) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("%s() - needs the name of the texture group", builtin);
        return;
    }
    const TextureGroupInfo* g = TextureGroup_Find(Arg_GetString(args, argc, 0));
    std::vector<int> values;
    if (g) {
        const std::vector<int32_t>& list = which == GroupList::Textures  ? g->textures
                                           : which == GroupList::Sprites ? g->sprites
                                           : which == GroupList::Fonts   ? g->fonts
                                                                         : g->tilesets;
        // Copied into a vector of int, the type SetRealArray takes; the group's own list is not
        // changed.
        values.assign(list.begin(), list.end());
    }
    SetRealArray(result, values);
}

RES_BUILTIN(F_TextureGroupGetTextures) {
    GroupListResult(result, argc, args, GroupList::Textures, "texturegroup_get_textures");
}
RES_BUILTIN(F_TextureGroupGetSprites) {
    GroupListResult(result, argc, args, GroupList::Sprites, "texturegroup_get_sprites");
}
RES_BUILTIN(F_TextureGroupGetFonts) { GroupListResult(result, argc, args, GroupList::Fonts, "texturegroup_get_fonts"); }
RES_BUILTIN(F_TextureGroupGetTilesets) {
    GroupListResult(result, argc, args, GroupList::Tilesets, "texturegroup_get_tilesets");
}

RES_BUILTIN(F_TextureDebugMessages) {
    // The answer is -1 whatever level is set, so it says nothing about success.
    result = RValue_MakeReal(-1);
    Texture_SetDebugLevel(Arg_GetInt32(args, argc, 0));
}

// ---- the asset kinds already in the program -----------------------------------------------------------------------

const char* ObjectName(int index) { return Object_Exists(index) ? Object_GetName(index) : nullptr; }
// This and its neighbours turn an index that does not exist into nullptr before any name is asked
// for. They serve as the index-to-name half of the pairs set in Resource_Install.
const char* SpriteName(int index) { return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr; }
const char* RoomName(int index) { return Room_Exists(index) ? Room_GetName(index) : nullptr; }
const char* ScriptName(int index) { return Script_Exists(index) ? Script_GetName(index) : nullptr; }
const char* TimelineName(int index) { return TimeLine_Exists(index) ? TimeLine_Name(index) : nullptr; }
const char* BackgroundName(int index) { return Background_Exists(index) ? Background_GetName(index) : nullptr; }
// Sounds have only this name-to-index half.
int SoundFind(const char* name) { return Audio_FindSoundByName(name); }

} // namespace

// Runs as a registrar of the Resource phase, handed over by Resource_Install. The sprite, font,
// object, path and room groups are registered from here at fixed places between the family's own
// names.
void InitResourceFunctions() {
    Function_Add("asset_get_index", F_AssetGetIndex, 1, false);
    Function_Add("asset_get_type", F_AssetGetType, 1, false);
    Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2, false);
    Function_Add("tag_get_assets", F_TagGetAssets, 1, false);
    // Registered with one argument, though the routine also takes the kind as an optional second.
    Function_Add("asset_get_tags", F_AssetGetTags, 1, false);
    Function_Add("asset_add_tags", F_AssetAddTags, 2, false);
    Function_Add("asset_remove_tags", F_AssetRemoveTags, 2, false);
    Function_Add("asset_has_tags", F_AssetHasTags, 2, false);
    Function_Add("asset_has_any_tag", F_AssetHasAnyTag, 2, false);
    Function_Add("asset_clear_tags", F_AssetClearTags, 1, false);
    Function_Add("script_exists", F_ScriptExists, 1, false);
    Function_Add("script_get_name", F_ScriptGetName, 1, false);
    // Registered with -1 instead of a count, since this routine and the next take a varying number
    // of arguments and check argc themselves.
    Function_Add("script_execute", F_ScriptExecute, -1, false);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, false);
    Resource_RegisterSpriteFunctions();

    Function_Add("font_set_cache_size", F_FontSetCacheSize, 2, false);
    Function_Add("font_add_enable_aa", F_FontAddEnableAA, 1, false);
    Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAA, 0, false);
    Resource_RegisterFontFunctions();

    Resource_RegisterObjectFunctions();
    Path_RegisterFunctions();
    Resource_RegisterRoomFunctions();

    // The texture names belong to the newer runtime mode.
    if (g_NewerRuntimeMode) {
        // The mode is read once, while this registrar runs, so it has to be settled before then; a
        // later change neither adds nor removes these names.
        Function_Add("texturegroup_get_textures", F_TextureGroupGetTextures, 1, false);
        Function_Add("texturegroup_get_sprites", F_TextureGroupGetSprites, 1, false);
        Function_Add("texturegroup_get_fonts", F_TextureGroupGetFonts, 1, false);
        Function_Add("texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1, false);
        Function_Add("texture_debug_messages", F_TextureDebugMessages, 1, false);
    }
}

// Connects the family to the rest of the program: it sets the name lookups for each asset kind,
// installs the tag store, texture groups and fonts, and leaves the built-ins to their registration
// phase.
void Resource_Install() {
    // Each pair holds the search from name to index first and the way back from index to name
    // second.
    Asset_SetKindLookup(ASSET_OBJECT, {Object_FindByName, ObjectName});
    Asset_SetKindLookup(ASSET_SPRITE, {Sprite_Find, SpriteName});
    // Sounds are found by name but give none back: tag_get_assets never lists them.
    Asset_SetKindLookup(ASSET_SOUND, {SoundFind, nullptr});
    Asset_SetKindLookup(ASSET_BACKGROUND, {Background_Find, BackgroundName});
    Asset_SetKindLookup(ASSET_ROOM, {Room_FindByName, RoomName});
    Asset_SetKindLookup(ASSET_SCRIPT, {Script_FindAsset, ScriptName});
    Asset_SetKindLookup(ASSET_TIMELINE, {TimeLine_FindByName, TimelineName});
    Tags_Install();
    TextureGroups_Install();
    Resource_InstallFonts();
    // Only queued here: the built-ins are added when the Resource phase runs its registrars.
    Runner_AddRegistrar(RegistrationPhase::Resource, InitResourceFunctions);
}
