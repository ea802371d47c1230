// The device daemons' log (vmdeviced.cpp), read back: one line per control
// request the gadget saw, "setup TYPE REQUEST VALUE INDEX LENGTH OUTCOME
// DATA" in hex. Plain C++, so that the Linux guest tests (vmclient.cpp) and
// the Windows ones under Wine (wine/wineclient.cpp) read it alike.
#pragma once

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

// One control request as the gadget saw it.
struct VmSetup {
    int requestType = 0;
    int request = 0;
    int value = 0;
    int index = 0;
    int length = 0;                   // wLength
    std::string outcome;              // "in", "out", "ack", "stall", "cut"
    std::vector<unsigned char> data;  // what went either way
};

// Bytes written as pairs of hex digits; "-" is none.
inline std::vector<unsigned char> vmParseHexBytes(const std::string &text)
{
    std::vector<unsigned char> bytes;
    if (text == "-")
        return bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// The whole lines of `text`, read from a log from some position to its end:
// a last line without its line break is still being written (the reader can
// see part of a write, over 9p above all) and is left for the next read.
// A carriage return before a line break is dropped.
inline std::vector<std::string> vmWholeLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The control requests among log lines, in their order.
inline std::vector<VmSetup> vmParseSetups(const std::vector<std::string> &lines)
{
    std::vector<VmSetup> setups;
    for (const std::string &line : lines) {
        std::istringstream words(line);
        std::string word, type, request, value, index, length, outcome, data;
        words >> word;
        if (word != "setup")
            continue;
        words >> type >> request >> value >> index >> length >> outcome >> data;
        VmSetup s;
        s.requestType = int(std::strtol(type.c_str(), nullptr, 16));
        s.request = int(std::strtol(request.c_str(), nullptr, 16));
        s.value = int(std::strtol(value.c_str(), nullptr, 16));
        s.index = int(std::strtol(index.c_str(), nullptr, 16));
        s.length = int(std::strtol(length.c_str(), nullptr, 16));
        s.outcome = outcome;
        if (outcome == "in" || outcome == "out")
            s.data = vmParseHexBytes(data);
        setups.push_back(std::move(s));
    }
    return setups;
}

// The HID class requests (GET_REPORT, SET_REPORT) among them.
inline bool vmIsReportRequest(const VmSetup &s)
{
    return (s.requestType & 0x60) == 0x20 && (s.request == 0x01 || s.request == 0x09);
}

// Control requests logged since `mark` (a position from vmLogMark); each
// client reads the log its own way (vmclient.cpp, wine/wineclient.cpp).
std::vector<VmSetup> vmSetupsSince(int device, long mark);

// The HID class requests among them. The daemon logs a request once it has
// answered it, which can be just after the host's call returned: waits up to
// two seconds for at least `atLeast` of them.
inline std::vector<VmSetup> vmReportsSince(int device, long mark, size_t atLeast)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::vector<VmSetup> reports;
        for (VmSetup &s : vmSetupsSince(device, mark))
            if (vmIsReportRequest(s))
                reports.push_back(std::move(s));
        if (reports.size() >= atLeast || std::chrono::steady_clock::now() > end)
            return reports;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
