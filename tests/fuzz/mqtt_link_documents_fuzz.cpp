// The account service's link documents as received on "link/otp" and "link/token": the input as
// either payload. A document read whole gives a PIN of 1 to 15 characters and a session id that
// is one topic level; a refused one leaves the destination as it was. The system heap and the log
// are stood in for by the C library and silence.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mqtt_link_documents.h>
#include <mqtt_topics.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

void* memmgr_malloc(size_t size) {
    return malloc(size);
}

void* memmgr_calloc(size_t count, size_t size) {
    return calloc(count, size);
}

void memmgr_free(void* pointer) {
    free(pointer);
}

bool memmgr_heap_is_ready(void) {
    return false;
}

size_t memmgr_heap_get_max_free_block(void) {
    return SIZE_MAX;
}

void vesk_log_vprint_format(VeskLogLevel, const char*, const char*, va_list) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VeskString* error = vesk_string_alloc();
    MqttLinkOtp otp = {"same", 7};
    if (mqtt_link_otp_read(data, size, &otp, error)) {
        const size_t len = strlen(otp.code);
        if (len == 0 || len > MQTT_LINK_PIN_MAX_LEN) abort();
    } else if (strcmp(otp.code, "same") != 0 || otp.expires_at != 7) {
        abort();
    }
    MqttLinkToken link = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(),
                          vesk_string_alloc()};
    vesk_string_set_str(link.token, "kept");
    if (mqtt_link_token_read(data, size, &link, error)) {
        const VeskString* id = link.session_id;
        if (!mqtt_topic_level_is_valid(mg_str_n(vesk_string_get_cstr(id), vesk_string_size(id))) ||
            vesk_string_empty(link.email) || vesk_string_empty(link.user_id) ||
            vesk_string_size(link.token) > kMqttLinkTokenMaxLength)
            abort();
    } else if (strcmp(vesk_string_get_cstr(link.token), "kept") != 0) {
        abort();
    }
    vesk_string_free(link.session_id);
    vesk_string_free(link.token);
    vesk_string_free(link.email);
    vesk_string_free(link.user_id);
    vesk_string_free(error);
    return 0;
}
