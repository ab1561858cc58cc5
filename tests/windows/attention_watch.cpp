// Watches the X display for the requests of attention that programs send to the window manager
// (a _NET_WM_STATE message for _NET_WM_STATE_DEMANDS_ATTENTION, sent to the root window), as a
// taskbar would see them: Wine's X11 driver turns FlashWindowEx into one. Writes one line per
// request to FILE, "add TITLE" or "remove TITLE", flushed at once; writes "ready" on standard
// output once it listens. It acts as no window manager: it only listens.
// Usage: brm_attention_watch FILE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

namespace {

// The window's title as the program set it: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string title_of(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// A window gone before its title was read must not end the watch.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: brm_attention_watch ARCHIVO\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "brm_attention_watch: no hay pantalla X (DISPLAY)\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "a");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom attention = XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    // The messages to the window manager are sent with the substructure masks on the root
    // window: selecting one of them receives them, without redirecting anything.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != state ||
            event.xclient.format != 32)
            continue;
        const long* data = event.xclient.data.l;
        if (static_cast<Atom>(data[1]) != attention && static_cast<Atom>(data[2]) != attention)
            continue;
        // 0 removes, 1 adds, 2 toggles (the convention of the window-manager hints, EWMH).
        const char* action = data[0] == 0 ? "remove" : data[0] == 1 ? "add" : "toggle";
        std::fprintf(out, "%s %s\n", action, title_of(display, event.xclient.window).c_str());
        std::fflush(out);
    }
}
