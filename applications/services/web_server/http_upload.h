// The streamed upload of the storage and asset routes: at the headers stage the route hands the
// request here, which takes the connection over and writes the body to storage while it arrives,
// so a body is never held in memory.
//
// The body goes to "<path>.part" first and replaces the file at `path` only once every announced
// byte is in: an upload that fails or is cut short leaves the old file as it was. A request
// without Content-Length (a chunked one) gets 411 and stores nothing; a path that an upload is
// already writing gets 409. Bytes beyond the announced length are dropped. Every refusal closes
// the connection after its reply, without reading the body.
#pragma once

#include <mongoose.h>

// The log texts of one route family: the tag, the verb of "<verb> len = %u path = %s" and the
// close line.
typedef struct {
    const char* tag;
    const char* start_verb;
    const char* close_text;
} HttpUploadTexts;

// Starts the upload of the request's body into `path` (an absolute storage path of at most 95
// characters that the caller's rule admitted); the reply comes when the body is in.
void http_upload_start(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                       const HttpUploadTexts* texts);

// True when an upload is writing `path`, a file below it, or a folder above it (letter case
// ignored, as the volume does).
bool http_upload_touches(const char* path);
