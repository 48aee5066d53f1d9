// NetTestSupport.h: what the networking tests share: a fixture that starts from an empty socket table with the
// async events' maps and buffers wired, the events drained into plain records, the release console captured,
// servers opened on a free port of their own, script-style sockets, and the frame's poll repeated until a
// condition holds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ds/DSMap.h"
#include "ds/DSServices.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Timing.h"
#include "net/Network.h"
#include "net/Rely.h"
#include "net/Server.h"
#include "net/Socket.h"

struct NetEvent {
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::vector<uint8_t> data; // a data event's buffer, read while the event was delivered
    bool bufferGone = false;   // the buffer no longer existed once the event had been delivered

    double Num(const char* key) const {
        auto it = numbers.find(key);
        return it == numbers.end() ? -12345 : it->second;
    }
    std::string Text(const char* key) const {
        auto it = texts.find(key);
        return it == texts.end() ? "<none>" : it->second;
    }
    std::string DataText() const { return std::string(data.begin(), data.end()); }
};

class NetTest : public ::testing::Test {
protected:
    static inline std::vector<NetEvent>* s_events = nullptr;
    static inline std::string* s_log = nullptr;
    std::vector<NetEvent> m_events;
    std::string m_log;

    void SetUp() override {
        Timing_Init();
        DS_InstallServices();
        Async_Clear();
        Socket_ClearTable();
        Rely_Reset();
        g_NetworkConnectTimeout = 50000;
        g_NetworkAsyncConnect = false;
        g_NetworkDebug = false;
        s_events = &m_events;
        s_log = &m_log;
        Console_SetCapture([](const char* text) { *s_log += text; });
    }

    void TearDown() override {
        Network_Shutdown();
        Rely_Reset();
        Drain();
        Console_SetCapture(nullptr);
        s_events = nullptr;
        s_log = nullptr;
    }

    static std::string MapText(const RValue* v) {
        const char* t = RValue_StringText(v);
        return t ? t : "";
    }

    static void Handle(int subtype) {
        if (subtype != kNetworkEvent) return;
        NetEvent e;
        CDS_Map* map = DS_GetMap(async_load);
        if (!map) return;
        for (const char* key : {"type", "id", "socket", "port", "other_port", "ip", "buffer", "size", "succeeded"}) {
            RValue k;
            RValue_CreateString(&k, key);
            if (const RValue* pair = map->Find(&k)) {
                const RValue* v = pair + 1; // key, then value
                if (RValue_StringText(v))
                    e.texts[key] = MapText(v);
                else
                    e.numbers[key] = v->val;
            }
            RValue_Free(&k);
        }
        if (e.numbers.count("buffer"))
            if (IBuffer* b = Buffer_Get(int(e.numbers["buffer"]))) e.data.assign(b->Data(), b->Data() + b->Size());
        s_events->push_back(e);
    }

    // Delivers every posted event into m_events (appended) and checks that each data event's buffer went with it.
    void Drain() {
        const size_t first = m_events.size();
        Async_ProcessRequests(Handle);
        for (size_t i = first; i < m_events.size(); ++i)
            if (m_events[i].numbers.count("buffer"))
                m_events[i].bufferGone = Buffer_Get(int(m_events[i].numbers["buffer"])) == nullptr;
    }

    // Polls (the frame's Network_Process) until the condition holds over the drained events or two seconds pass.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
        const int64_t start = Timing_Time();
        for (;;) {
            Network_Process();
            Drain();
            if (done()) return true;
            if (Timing_Time() - start > int64_t(timeoutMs) * 1000) return false;
            usleep(2000);
        }
    }
    void Pump(int times) {
        for (int i = 0; i < times; ++i) {
            Network_Process();
            Drain();
            usleep(2000);
        }
    }

    std::vector<NetEvent> EventsOfType(int type) const {
        std::vector<NetEvent> out;
        for (const NetEvent& e : m_events)
            if (e.Num("type") == type) out.push_back(e);
        return out;
    }

    // A port for this process: test programs run in parallel, so each starts from a base of its own and moves on
    // while the port is taken.
    static int NextPort() {
        static int next = 20000 + int(getpid() % 2000) * 10;
        return next++;
    }

    // A server of the kind on a free port; its id, and the port in *port.
    int OpenServer(int kind, int maxClients, bool raw, int* port) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int p = NextPort();
            const int id = Network_CreateServer(kind, p, maxClients, raw);
            if (id >= 0) {
                *port = p;
                return id;
            }
        }
        ADD_FAILURE() << "no free port for a server";
        return -1;
    }

    // A socket as network_create_socket makes it; its id.
    static int NewSocket(int kind) {
        const int slot = Socket_AllocSlot();
        auto* s = new qbSocket(kind);
        s->id = slot;
        s->receive.resize(65536);
        g_SocketTable[slot].socket = s;
        if (Socket_IsDatagramKind(kind)) s->CreateSocket();
        return slot;
    }
    // A UDP socket bound to a free port; its id, and the port in *port.
    int NewBoundUDP(int* port) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int id = NewSocket(kSocketUDP);
            const int p = NextPort();
            if (PlatSock_Bind(Sock(id)->handle, uint16_t(p)) == 0) {
                *port = p;
                return id;
            }
            FreeSocket(id);
        }
        ADD_FAILURE() << "no free port for a UDP socket";
        return -1;
    }
    static qbSocket* Sock(int id) { return g_SocketTable[id].socket; }
    static qbServer* Server(int id) { return g_SocketTable[id].server; }

    static std::vector<uint8_t> Packet(const std::string& payload) {
        std::vector<uint8_t> p(kNetHeaderSize + payload.size());
        Net_WriteU32(p.data(), kNetPacketMagic);
        Net_WriteU32(p.data() + 4, kNetHeaderSize);
        Net_WriteU32(p.data() + 8, uint32_t(payload.size()));
        memcpy(p.data() + kNetHeaderSize, payload.data(), payload.size());
        return p;
    }
    static int SendBytes(qbSocket* s, const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        return PlatSock_Send(s->handle, bytes.data() + from, int(to - from));
    }
    bool LogHas(const std::string& text) const { return m_log.find(text) != std::string::npos; }
};
