// DebugGameData.cpp: the game description the debugger asks for once connected (command 2): code blocks, objects
// and their events, scripts, built-in function, variable and string names, rooms' creation code, timelines; and the
// debug side file as it was read (command 21). Every code block is named by the address of its bytecode.
#include <algorithm>

#include "debug/DebugInternal.h"
#include "debug/DebugLink.h"
#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "gamedata/GameDebugInfo.h"
#include "runner/Timeline.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

namespace {

// Each tag opens one section of the game description, in the order Debug_SendGameData writes them.
constexpr uint32_t kTagVersion = 0x5645525F, kTagCode = 0x434F4445, kTagObjects = 0x4F424A5F, kTagScripts = 0x53435254,
                   kTagFunctions = 0x46554E43, kTagCreationCode = 0x43434F44, kTagTimelines = 0x544D4C4E;
constexpr uint32_t kProtocolVersion = 13;
constexpr uint32_t kOsLinux = 6;

// The address of the bytecode buffer, or 0 without code or buffer. Debug_WriteCallStack names code
// by the same address, which lets the debugger match a stack entry to a block described here.
uint64_t CodeAddress(const CCode* code) {
    return code && code->m_pVM ? uint64_t(uintptr_t(static_cast<uint8_t*>(code->m_pVM->m_pBuffer))) : 0;
}

// Both words are sent even for null code, as all ones and address 0, so a reference has a fixed
// length.
void CodeReference(DebugReply& reply, const CCode* code) {
    reply.U32(code ? uint32_t(code->m_index) : 0xFFFFFFFFu);
    reply.U64(CodeAddress(code));
}

void Objects(DebugReply& reply) {
    reply.U32(kTagObjects);
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t count = 0;
    for (int i = 0; i < Object_Count(); ++i) {
        CObjectDef* obj = Object_Get(i);
        // Unused indexes are left out, which is why each object sends its own index and the count
        // is patched in afterwards.
        if (!obj) continue;
        ++count;
        reply.U32(uint32_t(obj->index));
        reply.U32(uint32_t(obj->flags & (OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT)));
        reply.U32(uint32_t(obj->sprite));
        reply.U32(uint32_t(obj->mask));
        reply.U32(uint32_t(obj->depth));
        reply.U32(uint32_t(obj->parentIndex));
        reply.String(obj->name.c_str());
        for (int type = 0; type < EVENT_TYPE_COUNT; ++type) {
            // The object's own events of this type (inherited ones belong to the ancestor), by subtype.
            std::vector<std::pair<int, CCode*>> own;
            // An event's key holds the type in its upper 32 bits and the subtype in the lower:
            // 0x300000002 is type 3, subtype 2. An event whose owner is another object is
            // inherited and is skipped.
            for (const auto& e : obj->events)
                if (int(e.first >> 32) == type && e.second && e.second->owner == obj->index)
                    own.emplace_back(int(uint32_t(e.first)), e.second->code);
            // Sorted here so that the reply does not depend on the order in which the container
            // yields its events.
            std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            reply.U32(uint32_t(own.size()));
            for (const auto& [subtype, code] : own) {
                reply.U32(uint32_t(subtype));
                CodeReference(reply, code);
                reply.String(code ? code->m_pName : nullptr);
            }
        }
    }
    reply.PatchU32(countAt, count);
}

void Scripts(DebugReply& reply) {
    reply.U32(kTagScripts);
    const int count = Script_Count();
    reply.U32(uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const CScript* s = Script_Get(i);
        const CCode* code = s ? static_cast<CCode*>(s->m_pCode) : nullptr;
        // A script without code sends only the marker and its name; the two addresses are left
        // out, so the reader has to test the marker before going on.
        if (!code) {
            reply.U32(0xFFFFFFFFu);
        } else {
            // Dropping the top bit keeps a real index from ever equalling the all-ones marker
            // above.
            reply.U32(uint32_t(code->m_index) & 0x7FFFFFFFu);
            reply.U64(CodeAddress(code));
            // Several scripts may share one buffer, so the entry point is sent as well: a buffer
            // at 0x1000 with a start offset of 0x40 gives 0x1040.
            reply.U64(CodeAddress(code) + uint64_t(code->m_startOffset));
        }
        reply.String(s ? s->m_pName : nullptr);
    }
}

void Functions(DebugReply& reply) {
    reply.U32(kTagFunctions);
    const int builtins = Function_Count();
    reply.U32(uint32_t(builtins));
    for (int i = 0; i < builtins; ++i) {
        const BuiltinFunction* f = Function_GetRecord(i);
        // A missing record still sends a string, because a function is identified by its position
        // in this list. The string constants at the end are positional too, and an absent text
        // goes out as an empty string.
        reply.String(f ? f->name : nullptr);
    }
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t named = 0;
    const int slots = Code_Variable_SlotNameCount();
    for (int i = 0; i < slots; ++i) {
        const char* name = Code_Variable_Name(VARIABLE_SLOT_BASE + i);
        // Unnamed slots are skipped, so position says nothing here; each name is preceded by its
        // full variable key and the count is patched in.
        if (!name || strcmp(name, "<unknown variable>") == 0) continue;
        reply.S32(VARIABLE_SLOT_BASE + i);
        reply.String(name);
        ++named;
    }
    reply.PatchU32(countAt, named);
    reply.U32(uint32_t(VM_StringConstants.Count()));
    for (int i = 0; i < VM_StringConstants.Count(); ++i)
        reply.ShortString(VM_StringConstants[i].text ? VM_StringConstants[i].text : "");
}

void RoomCode(DebugReply& reply) {
    reply.U32(kTagCreationCode);
    const int rooms = Room_Count();
    reply.U32(uint32_t(rooms));
    // Runs on across all rooms and advances only for instances that are sent. If the first room
    // sends two, they take names 0 and 1 and the next room begins at name 2.
    int instanceName = 0;
    for (int i = 0; i < rooms; ++i) {
        const CRoom* room = Room_Get(i);
        reply.String(room ? room->name.c_str() : nullptr);
        if (room && room->creationCode) {
            reply.U32(uint32_t(room->creationCode->m_index));
            reply.U64(CodeAddress(room->creationCode));
        } else {
            // Only the marker is sent here; unlike in CodeReference, no address follows it.
            reply.U32(0xFFFFFFFFu);
        }
        const size_t countAt = reply.Size();
        reply.U32(0);
        uint32_t count = 0;
        if (room && room->contents) {
            for (const RoomInstanceRecord& rec : room->contents->instances) {
                const CCode* code = Code_GetCode(rec.creationCode);
                // A skipped record must not use up a name, or the names of all later instances
                // would shift.
                if (rec.id < 0 || !code) continue;
                CodeReference(reply, code);
                reply.String(instanceName < DebugInfo_InstanceNameCount() ? DebugInfo_InstanceName(instanceName)
                                                                          : nullptr);
                ++instanceName;
                reply.U32(uint32_t(rec.id));
                ++count;
            }
        }
        reply.PatchU32(countAt, count);
    }
}

void Timelines(DebugReply& reply) {
    reply.U32(kTagTimelines);
    const int count = TimeLine_Count();
    reply.U32(uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const CTimeLine* t = TimeLine_Get(i);
        reply.String(t ? TimeLine_Name(i) : nullptr);
        // A missing timeline still sends a name and a zero count, so that positions in the reply
        // stay equal to timeline indexes.
        const int moments = t ? t->GetMomentCount() : 0;
        reply.U32(uint32_t(moments));
        for (int m = 0; m < moments; ++m) {
            reply.U32(uint32_t(t->GetMomentTime(m)));
            const uint64_t entry = t->GetMomentEntry(m);
            const CCode* code = nullptr;
            // A moment's entry is either a script or an event, packed into one 64-bit value, so it
            // has to be tested before it is unpacked. If neither yields code, an empty reference
            // is sent.
            if (TimeLine_IsScriptEntry(entry)) {
                const CScript* s = Script_Get(TimeLine_EntryScript(entry));
                code = s ? static_cast<CCode*>(s->m_pCode) : nullptr;
            } else if (const CEvent* e = TimeLine_EntryEvent(entry)) {
                code = e->code;
            }
            CodeReference(reply, code);
        }
    }
}

} // namespace

// Writes the code blocks itself and lets one helper per section append the rest to the same reply.
// The sections follow each other without lengths, so their order is part of the format.
void Debug_SendGameData(DebugReply& reply) {
    reply.Header(kDbgGameData);
    reply.U32(kTagVersion);
    reply.U32(kProtocolVersion);
    reply.U32(kOsLinux);

    reply.U32(kTagCode);
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t codes = 0;
    // The blocks form a linked list, so their number is known only at its end and replaces the
    // zero reserved above.
    for (const CCode* c = Code_ListHead(); c; c = c->m_pNext, ++codes) {
        reply.U32(uint32_t(c->m_index));
        reply.String(c->m_pName);
    }
    reply.PatchU32(countAt, codes);
    DebugConsole->Output("%d code buffers added (%d)\n", int(codes), int(reply.Size()));

    Objects(reply);
    Scripts(reply);
    Functions(reply);
    RoomCode(reply);
    Timelines(reply);
    reply.Finish();
}

void Debug_SendQBDebug(DebugReply& reply) {
    // The opening words are written by hand instead of through Header, as this reply carries no
    // command number. The file's bytes follow unchanged, or a single zero word when there is no
    // file.
    reply.U32(kDebugMagic);
    reply.U32(0);
    if (DebugInfo_Image() && DebugInfo_ImageSize() > 0)
        reply.Raw(DebugInfo_Image(), DebugInfo_ImageSize());
    else
        reply.U32(0);
    reply.Finish();
    DebugConsole->Output("Debug_SendQBDebug: packet size %d\n", int(reply.Size()));
}
