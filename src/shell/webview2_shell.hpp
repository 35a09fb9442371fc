// The launcher's window on Windows: a Win32 window with a WebView2 web view
// that shows the embedded page from the launcher's own origin,
// https://orvanta.invalid/, served from memory.
//
// Nothing else loads in it: every request is answered by the shell (other
// origins are refused), navigation elsewhere and new windows are cancelled,
// messages count only from the own origin, and the page's content rules
// allow only its own files. Calls from the page run each on a thread of
// their own; answers and events reach the page on the window's thread.
//
// WebView2Loader.dll is loaded from the program's folder at run time, so a
// missing loader or runtime is an error to show, not a failed start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace orvanta::shell {

struct WebView2Options {
  // The web view's profile (cache, storage); created when missing.
  std::filesystem::path UserData;
  // Developer tools and the default context menus.
  bool DevTools = false;
};

// The version of the WebView2 runtime the window would use; fails when
// WebView2Loader.dll is not beside the program, or, with kind NotFound, when
// no runtime is installed.
Result<std::string> WebView2Version();

// Shows the window and returns once it has closed (by the player or by
// Quit). Fails, without a window or after closing it, when the assets have no
// index.html, the loader or the runtime is missing, or the web view cannot
// show the page.
Status RunWindow(const Window& window, Assets assets, const Bindings& bindings,
                 const std::shared_ptr<Link>& link, const WebView2Options& options);

}  // namespace orvanta::shell
