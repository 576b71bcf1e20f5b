// The firmware's tables: the services the thread "Init" starts, the applications the loader
// runs, the hooks run once after start-up, and the commands of the command line. They are
// generated at build time from applications.list (tools/gen_applications.py); each is a
// constant array with a count.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cli/cli_command.h>
#include <vesk/core/thread.h>

typedef enum : uint8_t {
    MorlundInternalApplicationFlagDefault = 0,
    MorlundInternalApplicationFlagInsomniaSafe = 1,
} MorlundInternalApplicationFlag;

// One row of the service and application tables.
typedef struct {
    VeskThreadCallback app;  // the entry; given the thread's context, returns a return code
    const char* name;        // a service's thread name, an application's display name
    const char* appid;       // the thread's application id (its /data and /assets folders)
    size_t stack_size;       // bytes, a multiple of 4
    MorlundInternalApplicationFlag flags;
} MorlundInternalApplication;

// Run once after the services have started.
typedef void (*MorlundInternalOnStartHook)(void);

// One row of the command table.
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;  // the command word
    size_t stack_size;
    CliCommandFlag flags;
} MorlundInternalCommandApplication;

extern const MorlundInternalApplication MORLUND_SERVICES[];
extern const size_t MORLUND_SERVICES_COUNT;
extern const MorlundInternalApplication MORLUND_SYSTEM_APPS[];
extern const size_t MORLUND_SYSTEM_APPS_COUNT;
extern const MorlundInternalApplication MORLUND_APPS[];
extern const size_t MORLUND_APPS_COUNT;
extern const MorlundInternalApplication MORLUND_DEBUG_APPS[];
extern const size_t MORLUND_DEBUG_APPS_COUNT;
extern const MorlundInternalApplication MORLUND_SETTINGS_APPS[];
extern const size_t MORLUND_SETTINGS_APPS_COUNT;
extern const MorlundInternalOnStartHook MORLUND_ON_SYSTEM_START[];
extern const size_t MORLUND_ON_SYSTEM_START_COUNT;
extern const MorlundInternalCommandApplication MORLUND_CLI_COMMANDS[];
extern const size_t MORLUND_CLI_COMMANDS_COUNT;

// The application the loader starts at boot; "" for none.
extern const char* MORLUND_AUTORUN_APP_NAME;
