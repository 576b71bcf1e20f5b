// The control channel's socket: control.sock in the state directory, a Unix stream socket that
// speaks the line protocol of sim_control.h to any number of clients (tools/simctl is one). A
// re-executed simulator takes the listening socket over, so clients reconnect to the same path
// while the device restarts.
#pragma once

#include <string>

struct ControlSocketOptions {
    // Carried across a re-execution: the previous run's listening socket.
    int fd = -1;
};

// The carried --control-fd, kept in `options` (which must outlive the parse).
void control_socket_register_options(ControlSocketOptions* options);
// Listens on `path` (or takes over the carried socket) and starts the channel's thread, before the
// kernel starts. False with a message when it cannot.
bool control_socket_open(const ControlSocketOptions& options, const std::string& path,
                         std::string* error);
// Lets the channel serve requests, once the kernel and the models are ready (clients that
// connect earlier wait). Allocates nothing.
void control_socket_serve(void);
// The carried option of a re-execution; "" when no socket is open.
std::string control_socket_fd_arg(void);
// Lets the listening socket survive exec. Allocates nothing: safe on the reset path.
void control_socket_prepare_exec(void);
