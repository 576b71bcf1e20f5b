// Memory streams: a stream over a buffer in the system heap that grows as it is written, for data
// that is built or edited before it goes anywhere.
#pragma once

#include "stream.h"

// An empty memory stream; stream_free frees it.
Stream* memory_stream_alloc(void);
