// Asks a window over and over whether it is alive, as a window manager does
// before it offers to kill a program (_NET_WM_PING of the EWMH), and reports
// how long the window took at most to answer: the longest its program's
// event loop went without reading the window system's messages.
//   x11_net_wm_ping WINDOW [SECONDS]
// WINDOW is the client window's id (decimal or 0x hex). One ping is
// outstanding at a time; the next one goes 20 ms after the answer. It runs
// SECONDS (default 10) or until SIGTERM or SIGINT, or until the window is
// gone, then prints
//   "pings N answered M longest L ms"
// (L includes a ping still unanswered at the end). Exit status 0 when at
// least one ping was answered.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/select.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double pingGapMs = 20;

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

bool windowGone = false;
int noteErrors(Display *, XErrorEvent *error)
{
    if (error->error_code == BadWindow)
        windowGone = true;
    return 0;
}

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s WINDOW [SECONDS]\n", argv[0]);
        return 2;
    }
    const Window window = Window(std::strtoul(argv[1], nullptr, 0));
    const double seconds = argc == 3 ? std::atof(argv[2]) : 10;
    Display *display = XOpenDisplay(nullptr);
    if (!display || !window) {
        std::fprintf(stderr, "cannot open the display, or no window given\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    XSetErrorHandler(noteErrors);

    // The answer goes to the root window, to those who listen there for its
    // structure or redirect its children's (Qt sends it with both masks,
    // others with the second and SubstructureNotify): the window manager,
    // and this program.
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const int fd = ConnectionNumber(display);

    long sent = 0, answered = 0;
    double longest = 0, sentAt = 0;
    bool waiting = false;
    double nextAt = nowMs();
    const double endAt = nextAt + seconds * 1000;
    while (!stopRequested && !windowGone && nowMs() < endAt) {
        if (!waiting && nowMs() >= nextAt) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(ping);
            event.xclient.data.l[1] = ++sent;  // the "timestamp": which ping this is
            event.xclient.data.l[2] = long(window);
            XSendEvent(display, window, False, NoEventMask, &event);
            XSync(display, False);
            sentAt = nowMs();
            waiting = true;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                Atom(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == sent &&
                Window(event.xclient.data.l[2]) == window && waiting) {
                const double took = nowMs() - sentAt;
                if (took > longest)
                    longest = took;
                ++answered;
                waiting = false;
                nextAt = nowMs() + pingGapMs;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 2000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    if (waiting && !windowGone && nowMs() - sentAt > longest)
        longest = nowMs() - sentAt;
    std::printf("pings %ld answered %ld longest %.0f ms\n", sent, answered, longest);
    XCloseDisplay(display);
    return answered > 0 ? 0 : 1;
}
