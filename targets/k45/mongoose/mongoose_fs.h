// The network layer's file system on the firmware: its operations over the storage service, each
// opening the record "storage" for its own duration, logged under "MongooseGlue" (at debug
// level; reads and writes at trace level). Failures are reported to the layer as NULL, false or
// 0; nothing here stops the system.
#pragma once

#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

extern struct mg_fs mg_fs_morlund;

// The file system the web server and the clients read their files through.
struct mg_fs* http_fs_get(void);

#ifdef __cplusplus
}
#endif
