// A drag source of the X suite: drags files onto whatever window lies under
// a point of the screen, by the XDND protocol (version 5) as file managers
// speak it, and says what the window answered. The window's toolkit sees a
// drag from another program: it asks for the files' URIs through the
// XdndSelection, answers each position with XdndStatus (accepted or not:
// the source shows the no-drop cursor where it is not), and, after the drop,
// ends with XdndFinished.
//
//   x11_xdnd_drop [--action copy|move] [--drop-anyway] [--timeout SECONDS] X Y FILE...
//
// X and Y are root-window coordinates. A FILE that starts with "/" is a local
// path, sent as a file: URI with every byte outside the unreserved ones
// percent-encoded, as file managers send it; anything else is sent as the
// URI it is. Prints "target 0x...", then
// "status accepted ACTION" or "status refused", then "finished accepted
// ACTION" / "finished refused" after a drop, or "left" when it gave up
// without one. --drop-anyway drops even where the window refused, as a
// careless source might. --timeout is how long each answer may take (default
// 10 s; a window that is busy answers late). Exit status: 0 the window took
// the drop, 1 it refused, 2 no answer, no window that takes drags there, or
// no X display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long xdndVersion = 5;
constexpr int defaultTimeoutSeconds = 10;

Display *display = nullptr;
Window source = None;
std::string uriList;  // the files, as text/uri-list: one URI a line, CRLF

struct Atoms {
    Atom aware, selection, enter, position, status, leave, drop, finished, actionList, copy, move,
        uriListType, targets, timeProbe;
} atom;

Atom intern(const char *name) { return XInternAtom(display, name, False); }

// A local path as a file: URI.
std::string fileUri(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~/", c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

const char *actionName(Atom action)
{
    if (action == atom.copy)
        return "copy";
    if (action == atom.move)
        return "move";
    if (action == None)
        return "none";
    return "other";
}

// A server time stamp: the time of a property change on our own window.
Time serverTime()
{
    XChangeProperty(display, source, atom.timeProbe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, source, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// The XDND version `window` takes drags with, or 0 when it takes none.
long awareVersion(Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    long version = 0;
    if (XGetWindowProperty(display, window, atom.aware, 0, 1, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_ATOM && format == 32 && items == 1)
        version = static_cast<long>(*reinterpret_cast<Atom *>(data));
    if (data)
        XFree(data);
    return version;
}

// The window under (x, y) that takes drags: from the root down, the first
// that says so (a window manager's frame does not; the program's window
// inside it does).
Window targetAt(int x, int y, long *version)
{
    Window window = DefaultRootWindow(display);
    for (;;) {
        int wx = 0, wy = 0;
        Window child = None;
        if (!XTranslateCoordinates(display, DefaultRootWindow(display), window, x, y, &wx, &wy, &child))
            return None;
        if (window != DefaultRootWindow(display) && (*version = awareVersion(window)) > 0)
            return window;
        if (child == None)
            return None;
        window = child;
    }
}

void sendClient(Window target, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Answers the target's request for the dragged data.
void answerSelectionRequest(const XSelectionRequestEvent &request)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property != None ? request.property : request.target;
    if (request.selection != atom.selection) {
        reply.xselection.property = None;
    } else if (request.target == atom.uriListType) {
        XChangeProperty(display, request.requestor, reply.xselection.property, atom.uriListType, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(uriList.data()),
                        int(uriList.size()));
    } else if (request.target == atom.targets) {
        const Atom offered[] = {atom.targets, atom.uriListType};
        XChangeProperty(display, request.requestor, reply.xselection.property, XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(offered), 2);
    } else {
        reply.xselection.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Waits up to `seconds` for the client message `type` from `target`,
// answering requests for the data meanwhile. False on a time-out.
bool awaitMessage(Window target, Atom type, int seconds, XClientMessageEvent *message)
{
    const int fd = ConnectionNumber(display);
    timeval left{seconds, 0};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest)
                answerSelectionRequest(event.xselectionrequest);
            else if (event.type == ClientMessage && event.xclient.message_type == type &&
                     Window(event.xclient.data.l[0]) == target) {
                *message = event.xclient;
                return true;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (select(fd + 1, &readable, nullptr, nullptr, &left) <= 0)
            return false;
    }
}

int usage()
{
    std::fprintf(stderr, "usage: x11_xdnd_drop [--action copy|move] [--drop-anyway] [--timeout SECONDS] X Y FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    bool dropAnyway = false;
    int timeoutSeconds = defaultTimeoutSeconds;
    const char *action = "copy";
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--drop-anyway") == 0)
            dropAnyway = true;
        else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeoutSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--action") == 0 && i + 1 < argc)
            action = argv[++i];
        else
            return usage();
    }
    if (argc - i < 3)
        return usage();
    const int x = std::atoi(argv[i]);
    const int y = std::atoi(argv[i + 1]);
    for (int u = i + 2; u < argc; ++u)
        uriList += (argv[u][0] == '/' ? fileUri(argv[u]) : std::string(argv[u])) + "\r\n";

    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_xdnd_drop: no X display\n");
        return 2;
    }
    atom = {intern("XdndAware"),      intern("XdndSelection"), intern("XdndEnter"),
            intern("XdndPosition"),   intern("XdndStatus"),    intern("XdndLeave"),
            intern("XdndDrop"),       intern("XdndFinished"),  intern("XdndActionList"),
            intern("XdndActionCopy"), intern("XdndActionMove"), intern("text/uri-list"),
            intern("TARGETS"),        intern("QUENZEL_XDND_TIME")};
    const Atom offered = std::strcmp(action, "move") == 0 ? atom.move : atom.copy;
    source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, source, PropertyChangeMask);
    XChangeProperty(display, source, atom.actionList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&offered), 1);
    const Time time = serverTime();
    XSetSelectionOwner(display, atom.selection, source, time);

    long version = 0;
    const Window target = targetAt(x, y, &version);
    if (target == None) {
        std::printf("no window that takes drags at %d,%d\n", x, y);
        return 2;
    }
    std::printf("target 0x%lx (XDND version %ld)\n", target, version);
    if (version > xdndVersion)
        version = xdndVersion;

    sendClient(target, atom.enter, version << 24, long(atom.uriListType), 0, 0);
    sendClient(target, atom.position, 0, (long(x) << 16) | long(y), long(time), long(offered));
    XClientMessageEvent status{};
    if (!awaitMessage(target, atom.status, timeoutSeconds, &status)) {
        std::printf("no status within %d s\n", timeoutSeconds);
        sendClient(target, atom.leave, 0, 0, 0, 0);
        return 2;
    }
    const bool accepted = status.data.l[1] & 1;
    if (accepted)
        std::printf("status accepted %s\n", actionName(Atom(status.data.l[4])));
    else
        std::printf("status refused\n");
    if (!accepted && !dropAnyway) {
        sendClient(target, atom.leave, 0, 0, 0, 0);
        std::printf("left\n");
        return 1;
    }
    sendClient(target, atom.drop, 0, long(time), 0, 0);
    XClientMessageEvent finished{};
    if (!awaitMessage(target, atom.finished, timeoutSeconds, &finished)) {
        std::printf("no finish within %d s\n", timeoutSeconds);
        return 2;
    }
    const bool taken = finished.data.l[1] & 1;
    if (taken)
        std::printf("finished accepted %s\n", actionName(Atom(finished.data.l[2])));
    else
        std::printf("finished refused\n");
    std::fflush(stdout);
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return taken ? 0 : 1;
}
