// The message application (the system table's row "Message", application id "message"): one
// text on the front display, for example the desktop's report that an application failed to
// start.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The most characters shown; a longer text is cut.
inline constexpr size_t kMessageMaxLength = 63;

// The argument is the text (null: "Hello There"), shown as it is.
int32_t message_app(void* context);
