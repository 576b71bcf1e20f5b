// The "/api/matter" routes over the Matter service, documents as unformatted JSON:
// "commissioning" GET (the number of fabrics and the latest commissioning status with its time
// when known), POST (opens the commissioning window: {"available_until" (real-time-clock
// milliseconds, as text), "qr_code", "manual_code"}) and DELETE (every fabric forgotten); and
// "endpoint/1", the on/off switch, GET {"type":"switch","state":bool} and POST {"type":"switch",
// "state": bool, "startup": "off"|"on"|"toggle"|"last"} (at least one of the two; an unknown
// start-up mode reads as "off"; a malformed body or a path below it gets 400 "Bad Request").
// Every call is bounded by the service's own time-out; a failure or a missing record answers 503
// "Matter unavailable".
#pragma once

// The start hook's part: registers the Matter row of the "/api" list.
void http_api_matter_register(void);
