// Fuzz target of the network layer's MQTT packet reader: the input read as packets of version 5
// and 4, one after another as the client's handler reads them. A packet that reads must lie
// within the input, its topic, data and properties within the packet, and its property list
// must walk to its end.
#include <mongoose.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

bool inside(struct mg_str part, struct mg_str whole) {
    return part.len == 0 || (part.buf >= whole.buf && part.buf + part.len <= whole.buf + whole.len);
}

void read_all(const uint8_t* data, size_t size, uint8_t version) {
    size_t at = 0;
    while (at < size) {
        struct mg_mqtt_message m;
        const int r = mg_mqtt_parse(data + at, size - at, version, &m);
        if (r != MQTT_OK) return;
        if (m.dgram.len == 0 || m.dgram.len > size - at) abort();
        if (!inside(m.topic, m.dgram) || !inside(m.data, m.dgram)) abort();
        if (m.props_start + m.props_size > m.dgram.len) abort();
        struct mg_mqtt_prop prop;
        size_t ofs = 0, walked = 0;
        while ((ofs = mg_mqtt_next_prop(&m, &prop, ofs)) > 0) {
            if (!inside(prop.key, m.dgram) || !inside(prop.val, m.dgram)) abort();
            walked = ofs;
        }
        if (walked != m.props_size) abort();  // the reader checked every property
        at += m.dgram.len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_all(data, size, 5);
    read_all(data, size, 4);
    return 0;
}
