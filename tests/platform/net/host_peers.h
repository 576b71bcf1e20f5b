// The host's side of the USB network tests, in a file of its own because the host's socket
// headers and the IP stack's cannot meet in one: a free port on the loopback, a one-request HTTP
// server there, and a transfer through nc.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <thread>

namespace host_peers {

// A TCP port of 127.0.0.1 that nothing listens on now.
uint16_t free_loopback_port();

// A listener on 127.0.0.1 (listening once the constructor returns) whose thread serves the first
// connection, accepted within 60 s, with what `serve` was given, then closes it.
class OneConnectionServer {
  public:
    OneConnectionServer(const OneConnectionServer&) = delete;
    OneConnectionServer& operator=(const OneConnectionServer&) = delete;
    uint16_t port() const { return port_; }

  protected:
    OneConnectionServer();
    ~OneConnectionServer();
    // Starts the thread; called last by the derived constructor, once what `serve` uses exists.
    void serve(std::function<void(int connection)> serve);
    // Waits for the connection to be served (none came: after the 60 s); the derived destructor
    // calls it first, while what `serve` uses still exists.
    void join();

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Answers one request with `body` and ends.
class HttpServer : public OneConnectionServer {
  public:
    explicit HttpServer(std::string body);
    ~HttpServer() { join(); }
    // After the request: its first line ("" when none came).
    std::string join();

  private:
    std::string body_;
    std::string request_line_;
};

// Sends back everything one connection sends until it closes: the host's own reference for an
// echo through the device.
class EchoServer : public OneConnectionServer {
  public:
    EchoServer();
};

// `bytes` pseudo-random bytes through `nc -N 127.0.0.1 <port>` (nc writes them and reads what
// comes back until the peer closes, within nc's idle limit): true when what came back is the
// same, byte for byte; else false with `error`. `seconds` is the time nc ran.
bool nc_echo(uint16_t port, size_t bytes, std::string* error, double* seconds = nullptr);

}  // namespace host_peers
