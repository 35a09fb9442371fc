// The launcher's entry, split in two: main.cpp binds one App to the page and
// picks the mode; each platform's twin (main_linux.cpp, main_windows.cpp)
// shows the window, serves the browser mode and says what went wrong.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace orvanta::entry {

// The value of ORVANTA_SHELL that asks for the window ("gtk", "webview2").
extern const std::string_view kWindowShell;

// Why no window can open here, or empty.
std::string NoWindow();

// Tells whoever started the launcher why it stops.
void Say(std::string_view text);

// Shows the page in the launcher's window until it closes; the exit code.
int ShowWindow(const shell::Window& window, shell::Assets assets, const shell::Bindings& bindings,
               const std::shared_ptr<shell::Link>& link);

// Serves the page to a browser on 127.0.0.1 until the App or the user ends
// the run; prints the address to open on the standard output; the exit code.
int ServeBrowser(shell::Assets assets, const shell::Bindings& bindings,
                 const std::shared_ptr<shell::Link>& link);

}  // namespace orvanta::entry
