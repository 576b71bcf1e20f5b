// The "/api/name" routes over the device-name service: GET {"name":"..."} (JSON-escaped), POST
// {"name": string} (400 "Bad Request" for a body that does not parse or holds no string "name";
// 400 with the service's own text when it refuses the name).
#pragma once

// The start hook's part: registers the name rows (GET and POST) of the "/api" list.
void http_api_name_register(void);
