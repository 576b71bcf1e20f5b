// The HTTPS test's application thread; see radio_tests.h.
#include <string.h>

#include <mongoose.h>
#include <mongoose_fs.h>
#include <network.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "radio_tests.h"

namespace {

constexpr char kTag[] = "HttpsTest";
constexpr char kUrl[] = HTTPS_TEST_URL;
constexpr char kCaBundlePath[] = "/ext/apps_assets/ca/cacert.pem";
// A larger bundle is refused before it is read.
constexpr size_t kCaBundleMaxSize = 512u * 1024u;
constexpr int kPollMs = 1000;

struct HttpTestApp {
    struct mg_mgr mgr;
    bool done;
};

// The bundle, ending in a zero, through the network layer's file system; null when it is missing,
// empty, too large or cannot be read whole.
char* read_ca_bundle(size_t* length) {
    struct mg_fs* fs = http_fs_get();
    size_t size = 0;
    if ((fs->st(kCaBundlePath, &size, nullptr) & MG_FS_READ) == 0 || size == 0 ||
        size > kCaBundleMaxSize) {
        return nullptr;
    }
    void* fd = fs->op(kCaBundlePath, MG_FS_READ);
    if (fd == nullptr) return nullptr;
    auto* text = static_cast<char*>(memmgr_malloc(size + 1));
    const size_t read = fs->rd(fd, text, size);
    fs->cl(fd);
    if (read != size) {
        memmgr_free(text);
        return nullptr;
    }
    text[size] = '\0';
    *length = size;
    return text;
}

void log_message(const char* text, size_t length) {
    vesk_log_info(kTag, "Data received: %.*s", static_cast<int>(length), text);
}

void send_request(struct mg_connection* c) {
    const struct mg_str host = mg_url_host(kUrl);
    mg_printf(c, "GET %s HTTP/1.0\r\nHost: %.*s\r\n\r\n", mg_url_uri(kUrl),
              static_cast<int>(host.len), host.buf);
}

void on_connect(struct mg_connection* c) {
    if (!mg_url_is_ssl(kUrl)) {
        send_request(c);
        return;
    }
    size_t length = 0;
    char* ca = read_ca_bundle(&length);
    if (ca == nullptr) {
        vesk_log_error(kTag, "Failed to read CA bundle from %s", kCaBundlePath);
        c->is_closing = 1;
        return;
    }
    const struct mg_tls_opts opts = {mg_str_n(ca, length), mg_url_host(kUrl)};
    mg_tls_init(c, &opts);  // a bundle or name it refuses is an MG_EV_ERROR
    memmgr_free(ca);
}

void on_event(struct mg_connection* c, int ev, void* ev_data) {
    auto* app = static_cast<HttpTestApp*>(c->fn_data);
    switch (ev) {
        case MG_EV_ERROR:
            vesk_log_error(kTag, "Error occurred: %s", static_cast<const char*>(ev_data));
            app->done = true;
            break;
        case MG_EV_CONNECT:
            on_connect(c);
            break;
        case MG_EV_TLS_HS:
            vesk_log_info(kTag, "TLS handshake successful");
            // The request goes out once the session is up, so that it is never sent in the clear.
            send_request(c);
            break;
        case MG_EV_HTTP_MSG: {
            const auto* message = static_cast<const struct mg_http_message*>(ev_data);
            log_message(message->message.buf, message->message.len);
            c->is_closing = 1;
            app->done = true;
            break;
        }
        case MG_EV_CLOSE:
            if (!app->done) {
                // A response without a length ends with the connection (HTTP/1.0): what came is
                // the whole message. Anything else (refused, cut, closed by us) has no page.
                struct mg_http_message message;
                if (!c->is_tls_hs && c->recv.len > 0 &&
                    mg_http_parse(reinterpret_cast<const char*>(c->recv.buf), c->recv.len,
                                  &message) > 0) {
                    log_message(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
                } else {
                    vesk_log_warn(kTag, "Connection closed");
                }
            }
            app->done = true;
            break;
        default:
            break;
    }
}

}  // namespace

int32_t https_test_app(void* context) {
    (void)context;
    HttpTestApp app = {};
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    mg_mgr_init(&app.mgr);
    vesk_log_info(kTag, "Connecting to %s", kUrl);
    if (mg_http_connect(&app.mgr, kUrl, on_event, &app) == nullptr) {
        vesk_log_error(kTag, "Error occurred: %s", "cannot connect");
        app.done = true;
    }
    while (!app.done) mg_mgr_poll(&app.mgr, kPollMs);
    mg_mgr_free(&app.mgr);
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
    return 0;
}
