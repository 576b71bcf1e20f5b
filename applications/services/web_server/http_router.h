// The web server's router: constant route rows (HttpHandler), the lists of their instances
// (HttpHandlersList) and the two walks over a list, at the headers stage and at the request
// stage of an HTTP request, plus the per-connection slots through which a route takes a
// connection over (ConnectionContext) and the manager's event handler that dispatches to them.
//
// A row is a candidate when the path begins with its `uri` (a plain prefix: an empty one
// matches every path) and the request method matches its `method` pattern (mg_match: "GET",
// "*"). A Custom row's operation gets the rest of the path: the path without the prefix and
// without one leading "/". An operation returns true when it has answered or taken the
// connection over, false when the request is not its own and the walk goes on.
#pragma once

#include <mongoose.h>
#include <stdint.h>

#include <vesk/core/list.h>
#include <vesk/core/vesk_string.h>

typedef enum : uint8_t {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

typedef bool (*HttpHandlerCallback)(const VeskString* rest, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context);

typedef struct {
    const char* uri;
    const char* method;
    HttpHandlerType type;
    union {
        struct {
            const char* path;               // file to serve, or the root folder
            const char* mime_types_custom;  // extra MIME map, or null
            const char* extra_headers;      // header lines added to the reply
        } file;
        struct {
            void* (*ctx_alloc)(void);
            void (*ctx_free)(void* context);
            HttpHandlerCallback on_request;
            HttpHandlerCallback on_headers;
        } custom;
    };
} HttpHandler;

struct HttpHandlerInstance {
    VeskListLink<HttpHandlerInstance> link;
    const HttpHandler* handler;
    void* context;
};

typedef VeskList<HttpHandlerInstance, &HttpHandlerInstance::link> HttpHandlersList;

// Makes an instance of `handler` (its context from ctx_alloc for a Custom row that has one) and
// puts it at the head of the list: a table is added last row first. Instances live for the
// life of the system.
void http_handler_add(HttpHandlersList* list, const HttpHandler* handler);
// Adds `count` rows of a table so that the list is walked in table order.
void http_handler_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count);

bool http_handle_request(struct mg_str path, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm);
bool http_handle_headers(struct mg_str path, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm);

// The slots of a connection that a route has taken over, overlaid on c->data; all empty on a
// new connection.
typedef struct {
    union {
        struct {
            void (*on_open)(struct mg_connection* c, struct mg_http_message* hm);
            void (*on_message)(struct mg_connection* c, struct mg_ws_message* wm);
        } ws;
        struct {
            void (*on_data)(struct mg_connection* c, struct mg_iobuf* recv);
            // Called on every poll and after every send while set: a route that streams a long
            // reply tops up the send buffer here.
            void (*on_drain)(struct mg_connection* c);
        } raw;
    };
    void (*on_close)(struct mg_connection* c);
    void (*on_wakeup)(struct mg_connection* c, const void* data, size_t len);
    void* context;
} ConnectionContext;
static_assert(sizeof(ConnectionContext) <= MG_DATA_SIZE);

inline ConnectionContext* http_connection_context(struct mg_connection* c) {
    return reinterpret_cast<ConnectionContext*>(c->data);
}

// Whether the request's method is exactly `method` ("GET", "POST").
bool http_method_is(struct mg_http_message* hm, const char* method);

// A GET that carries "Sec-WebSocket-Key": the request asks for a websocket.
bool http_is_websocket_upgrade(struct mg_http_message* hm);

// The listener's handler; its data is the root list.
void http_event_handler(struct mg_connection* c, int ev, void* ev_data);

// Ends a request that was refused at the headers stage: its head leaves the receive buffer, the
// HTTP parser is detached and the connection closes once the reply is sent.
void http_connection_drain(struct mg_connection* c, struct mg_http_message* hm);
