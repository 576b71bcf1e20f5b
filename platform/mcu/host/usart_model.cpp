// Host model of the serial ports' transmitters. The line behind a port is a sink of the host
// (the simulator's log port, a test's capture); the transmitter never waits for it, as a real
// transmitter shifts its bits out whether or not anything listens, so the FIFO always has room
// and a transmission is complete as soon as it is written. Receive, flow control and DMA are not
// modelled yet.
#include "mcu/usart.h"

#include "mcu_host_models.h"

namespace {

struct Port {
    bool enabled;
    uint32_t baud_rate;
    McuHostUsartSink sink;
    bool has_sink;
};

Port g_ports[McuUsartCount] = {};

Port* port_of(McuUsart port) {
    return port < McuUsartCount ? &g_ports[port] : nullptr;
}

}  // namespace

void mcu_usart_enable(McuUsart port, uint32_t baud_rate) {
    Port* p = port_of(port);
    if (!p) return;
    p->enabled = true;
    p->baud_rate = baud_rate;
    if (p->has_sink && p->sink.opened) p->sink.opened(baud_rate, p->sink.context);
}

void mcu_usart_disable(McuUsart port) {
    Port* p = port_of(port);
    if (!p || !p->enabled) return;
    p->enabled = false;
    if (p->has_sink && p->sink.closed) p->sink.closed(p->sink.context);
}

bool mcu_usart_is_enabled(McuUsart port) {
    Port* p = port_of(port);
    return p && p->enabled;
}

bool mcu_usart_tx_fifo_not_full(McuUsart port) {
    return port_of(port) != nullptr;
}

void mcu_usart_tx_write(McuUsart port, uint8_t byte) {
    Port* p = port_of(port);
    if (!p || !p->enabled || !p->has_sink || !p->sink.write) return;
    p->sink.write(&byte, 1, p->sink.context);
}

bool mcu_usart_tx_complete(McuUsart port) {
    return port_of(port) != nullptr;
}

void mcu_host_usart_set_sink(McuUsart port, const McuHostUsartSink* sink) {
    Port* p = port_of(port);
    if (!p) return;
    p->has_sink = sink != nullptr;
    p->sink = sink ? *sink : McuHostUsartSink{};
}

uint32_t mcu_host_usart_get_baud_rate(McuUsart port) {
    Port* p = port_of(port);
    return p && p->enabled ? p->baud_rate : 0;
}
