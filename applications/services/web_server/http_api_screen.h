// The screen routes of the local HTTP API: what the two displays show.
//
// - GET "/api/screen?display=0|1": one frame, copied under the GUI lock, as standard base64 plus
//   "\r\n" with the content type "image/bmp" (the web interface reads it as text). The front
//   display (0) is its RGB888 buffer unchanged, 72 x 16 x 3 = 3456 bytes; the back display (1) is
//   its 160 x 80 grey pixels packed to 4 bits, 6400 bytes: byte i = (pixel 2i+1 & 0xF0) |
//   (pixel 2i >> 4). Any other value, or none: 400 "Wrong display".
// - GET "/api/screen/ws" (a websocket upgrade): at most kApiStreamingMaxClients clients, a further
//   one gets 400 "Exceed max clients count". A client sends the text {"display":0} or
//   {"display":1} and gets "Start streaming..." (first choice), "Change screen" (the other
//   display), "Same screen ignore" (the same), "Wrong display value" (a missing or other value)
//   or "Unknown client state" (while a ping is outstanding); a text that is not JSON closes it.
//   Binary frames from a client are ignored. The device sends each frame of the chosen display
//   RLE-compressed (rle.h; blocks of 3 bytes for the front, 2 for the back) as one binary frame,
//   and a ping every kApiStreamingHeartbeatMs; a client that has not answered one (a pong, or a
//   ping of its own) by the next heartbeat is closed.
//
// While at least one client is connected the thread "FrameUpd" copies and compresses a frame
// every kApiStreamingFramePauseMs, of the one display watched (SingleScreen) or of both in turn
// (DualScreen), and wakes the clients of that display; "WebSrv" sends the frame. A client whose
// send buffer still holds a frame skips the next one rather than letting its buffer grow.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "http_router.h"

constexpr size_t kApiStreamingMaxClients = 4;
constexpr uint32_t kApiStreamingHeartbeatMs = 10000;
constexpr uint32_t kApiStreamingFramePauseMs = 100;
constexpr size_t kApiStreamingCompressedSize = 7000;
constexpr size_t kApiStreamingRawSize = 6400;

// The start hook: registers the "screen" and "screen/ws" rows of the "/api" list.
void http_api_screen_on_system_start(void);
