// Helpers shared by the library's sources (ui/Internal.h).
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ui::detail {

namespace {
const std::thread::id gMainThread = std::this_thread::get_id();
int gGtkState = 0; // 0 not tried, 1 ready, -1 no display
} // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == gMainThread;
}

bool EnsureGtk() {
    if (gGtkState == 0)
        gGtkState = gtk_init_check(nullptr, nullptr) ? 1 : -1;
    return gGtkState > 0;
}

void RequireGtk() {
    if (!EnsureGtk())
        throw EOutOfResources("Cannot open the display.");
}

void HandleCurrentException(TObject* sender) noexcept {
    try {
        if (Application) {
            Application->HandleException(sender);
            return;
        }
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unhandled exception\n");
    }
}

void Guarded(TObject* sender, const std::function<void()>& f) noexcept {
    try {
        f();
    } catch (...) {
        HandleCurrentException(sender);
    }
}

void WriteFileAtomically(const std::string& fileName, const void* data, size_t size) {
    std::string tmpl = fileName + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0)
        throw Exception("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    int err = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = errno ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    ::fchmod(fd, 0644);
    ::close(fd);
    if (!err && ::rename(buf.data(), fileName.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(buf.data());
        throw Exception("Cannot create file \"" + fileName + "\". " + std::strerror(err));
    }
}

TWinControl* ControlOfWidget(GtkWidget* w) {
    while (w) {
        if (auto* c = static_cast<TWinControl*>(g_object_get_data(G_OBJECT(w), "ui-control")))
            return c;
        if (GTK_IS_WINDOW(w)) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
            return child
                       ? static_cast<TWinControl*>(g_object_get_data(G_OBJECT(child), "ui-control"))
                       : nullptr;
        }
        w = gtk_widget_get_parent(w);
    }
    return nullptr;
}

} // namespace ui::detail
