// The network layer's in-memory transport, for unit tests: listeners and connections of one or
// more managers inside a process, and a test's own ends of connections (peers), through which a
// test sends bytes in the pieces it chooses (each piece one read for the layer) and reads what
// the layer sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mongoose.h"

struct mg_memory_net;
struct mg_memory_end;

struct mg_memory_net* mg_memory_net_alloc(void);
void mg_memory_net_free(struct mg_memory_net* net);
// The transport, for mg_mgr_init_transport(mgr, mg_memory_transport(), net).
const struct mg_transport* mg_memory_transport(void);

// A test's connection to the listener at `port` (host order); NULL when none listens.
struct mg_memory_end* mg_memory_peer_connect(struct mg_memory_net* net, uint16_t port);
// The same, seen by the listener's side as coming from `peer_ip` to its address `local_ip`
// (IPv4, network order), as a connection accepted on one of several interfaces is.
struct mg_memory_end* mg_memory_peer_connect_from(struct mg_memory_net* net, uint16_t port,
                                                  const uint8_t peer_ip[4],
                                                  const uint8_t local_ip[4]);
// Sends one piece; the layer reads it with one read (or more when its buffer is smaller).
void mg_memory_peer_send(struct mg_memory_end* peer, const void* buf, size_t len);
// Takes up to len bytes of what the layer sent; the count taken.
size_t mg_memory_peer_recv(struct mg_memory_end* peer, void* buf, size_t len);
// The test's end closes; the layer reads the end of the stream.
void mg_memory_peer_close(struct mg_memory_end* peer);
// Whether the layer has closed its end.
bool mg_memory_peer_closed(struct mg_memory_end* peer);
void mg_memory_peer_free(struct mg_memory_end* peer);
