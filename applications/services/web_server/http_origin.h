// Who a request comes from, as a browser tells it: the Host it named and the Origin of the page
// that sent it. The device answers only for its own names (so a foreign name that resolves to
// the device, the DNS-rebinding form, is refused), lets pages read its replies only from its own
// origin and the origins listed in the access settings, and takes requests that act on it only
// from pages of those origins.
#pragma once

#include <mongoose.h>

// Sets the device's host name (without ".local") and the comma-separated list of further
// origins whose pages may read the replies ("http://host:port" each). Copied.
void http_origin_configure(const char* hostname, const char* allowed_origins);

// An absent Host, an IPv4 literal (with or without a port), "localhost" or the device's host
// name (with or without ".local", any case): true.
bool http_origin_host_is_own(struct mg_http_message* hm);

// The request's Origin is the device's own ("http://" and the request's Host) or a listed one.
// An absent Origin is false.
bool http_origin_is_allowed(struct mg_http_message* hm);

// A request that acts on the device (POST, PUT, DELETE, PATCH, or a websocket upgrade) sent by a
// page of a foreign origin: its Origin, or without one the origin of its Referer, is neither the
// device's own nor a listed one. Browsers send such requests from any page without asking first
// (a form's POST needs no preflight). Without either header (curl, the app, the relays) false.
bool http_origin_is_cross_site(struct mg_http_message* hm);
