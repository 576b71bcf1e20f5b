// What the "/api" route modules share once their row has matched: the choice of one of their
// routes by the rest of the path and the method, and the opening of the service's record (503
// with the module's text when the service does not run).
#pragma once

#include <mongoose.h>
#include <stddef.h>

#include <vesk/core/vesk_string.h>

// One route of a module: the exact rest of the path, the method, and the module's number for it.
typedef struct {
    const char* rest;
    const char* method;
    int route;
} HttpApiRoute;

// The number of the route of `table` that the request names, or -1 for none.
int http_api_route_find(const HttpApiRoute* table, size_t count, const VeskString* rest,
                        struct mg_http_message* hm);
template <size_t N>
int http_api_route_find(const HttpApiRoute (&table)[N], const VeskString* rest,
                        struct mg_http_message* hm) {
    return http_api_route_find(table, N, rest, hm);
}

// The record `name` opened (to be closed by the caller), or null once 503 `not_available` has
// been answered.
void* http_api_record_open(struct mg_connection* c, struct mg_http_message* hm, const char* name,
                           const char* not_available);
