// A core file that calls the hardware layer, which stands above the core. No hardware-layer
// header is on the core's include path, so it declares the function itself; its link alone leaves
// the call to a library the core does not link.
bool vesk_hal_sd_alive(void);

bool vesk_layer_probe(void) {
    return vesk_hal_sd_alive();
}
