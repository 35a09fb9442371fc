// A bare WebKitGTK window: a GtkWindow and a web view loading one small
// inline page, nothing else. first_render_bench measures the launcher's
// window against it, as the floor of the stack the launcher is built on.
//
//   bare_window TITLE WIDTH HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Some text on a dark ground, so that its first paint is seen as the
// launcher's is: by the colours its pixels take.
constexpr const char* kPage = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>bare</title>
<style>body { background: #101614; color: #e6efe9; font: 15px sans-serif; margin: 24px; }
h1 { color: #7bd88f; font-size: 22px; } p { line-height: 1.5; }</style></head>
<body><h1>Orvanta</h1>
<p>Войдите, выберите сервер и нажмите «Подключиться».</p>
<p>The quick brown fox jumps over the lazy dog. 0123456789</p>
<p>Съешь же ещё этих мягких французских булок, да выпей чаю.</p>
</body></html>)";

// Appends "<monotonic ns> load started" to the file ORVANTA_SHELL_TRACE
// names, as the launcher's shell does, so the bench can time the page alone.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  const char* path = std::getenv("ORVANTA_SHELL_TRACE");
  if (event != WEBKIT_LOAD_STARTED || path == nullptr || *path == '\0') return;
  std::FILE* f = std::fopen(path, "ae");
  if (f == nullptr) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  std::fprintf(f, "%lld load started\n", static_cast<long long>(ns));
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    g_printerr("usage: %s TITLE WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
