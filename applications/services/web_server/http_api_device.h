// The device routes of the "/api" list: status, name, time, audio and key input, each a module
// of its own (http_api_status.h, http_api_name.h, http_api_time.h, http_api_audio.h,
// http_api_input.h).
#pragma once

// The start hook: registers the rows of every device route module.
void http_api_device_on_system_start(void);
