#include "shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/process_linux.hpp"
#include "base/random.hpp"
#include "shell/core.hpp"

namespace orvanta::shell {
namespace {

constexpr std::string_view kScheme = "orvanta";
constexpr std::string_view kRoot = "orvanta://app/";

struct Run {
  Assets assets;
  Core& core;
  std::string policy = ContentPolicy("'none'");
  // Begins every message of the bridge: the handlers answer every frame, and
  // only the bridge in the launcher page's top frame knows it.
  std::string secret;
  // The page as one document, or nullopt to load its files one by one.
  std::optional<OneDocument> document;
  // With the page as one document, the bridge and the page's deferred scripts
  // run only once the loaded page has been painted (see onDrawn).
  std::string bridge;
  uint64_t page = 0;        // counts the page's loads
  bool loaded = false;      // the current load has finished
  bool scriptsDue = false;  // its scripts have started or are on their way
  guint scriptsTimer = 0;   // starts them when no paint comes

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<std::string> failure;

  std::mutex mu;           // guards the two below
  std::set<guint> posted;  // idle sources of closures not run yet
  bool over = false;       // the main loop has ended
};

bool fromOwnPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kRoot);
}

struct Job {
  Run* run;
  std::function<void()> f;
};

gboolean runJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  {
    std::lock_guard lock(job->run->mu);
    job->run->posted.erase(g_source_get_id(g_main_current_source()));
  }
  job->f();
  return G_SOURCE_REMOVE;
}

void post(Run& run, std::function<void()> f) {
  std::lock_guard lock(run.mu);
  if (run.over) return;
  // Idle sources of one priority run in the order they were added.
  guint id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runJob, new Job{&run, std::move(f)},
                             [](gpointer data) { delete static_cast<Job*>(data); });
  run.posted.insert(id);
}

// Destroys the closures that will not run now that the main loop has ended.
void dropPosted(Run& run) {
  std::set<guint> left;
  {
    std::lock_guard lock(run.mu);
    run.over = true;
    left.swap(run.posted);
  }
  for (guint id : left) g_source_remove(id);
}

void eval(Run& run, const std::string& script) {
  if (run.view == nullptr) return;
  webkit_web_view_evaluate_javascript(run.view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void closeWindow(Run& run) {
  if (run.window != nullptr) gtk_window_close(GTK_WINDOW(run.window));
}

// Ends the run with an error once the signal being handled has returned.
void fail(Run& run, std::string why) {
  if (!run.failure) run.failure = std::move(why);
  post(run, [&run] { closeWindow(run); });
}

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const Asset* asset = uri.starts_with(kRoot) ? FindAsset(run->assets, path) : nullptr;
  if (asset == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %.*s",
                              static_cast<int>(path.size()), path.data());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* in = g_memory_input_stream_new_from_data(
      asset->Data.data(), static_cast<gssize>(asset->Data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(asset->Data.size()));
  std::string type(TypeOf(path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", run->policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(in);
}

std::string messageText(WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return {};
  char* s = jsc_value_to_string(value);
  std::string text = s != nullptr ? s : "";
  g_free(s);
  return text;
}

// The message after the run's secret, or nullopt when it is not from the
// bridge of the launcher's own page.
std::optional<std::string> fromBridge(Run& run, WebKitJavascriptResult* message) {
  if (run.view == nullptr || !fromOwnPage(run.view)) return std::nullopt;
  std::string text = messageText(message);
  if (text.size() < run.secret.size() ||
      !random::EqualSecret(std::string_view(text).substr(0, run.secret.size()), run.secret)) {
    return std::nullopt;
  }
  return text.substr(run.secret.size());
}

void onCall(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (auto text = fromBridge(*run, message)) Receive(run->core, *text);
}

void onReady(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (auto text = fromBridge(*run, message); text && text->empty()) PageReady(run->core);
}

bool bridgeFirst(const Run& run) { return !run.document || run.document->scriptsWhileParsed; }

// A window that is not shown paints nothing: the page's scripts start this
// long after its load at the latest.
constexpr guint kScriptsAtTheLatestMs = 250;

void stopScriptsTimer(Run& run) {
  if (run.scriptsTimer != 0) g_source_remove(std::exchange(run.scriptsTimer, 0));
}

// Runs the bridge, then the page's deferred scripts, in the page of load
// `page`, once.
void startScripts(Run& run, uint64_t page) {
  if (!run.document || page != run.page || run.scriptsDue) return;
  run.scriptsDue = true;
  stopScriptsTimer(run);
  Note(run.core.trace.get(), "scripts started");
  if (!bridgeFirst(run)) eval(run, run.bridge);
  for (const auto& script : run.document->later) eval(run, script);
}

// The first paint of a loaded page waits for any script that runs before
// it, and a page's first script starts the JavaScript engine: so the page
// is shown first and made live right after.
gboolean onDrawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->loaded && !run->scriptsDue) {
    post(*run, [run, page = run->page] { startScripts(*run, page); });
  }
  return FALSE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    Note(run->core.trace.get(), "load started");
    PageGone(run->core);
    ++run->page;
    run->loaded = run->scriptsDue = false;
    stopScriptsTimer(*run);
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    Note(run->core.trace.get(), "loaded");
    if (run->document) {
      run->loaded = true;
      stopScriptsTimer(*run);
      run->scriptsTimer = g_timeout_add(
          kScriptsAtTheLatestMs,
          [](gpointer data) -> gboolean {
            auto* r = static_cast<Run*>(data);
            r->scriptsTimer = 0;
            startScripts(*r, r->page);
            return G_SOURCE_REMOVE;
          },
          run);
    }
  }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* run = static_cast<Run*>(data);
  // A load stopped by a newer one or by a refused navigation is no failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      error->domain == WEBKIT_POLICY_ERROR) {
    return FALSE;
  }
  // The window shows nothing but the launcher's own page: one of its pages
  // that does not load, first or later, would leave it blank.
  fail(*run, fmt::format("the page {} did not load: {}", uri, error->message));
  return FALSE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* run = static_cast<Run*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && std::string_view(uri).starts_with(kRoot)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        Note(run->core.trace.get(), "navigation refused");
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      Note(run->core.trace.get(), "new window refused");
      return TRUE;
    default:
      return FALSE;
  }
}

void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  fail(*run, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                 ? "the web view's page process ran out of memory"
                 : "the web view's page process crashed");
}

gboolean onSignal(gpointer data) {
  closeWindow(*static_cast<Run*>(data));
  return G_SOURCE_CONTINUE;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->window = nullptr;
  run->view = nullptr;
  gtk_main_quit();
}

// Builds the web view; null when WebKit refuses a piece of the setup.
WebKitWebView* newView(Run& run, const Window& options) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme.data(), serveAsset, &run, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::launcher", G_CALLBACK(onCall), &run);
  g_signal_connect(content, "script-message-received::launcherReady", G_CALLBACK(onReady), &run);
  bool handlers =
      webkit_user_content_manager_register_script_message_handler(content, "launcher") &&
      webkit_user_content_manager_register_script_message_handler(content, "launcherReady");
  // A page loaded file by file, or one whose scripts run while it is parsed,
  // gets the bridge before its own scripts.
  if (bridgeFirst(run)) {
    WebKitUserScript* script =
        webkit_user_script_new(run.bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  const char* devtools = std::getenv("ORVANTA_DEVTOOLS");
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", devtools != nullptr && *devtools == '1',
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-dns-prefetching", FALSE,
      "enable-webaudio", FALSE, "enable-webgl", FALSE, "enable-media-stream", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // One small page needs no GPU compositing: without it the page's process
  // holds some 50 MB less and starts no GL context.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (view == nullptr) return nullptr;
  if (!handlers) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return nullptr;
  }
  GdkRGBA bg{options.Background.R / 255.0, options.Background.G / 255.0,
             options.Background.B / 255.0, options.Background.A / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &run);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &run);
  g_signal_connect_after(view, "draw", G_CALLBACK(onDrawn), &run);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &run);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessEnded), &run);
  return view;
}

void styleWindow(GtkWidget* window, const Window& options, bool ownDarkTheme) {
  gtk_window_set_title(GTK_WINDOW(window), options.Title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.Width, options.Height);
  GdkGeometry hints{};
  hints.min_width = options.MinWidth;
  hints.min_height = options.MinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), options.Resizable);
  // A theme the player chose himself gets its dark variant (see darkTheme).
  if (options.Dark && !ownDarkTheme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  // The window's own colour shows until the page paints.
  std::string css =
      fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", options.Background.R,
                  options.Background.G, options.Background.B, options.Background.A / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Keeps GL out of this process: one small page painted in software needs
// none, and loading and initialising Mesa (with LLVM) here costs some 55 MB
// and much of the start-up. Each switch is left alone when already set, and
// none reaches the game or the file manager.
void skipGL() {
  process::SetOwnEnv("GDK_GL", "disable");
  process::SetOwnEnv("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Without a render node there is no GPU to find, so WebKit need not start
  // EGL only to learn that: a path that is no device skips the probe.
  std::error_code ec;
  bool renderNode = false;
  for (auto it = std::filesystem::directory_iterator("/dev/dri", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    renderNode = renderNode || it->path().filename().string().starts_with("renderD");
  }
  if (!renderNode) process::SetOwnEnv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
}

// The window's own GTK pieces (the drop-down's list, tooltips, menus) are
// dark like the page. Asked for before GTK starts, the dark theme is the one
// GTK loads; switched to afterwards, it is a second whole theme to load
// before the first paint. False when the player set a theme of his own.
bool darkTheme() {
  if (std::getenv("GTK_THEME") != nullptr) return false;
  process::SetOwnEnv("GTK_THEME", "Adwaita:dark");
  return true;
}

}  // namespace

Status RunWindow(const Window& window, Assets assets, const Bindings& bindings,
                 const std::shared_ptr<Link>& link) {
  if (FindAsset(assets, "index.html") == nullptr) {
    return Fail("the page's files are missing: no index.html among the embedded assets");
  }
  auto secret = random::Hex(16);
  auto nonce = random::Hex(16);
  if (!secret || !nonce) return Fail("no random source for the page's secret");
  skipGL();
  const bool ownDarkTheme = window.Dark && darkTheme();
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail("no display: GTK cannot open a window (DISPLAY or WAYLAND_DISPLAY unset?)");
  }
  Core core{.bindings = bindings, .link = *link};
  Run run{.assets = assets, .core = core, .secret = *secret};
  run.document = SelfContainedPage(assets, "'none'", *nonce);
  run.bridge = BridgeScript(core.bindings, Transport::WebKit, run.secret);
  core.backend = {.Post = [&run](std::function<void()> f) { post(run, std::move(f)); },
                  .Eval = [&run](const std::string& script) { eval(run, script); }};

  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  styleWindow(run.window, window, ownDarkTheme);
  g_signal_connect(run.window, "destroy", G_CALLBACK(onDestroy), &run);
  run.view = newView(run, window);
  if (run.view == nullptr) {
    gtk_widget_destroy(run.window);
    return Fail("the web view could not be set up");
  }
  gtk_container_add(GTK_CONTAINER(run.window), GTK_WIDGET(run.view));

  if (!Start(core, [&run] { post(run, [&run] { closeWindow(run); }); })) {
    gtk_widget_destroy(run.window);
    return {};
  }
  guint sigint = g_unix_signal_add(SIGINT, onSignal, &run);
  guint sigterm = g_unix_signal_add(SIGTERM, onSignal, &run);

  std::string index = std::string(kRoot) + "index.html";
  if (run.document) {
    webkit_web_view_load_html(run.view, run.document->html.c_str(), index.c_str());
  } else {
    webkit_web_view_load_uri(run.view, index.c_str());
  }
  gtk_widget_show_all(run.window);

  gtk_main();

  stopScriptsTimer(run);
  Finish(core);
  dropPosted(run);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (run.failure) return Fail(*run.failure);
  return {};
}

}  // namespace orvanta::shell
