// The host's side of the USB network tests, in a file of its own because the host's socket
// headers and the IP stack's cannot meet in one: a free port on the loopback, a one-request HTTP
// server there, and a transfer through nc.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <thread>

namespace host_peers {

// A TCP port of 127.0.0.1 that nothing listens on now.
uint16_t free_loopback_port();

// Listens on 127.0.0.1 (listening once the constructor returns), answers one request with
// `body` and ends; waits at most 60 s for it.
class HttpServer {
  public:
    explicit HttpServer(std::string body);
    ~HttpServer();
    uint16_t port() const { return port_; }
    // After the request: its first line ("" when none came).
    std::string join();

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string body_;
    std::string request_line_;
    std::thread thread_;
};

// Listens on 127.0.0.1 (listening once the constructor returns) and sends back everything one
// connection sends until it closes: the host's own reference for an echo through the device.
class EchoServer {
  public:
    EchoServer();
    ~EchoServer();
    uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// `bytes` pseudo-random bytes through `nc -N 127.0.0.1 <port>` (nc writes them and reads what
// comes back until the peer closes, within nc's idle limit): true when what came back is the
// same, byte for byte; else false with `error`. `seconds` is the time nc ran.
bool nc_echo(uint16_t port, size_t bytes, std::string* error, double* seconds = nullptr);

}  // namespace host_peers
