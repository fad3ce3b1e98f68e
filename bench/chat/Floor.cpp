// The floor of the chat program's start-up: the least a program can do to
// show the page with WebKitGTK. A window of the chat window's size with one
// web view on WebKit's defaults, loading the page given; when the load has
// finished it prints "loaded <monotonic microseconds>" and stays until it
// is ended.
//   chat-bench-floor <url> <data folder>
#include <cstdio>
#include <ctime>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

long long MonotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::printf("loaded %lld\n", MonotonicMicroseconds());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: chat-bench-floor <url> <data folder>\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    const std::string folder = argv[2];
    // Its own data folder, as the chat program has one.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (folder + "/data").c_str(), "base-cache-directory",
        (folder + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1184, 662);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
