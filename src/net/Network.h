// Network.h: the networking subsystem's place in the program: the script built-ins (network_*), the asynchronous
// networking event (other event 68) and the runner hooks (the frame's socket poll, shutdown, -networkdebug).
//
// Event maps (each a new ds_map posted on the async request list with subtype 68, destroyed after delivery):
//   type 1 connected / 2 disconnected: "id" server, "socket" client, "port" server's port, "other_port", "ip"
//   type 3 data: "id", "buffer" (a new buffer deleted after the event), "size", "ip", "port"
//   type 4 connect result: "socket", "id", "succeeded" 1 or 0, "ip", "port"
#pragma once

#include <cstdint>

constexpr int kNetworkEvent = 68;

// Clears the socket table and registers the built-ins (the "Networking.." registration phase).
void InitNetworkingFunctions();
// Plugs the subsystem into the runner: registrar, Network_Process in the frame, Network_Shutdown at shutdown.
void Network_Install();

void Network_PostConnectEvent(int serverId, int socketId, int port, int otherPort, const char* ip, bool connected);
void Network_PostDataEvent(int socketId, int bufferId, int size);
void Network_PostConnectResult(int socketId, bool succeeded);
