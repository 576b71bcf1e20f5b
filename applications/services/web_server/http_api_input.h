// The "/api/input" routes over the input service (log tag "HttpInput"): POST "?key=<name>"
// presses and releases the first key whose name begins with the value; GET with a websocket
// upgrade opens a socket whose text messages are JSON objects of key names with 1 (press, when
// not held) or 0 (release, when held). The names "up" and "down" inject InputKeyDown and
// InputKeyUp: the encoder's sense on the device is the other way round. Every socket shares one
// key state; when one closes, every key held (by whichever socket) is released. A message that is
// not JSON closes its socket. Any other request gets 405; an input service that does not run,
// 503 "Input service not available".
#pragma once

// The start hook's part: registers the input row of the "/api" list.
void http_api_input_register(void);
