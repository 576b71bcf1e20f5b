// The IRQ line and the handshake; see intercom_i.h.
#include "intercom_i.h"

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

namespace {

constexpr IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

void intercom_gpio_irq_callback(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    // One request per armed line: the next handshake re-arms it when it succeeds.
    vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
    intercom->irq_armed = false;
    vesk_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventSyncRequested);
}

// An edge latched before the line is armed (this side's own pulse, which the line's triggers
// still saw) is no request of the co-processor's: the pending bits are cleared as it opens.
void intercom_irq_arm(Intercom* intercom) {
    vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeInterruptFall);
    VeskCriticalSection critical;
    if (intercom->irq_armed) return;
    vesk_hal_gpio_add_int_callback(&gpio_917_irq, intercom_gpio_irq_callback, intercom);
    vesk_hal_gpio_disable_int_callback(&gpio_917_irq);
    vesk_hal_gpio_enable_int_callback(&gpio_917_irq);
    intercom->irq_armed = true;
}

void intercom_irq_disarm(Intercom* intercom) {
    VeskCriticalSection critical;
    if (!intercom->irq_armed) return;
    vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
    intercom->irq_armed = false;
}

}  // namespace

// Tells the co-processor that a handshake follows: the line pulled low for 10 us (open drain),
// let go, then an input without pull. The line's own interrupt is disarmed first, so the pulse
// is not taken for a request of the co-processor's.
void intercom_sync_request(Intercom* intercom) {
    intercom_irq_disarm(intercom);
    vesk_hal_gpio_write(&gpio_917_irq, true);
    vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeOutputOpenDrain);
    vesk_hal_gpio_write(&gpio_917_irq, false);
    vesk_delay_us(kIrqPulseUs);
    vesk_hal_gpio_write(&gpio_917_irq, true);
    vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeInput);
}

namespace {

// One step, byte-wise on the port: pass after pass for at most 1000 ms, the leader sent (every
// pass when repeated, else on the first), then one byte read if one has come: the leader back
// ends the step with success, any other byte is dropped.
bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence& sequence) {
    const uint32_t start = vesk_get_tick();
    bool first = true;
    while (vesk_get_tick() - start < kSyncStepMs) {
        if (first || sequence.repeat_leader) {
            first = false;
            if (vesk_hal_serial_tx(intercom->serial, &sequence.leader, 1, kSyncByteTimeoutMs) !=
                1) {
                return false;
            }
            if (!vesk_hal_serial_tx_wait_complete(intercom->serial, kSyncByteTimeoutMs)) {
                return false;
            }
        }
        if (vesk_hal_serial_rx_available(intercom->serial) &&
            vesk_hal_serial_rx(intercom->serial) == sequence.leader) {
            return true;
        }
        vesk_delay_ms(sequence.interval);
    }
    return false;
}

}  // namespace

// The handshake, in the service thread, which holds the transmit path. The receive thread gives
// up the port for it and takes it back after, whatever the result.
bool intercom_try_sync(Intercom* intercom) {
    vesk_thread_flags_set(intercom->rx_thread_id, IntercomThreadFlagSyncStarted);
    vesk_check(vesk_semaphore_acquire(intercom->sync_semaphore, VeskWaitForever) == VeskStatusOk);
    // Bytes that came before the handshake (a frame cut short by it) are no answer to it.
    vesk_hal_serial_clear(intercom->serial, VeskHalSerialDirectionRx);
    bool synced = true;
    for (const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if (!intercom_sync_sequence(intercom, sequence)) {
            synced = false;
            break;
        }
    }
    if (synced) {
        intercom_irq_arm(intercom);
        // Only the transmitter is flushed: every stray echo came before the last one, and what
        // follows it is the co-processor's first frame, which it may send at once (RTS holds the
        // rest until reception runs again).
        vesk_hal_serial_clear(intercom->serial, VeskHalSerialDirectionTx);
        intercom_publish_sync_state(intercom, true);
        vesk_log_debug(kTag, "In sync: frames sent %lu, received %lu, corrupted %lu",
                       static_cast<unsigned long>(intercom->frames_sent.load()),
                       static_cast<unsigned long>(intercom->frames_received.load()),
                       static_cast<unsigned long>(intercom->frames_corrupted.load()));
        intercom->is_initial_sync_done = true;
        vesk_delay_ms(kSyncSettleMs);
        intercom->tx_path_held = false;
        vesk_check(vesk_semaphore_release(intercom->tx_semaphore) == VeskStatusOk);
    } else if (intercom->is_initial_sync_done) {
        intercom_error_handler(intercom, IntercomErrorSync);
    }
    vesk_thread_flags_set(intercom->rx_thread_id, IntercomThreadFlagSyncFinished);
    vesk_check(vesk_semaphore_acquire(intercom->sync_semaphore, VeskWaitForever) == VeskStatusOk);
    return synced;
}

// A handshake after the first, once the service holds the transmit path. The last frame leaves
// the transmitter whole before it; one that this side asks for is announced on the IRQ line.
void intercom_resync(Intercom* intercom) {
    const uint8_t reasons = intercom->pending_resync;
    intercom->pending_resync = 0;
    vesk_hal_serial_tx_wait_complete(intercom->serial, kSyncByteTimeoutMs);
    if (reasons & kResyncFraming) intercom_sync_request(intercom);
    intercom_try_sync(intercom);
}

// A handshake asked for: at once when the transmit path is free (or the service holds it
// already), else after the frame that holds it has been sent, so that the handshake's bytes
// never interleave with a frame's.
void intercom_request_resync(Intercom* intercom, uint8_t reason) {
    intercom->pending_resync |= reason;
    if (intercom->tx_in_flight) return;
    if (!intercom->tx_path_held) {
        if (vesk_semaphore_acquire(intercom->tx_semaphore, 0) != VeskStatusOk) return;
        intercom->tx_path_held = true;
    }
    intercom_resync(intercom);
}
