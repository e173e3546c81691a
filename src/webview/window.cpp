// The window module: everything that needs GTK and WebKit.
#include "webview/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace velmar {
namespace {

WindowHooks* hooks = nullptr;  // the program's, for the process's life

constexpr const char* kTitle = "Velmar6";
constexpr const char* kStartUrl = "http://127.0.0.1:49333/static/index.html";
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;

gboolean on_first_event(gpointer) {
  hooks->print_line("Web view started.");
  return G_SOURCE_REMOVE;
}

// A close request ends the process at once: no server stop, no waiting for
// downloads; only what the caller must not leave behind (running children).
gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer) {
  if (hooks->before_exit) hooks->before_exit();
  std::fflush(stdout);
  _exit(0);
}

WebKitSettings* engine_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_accelerated_2d_canvas(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  return settings;
}

}  // namespace

FrontendError run_window() {
  if (!gtk_init_check(nullptr, nullptr)) {
    hooks->print_error_line("velmar: cannot open the window: no display is available (is DISPLAY set?)");
    std::fflush(nullptr);
    std::_Exit(1);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kMinWidth, kMinHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close_request), nullptr);
  gtk_widget_show(window);

  if (!g_uri_is_valid(kStartUrl, G_URI_FLAGS_NONE, nullptr)) {
    gtk_widget_destroy(window);
    return {"the start address is not a valid URL"};
  }
  // The page comes from this program's own server, which may have been
  // upgraded since the last run: a cached copy kept fresh by its age alone
  // would show an old page against a new server. Loopback needs no cache.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = engine_settings();
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  if (!view) {
    gtk_widget_destroy(window);
    return {"the web view could not be created"};
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kStartUrl);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);

  g_idle_add_full(G_PRIORITY_HIGH, on_first_event, nullptr, nullptr);
  gtk_main();
  return {"the window loop ended"};
}

}  // namespace velmar

extern "C" __attribute__((visibility("default"))) void velmar_run_window(velmar::WindowHooks& hooks,
                                                                         velmar::FrontendError& error) {
  velmar::hooks = &hooks;
  error = velmar::run_window();
}
