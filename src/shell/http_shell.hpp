// The page served to a real browser on 127.0.0.1, for page tests, development
// and machines without a display: the page's files, the bridge script, calls
// as POST requests and events as a server-sent event stream.
//
// Every address starts with a random secret made for the run
// (http://127.0.0.1:PORT/SECRET/), the Host header must name 127.0.0.1:PORT
// and an Origin, when sent, must be that same origin: no other local page or
// user can call the App through it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace orvanta::shell {

struct HttpOptions {
  // Called once the server listens, with the page's address.
  std::function<void(const std::string& url)> OnListening;
  int Port = 0;  // 0: a free port chosen by the system
};

// Serves until Quit. Fails when the assets have no index.html or the port
// cannot be bound.
Status RunHttp(Assets assets, const Bindings& bindings, const std::shared_ptr<Link>& link,
               const HttpOptions& options = {});

}  // namespace orvanta::shell
