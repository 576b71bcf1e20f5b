// The "/api/ble" routes over the Bluetooth service: POST "enable" and "disable" (404 "Unable to
// start BLE", "Unable to stop BLE" when refused), GET "status" as formatted JSON {"state",
// "address" (only while a central is connected), "pairing"}, DELETE "pairing" (503 "Unable to
// remove pairing"). Every call is bounded by the service's own answer time-out, and a command
// the service cannot carry out yet (while the stack starts) is refused at once. Without the
// record "ble" the routes answer 503 "BLE service not available".
#pragma once

// The start hook's part: registers the Bluetooth row of the "/api" list.
void http_api_ble_register(void);
