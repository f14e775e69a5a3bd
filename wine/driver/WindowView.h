// Finding the stub's windows from another process of the session and reading
// what they show: the progress window's texts and bars, its template as
// created, the message boxes.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace driver {

std::string windowText(HWND window);
std::string className(HWND window);
std::string handleText(HWND window);

// A window that holds the progress dialog's status line.
bool hasStatusLine(HWND window);
// Whether the progress window has all its controls: a slow (emulated) stub
// may be seen half-way through creating them.
bool progressWindowComplete(HWND window);

// What the progress window shows at one moment.
struct ViewState {
    std::map<std::string, std::string> fields;
    bool operator!=(const ViewState& other) const { return fields != other.fields; }
};

// Reads caption, labels, status, visibility and bars; a bar that does not
// answer keeps its value of `previous`.
ViewState readView(HWND window, const ViewState& previous);

// `blindMs`: the longest the driver went without a complete look since
// the state before, so a value shown for less may have gone unseen.
void printState(double t, const ViewState& state, double blindMs);
// The "window" line: styles, frame, client size and controls.
void printWindow(HWND window);
// The "box" line of a message box; `progress` is the stub's progress window, if known.
void printBox(HWND box, HWND progress);

// The top-level windows of one process.
struct ProcessWindows {
    HWND progress = nullptr;
    std::vector<HWND> boxes;
    int ofProcess = 0;  // top-level windows of the process, of any kind
};
ProcessWindows findProcessWindows(DWORD processId);

// Message boxes captioned `title`, of any process.
std::vector<HWND> findTitledBoxes(const std::string& title);

}  // namespace driver
