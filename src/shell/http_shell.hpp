// The page served to a real browser on 127.0.0.1, for page tests, development
// and machines without a display: the page's files, the bridge script, calls
// as POST requests and events as a server-sent event stream.
//
// Every address starts with a random secret made for the run
// (http://127.0.0.1:PORT/SECRET/), the Host header must name 127.0.0.1:PORT
// and an Origin, when sent, must be that same origin: no other local page or
// user can call the App through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace orvanta::shell {

// What one request and the server as a whole may take. Any local program can
// reach the port, so these hold before the secret is checked; the defaults
// are far above what the page sends.
struct HttpLimits {
  size_t HeadBytes = size_t{32} << 10;  // a request's line and headers
  size_t HeadLines = 100;
  size_t BodyBytes = size_t{1} << 20;        // a call; a compressed body is refused
  size_t Connections = 64;                   // open at once; see http_guard.hpp for who gives way
  size_t Streams = 8;                        // event streams open at once
  std::chrono::milliseconds Idle{5000};      // a connection between two requests
  std::chrono::milliseconds Request{10000};  // reading one request, from its first byte
  std::chrono::milliseconds Write{5000};     // a peer that stops reading its answer
};

struct HttpOptions {
  // Called once the server listens, with the page's address.
  std::function<void(const std::string& url)> OnListening;
  int Port = 0;  // 0: a free port chosen by the system
  HttpLimits Limits;
};

// Serves until Quit. Fails when the assets have no index.html or the port
// cannot be bound.
Status RunHttp(Assets assets, const Bindings& bindings, const std::shared_ptr<Link>& link,
               const HttpOptions& options = {});

}  // namespace orvanta::shell
