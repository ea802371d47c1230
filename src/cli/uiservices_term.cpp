// User-interface services on a terminal: the command-line program's front
// end, without Qt. The terminal is the one window; its controls are the
// status line and the progress bar. Status texts are lines of the output
// stream; boxes are messages on the error stream; on a terminal the bar is
// drawn and redrawn on a line of its own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/console.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"

namespace {

// The bar: this many cells between brackets, then the percentage.
constexpr int barCells = 40;
// A pause is slept in slices this long, so that a Ctrl-C ends a wait soon.
constexpr int pauseSliceMs = 50;

constexpr const char *cannotCancelText =
    "\nThe switch cannot be cancelled now: the device has left its firmware and waits for the "
    "new one; stopped now, it stays without a firmware until it is written again.\n"
    "The switch goes on. Press Ctrl-C once more to stop it anyway after the current block.\n";
constexpr const char *stoppingText = "\nStopping after the current block.\n";

struct Terminal {
    std::FILE *out = nullptr;  // null: not chosen yet (the standard streams)
    std::FILE *err = nullptr;
    bool outIsTerminal = false;
    // The progress bar.
    int low = 0, high = 100, step = 10, value = 0;
    int drawnCells = -1, drawnPercent = -1;
    bool barOnLine = false;  // the bar's line is open on `out`
};
Terminal terminal;

std::function<int(const BoxCall &)> boxHook;
std::function<void(int)> pauseHook;
std::function<std::int64_t()> clockHook;

// Ctrl-C: counted where the handler may count (atomics only), and said at
// the next point where the program writes anyway (sayInterrupts): between two
// blocks, at each poll, before any other text.
std::atomic<bool> deviceBusy{false};
std::atomic<bool> interruptedIdle{false};
std::atomic<int> interruptsWhileBusy{0};
int interruptsSaid = 0;

// Writes `text` to `stream` and sends it on at once. A stream whose writes
// have failed (its reader has gone: a closed pipe, a terminal hung up) is
// written no more; the program goes on without it.
void put(std::FILE *stream, const std::string &text)
{
    if (std::ferror(stream))
        return;
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// Sends on what the program's own lines left in `stream`'s buffer, unless
// its writes have failed.
void flush(std::FILE *stream)
{
    if (!std::ferror(stream))
        std::fflush(stream);
}

void chooseStreams()
{
    if (terminal.out)
        return;
    consoleSetUp();
    terminal.out = stdout;
    terminal.err = stderr;
    terminal.outIsTerminal = consoleIsTerminal(stdout);
}

// Ends the bar's line, so that what follows starts on a line of its own.
void closeBarLine()
{
    if (!terminal.barOnLine)
        return;
    put(terminal.out, "\n");
    terminal.barOnLine = false;
}

// Says what the Ctrl-C pressed since the last look do, once each.
void sayInterrupts()
{
    const int pressed = interruptsWhileBusy.load();
    if (pressed == interruptsSaid)
        return;
    chooseStreams();
    closeBarLine();
    flush(terminal.out);
    for (; interruptsSaid < pressed && interruptsSaid < 2; ++interruptsSaid)
        put(terminal.err, interruptsSaid == 0 ? cannotCancelText : stoppingText);
    interruptsSaid = pressed;
}

void drawBar()
{
    if (!terminal.outIsTerminal)
        return;
    const long long span = std::max(1LL, static_cast<long long>(terminal.high) - terminal.low);
    const long long done =
        std::clamp(static_cast<long long>(terminal.value) - terminal.low, 0LL, span);
    const int cells = static_cast<int>(done * barCells / span);
    const int percent = static_cast<int>(done * 100 / span);
    // Drawn only when it changes: a step too small to show costs nothing.
    if (terminal.barOnLine && cells == terminal.drawnCells && percent == terminal.drawnPercent)
        return;
    std::string line = "\r[";
    line.append(size_t(cells), '#');
    line.append(size_t(barCells - cells), '-');
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3d%%", percent);
    line += tail;
    put(terminal.out, line);
    terminal.barOnLine = true;
    terminal.drawnCells = cells;
    terminal.drawnPercent = percent;
}

// A text without the line breaks it may end with (the upload's texts do).
std::string trimmed(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

int showBox(QWidget *owner, const std::string &text, const std::string &caption, int icon,
            int iconResource, std::FILE *stream)
{
    sayInterrupts();
    if (boxHook)
        return boxHook(BoxCall{owner, text, caption, icon, iconResource});
    chooseStreams();
    closeBarLine();
    flush(terminal.out);
    put(stream ? stream : terminal.err, caption + ": " + trimmed(text) + "\n");
    return boxResultOk;
}

void onInterrupt()
{
    if (deviceBusy.load())
        ++interruptsWhileBusy;
    else
        interruptedIdle.store(true);
}

}  // namespace

void uiTerminalSetStreams(std::FILE *out, std::FILE *err, bool outIsTerminal)
{
    terminal.out = out;
    terminal.err = err;
    terminal.outIsTerminal = outIsTerminal;
    terminal.barOnLine = false;
}

std::FILE *uiTerminalOut()
{
    chooseStreams();
    closeBarLine();
    return terminal.out;
}

std::FILE *uiTerminalErr()
{
    chooseStreams();
    closeBarLine();
    flush(terminal.out);
    return terminal.err;
}

void uiTerminalCatchInterrupts() { consoleCatchInterrupts(onInterrupt); }
void uiTerminalInterrupt() { onInterrupt(); }
bool uiTerminalInterrupted() { return interruptedIdle.load(); }
bool uiTerminalInterruptedWhileBusy() { return interruptsWhileBusy.load() > 0; }

void uiTerminalReset()
{
    interruptedIdle.store(false);
    interruptsWhileBusy.store(0);
    interruptsSaid = 0;
    deviceBusy.store(false);
    terminal.low = 0;
    terminal.high = 100;
    terminal.step = 10;
    terminal.value = 0;
    terminal.drawnCells = -1;
    terminal.drawnPercent = -1;
    terminal.barOnLine = false;
}

int warningBox(QWidget *owner, const std::string &text, const std::string &caption)
{
    return showBox(owner, text, caption, BoxIconWarning, 0, nullptr);
}

int iconBox(QWidget *owner, const std::string &text, const std::string &caption, int,
            int iconResource)
{
    chooseStreams();
    return showBox(owner, text, caption, BoxIconProgram, iconResource, terminal.out);
}

// A terminal has no lists, fields or buttons.
void listClear(QWidget *, int) {}
void listAppend(QWidget *, int, const std::string &) {}
void listSelect(QWidget *, int, int) {}
int listSelection(QWidget *, int) { return -1; }
std::string listRowText(QWidget *, int, int) { return std::string(); }
int listCount(QWidget *, int) { return 0; }
std::string textGet(QWidget *, int) { return std::string(); }
void controlEnable(QWidget *, int, bool) {}
void controlFocus(QWidget *, int) {}
void controlShow(QWidget *, int) {}
// Nothing typed at a terminal acts on the switch while it runs.
void discardPendingInput(QWidget *) {}
void endWindow(QWidget *, int) {}

void textSet(QWidget *, int id, const std::string &text)
{
    if (id != IDC_STATUS)
        return;
    sayInterrupts();
    chooseStreams();
    closeBarLine();
    put(terminal.out, text + "\n");
}

void progressSetPos(QWidget *, int id, int value)
{
    if (id != IDC_PROGRESS)
        return;
    terminal.value = std::clamp(value, terminal.low, terminal.high);
}

void progressSetRange(QWidget *, int id, int low, int high)
{
    if (id != IDC_PROGRESS)
        return;
    terminal.low = low;
    terminal.high = high;
    terminal.value = std::clamp(terminal.value, low, high);
    chooseStreams();
    drawBar();
}

void progressSetStep(QWidget *, int id, int step)
{
    if (id == IDC_PROGRESS)
        terminal.step = step;
}

void progressStep(QWidget *, int id)
{
    if (id != IDC_PROGRESS)
        return;
    // As the window's bar: a step past the end wraps round to the start.
    long long next = static_cast<long long>(std::max(terminal.value, terminal.low)) + terminal.step;
    if (next > terminal.high)
        next = terminal.low + (next - terminal.high);
    terminal.value = static_cast<int>(next);
    chooseStreams();
    drawBar();
}

void uiPause(int milliseconds)
{
    sayInterrupts();
    if (pauseHook) {
        pauseHook(milliseconds);
        return;
    }
    for (int left = milliseconds; left > 0 && !interruptedIdle.load(); left -= pauseSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, pauseSliceMs)));
}

void uiDeviceBusy(bool busy)
{
    sayInterrupts();
    deviceBusy.store(busy);
    if (!busy) {
        chooseStreams();
        closeBarLine();
    }
}

bool uiStopRequested()
{
    sayInterrupts();
    return interruptedIdle.load() || interruptsWhileBusy.load() >= 2;
}

void uiSetBoxHook(std::function<int(const BoxCall &)> hook) { boxHook = std::move(hook); }
void uiSetPauseHook(std::function<void(int)> hook) { pauseHook = std::move(hook); }

std::int64_t uiTerminalNowMs()
{
    if (clockHook)
        return clockHook();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void uiTerminalSetClockHook(std::function<std::int64_t()> hook) { clockHook = std::move(hook); }
