// The launcher's window: a GTK 3 window with a WebKitGTK web view that shows
// the embedded page from the app's own URI scheme (orvanta://app/).
//
// Nothing else loads in it: navigation to any other address and new windows
// are refused, and the page's content rules allow only its own files. Calls
// from the page run each on a thread of their own; answers and events reach
// the page on the GTK main thread. SIGINT and SIGTERM close the window as the
// close button does.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace orvanta::shell {

// Shows the window and returns once it has closed (by the player, by Quit or
// by a signal). Fails, without a window or after closing it, when there is no
// display, the assets have no index.html, or the web view cannot show the page.
Status RunWindow(const Window& window, Assets assets, const Bindings& bindings,
                 const std::shared_ptr<Link>& link);

}  // namespace orvanta::shell
