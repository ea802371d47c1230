// Starts a program on the X display and reports how long it took until its
// first top-level window was mapped and painted (more than one colour in the
// window), and the program's peak resident memory.
//   x11_startup_probe PROGRAM [ARGS...]   ->   "<milliseconds> <peak KiB>"
// Run it on a display without a window manager, so that the program's window
// is a child of the root window. The program is ended with SIGTERM 300 ms
// after the paint; the exit status is 0 when both figures were measured.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// True when the window is viewable and shows more than one colour.
bool painted(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < attributes.height && !varied; ++y)
        for (int x = 0; x < attributes.width && !varied; ++x)
            varied = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return varied;
}

int ignoreErrors(Display *, XErrorEvent *) { return 0; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    Window mapped = 0;
    double paintedAt = -1;
    const double deadline = start + 20000;
    while (paintedAt < 0 && nowMs() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect)
                mapped = event.xmap.window;
        }
        if (mapped && painted(display, mapped)) {
            paintedAt = nowMs();
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "%s ended before it painted a window\n", argv[1]);
            return 1;
        }
        usleep(500);
    }
    usleep(300 * 1000);
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    XCloseDisplay(display);
    if (paintedAt < 0) {
        std::fprintf(stderr, "%s painted no window within 20 s\n", argv[1]);
        return 1;
    }
    std::printf("%.1f %ld\n", paintedAt - start, usage.ru_maxrss);
    return 0;
}
