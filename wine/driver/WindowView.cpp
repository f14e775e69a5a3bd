/*
 * Finds a process's top-level windows, tells its progress dialog from its message boxes, and turns
 * what they show into printed lines. The two find functions run a callback over the top-level
 * windows, which sorts them by class and by the controls they hold. The handles found then go to
 * readView, which takes a snapshot as a map of strings, or to the print functions. Nothing is kept
 * between calls: a caller that wants to notice changes holds the earlier ViewState itself and
 * passes it back in.
 */
#include "WindowView.h"

#include <commctrl.h>

#include <cstdint>

#include "Clock.h"
#include "JsonLine.h"
#include "stub_ids.h"

namespace driver {
namespace {

// The system's class for dialogs, which message boxes share, so the class alone can't tell the two
// apart and the controls inside decide.
const char dialogClass[] = "#32770";
// A message box's text is its static control of id -1.
const int boxTextId = 0xFFFF;

// A message box once shown: it is made hidden, and its texts are set
// before it shows, so one found earlier may read as empty.
bool isShownMessageBox(HWND window) {
    return GetDlgItem(window, boxTextId) != nullptr && IsWindowVisible(window);
}

// A progress bar's value, or "?" when the window thread does not answer
// (it serves no message during its grace wait).
std::string barValue(HWND bar, UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    // A missing bar (null handle) also fails here and gives "?". A window that doesn't answer
    // costs up to 250 ms a call.
    if (!SendMessageTimeoutA(bar, message, wParam, 0, SMTO_ABORTIFHUNG, 250, &result)) return "?";
    // The cast to int keeps the low 32 bits with their sign, so an answer of 0xFFFFFFFF reads as
    // -1.
    return std::to_string(static_cast<long>(static_cast<int>(result)));
}

std::string rectText(const RECT& rect) {
    return numbers({rect.left, rect.top, rect.right, rect.bottom});
}

struct ProcessSearch {
    DWORD processId;
    ProcessWindows found;
};

BOOL CALLBACK collectProcessWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ProcessSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId) return TRUE;
    // Counted before the class is checked, so the total also covers windows that are neither
    // dialog nor box.
    ++search->found.ofProcess;
    if (className(window) != dialogClass) return TRUE;
    // Tested first, so a window with the status line is never listed as a box. If several have
    // one, the last enumerated wins.
    if (hasStatusLine(window))
        search->found.progress = window;
    else if (isShownMessageBox(window))
        search->found.boxes.push_back(window);
    return TRUE;
}

struct TitleSearch {
    std::string title;
    std::vector<HWND> boxes;
};

BOOL CALLBACK collectTitledBox(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TitleSearch*>(context);
    // The whole caption must match, case included. windowText cuts at 1023 characters, so a longer
    // title finds nothing.
    if (className(window) == dialogClass && isShownMessageBox(window) && windowText(window) == search->title)
        search->boxes.push_back(window);
    return TRUE;
}

}  // namespace

std::string windowText(HWND window) {
    // Zeroed so that a failed call, such as one for a missing control, reads as empty text.
    char text[1024] = {};
    // Reads the stored text without a message: never blocks on a busy window.
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string className(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string handleText(HWND window) { return hex(reinterpret_cast<uintptr_t>(window)); }

bool hasStatusLine(HWND window) { return GetDlgItem(window, QUENDRA_STATUS_LINE) != nullptr; }

// A dialog's controls are created in template order, so once the last exists the earlier ones have
// been made too.
bool progressWindowComplete(HWND window) {
    // The template's last control.
    return GetDlgItem(window, QUENDRA_STEP_PERCENT_LABEL) != nullptr;
}

// Only the bars need an answer from the window's thread. With six queries of up to 250 ms, one
// look at a silent window can take about 1.5 seconds.
ViewState readView(HWND window, const ViewState& previous) {
    ViewState state;
    auto& f = state.fields;
    f["caption"] = windowText(window);
    f["status"] = windowText(GetDlgItem(window, QUENDRA_STATUS_LINE));
    f["stepLabel"] = windowText(GetDlgItem(window, QUENDRA_STEP_PERCENT_LABEL));
    f["fileLabel"] = windowText(GetDlgItem(window, QUENDRA_FILE_PERCENT_LABEL));
    f["visible"] = IsWindowVisible(window) ? "1" : "0";
    f["iconic"] = IsIconic(window) ? "1" : "0";
    struct BarField {
        const char* key;
        int id;
        UINT message;
        WPARAM wParam;
    };
    // For PBM_GETRANGE, TRUE asks for the low limit and FALSE for the high one. The limit comes
    // back as the result, so no pointer has to cross into the other process.
    const BarField bars[] = {{"stepPos", QUENDRA_STEP_BAR, PBM_GETPOS, 0},
                             {"stepLow", QUENDRA_STEP_BAR, PBM_GETRANGE, TRUE},
                             {"stepHigh", QUENDRA_STEP_BAR, PBM_GETRANGE, FALSE},
                             {"filePos", QUENDRA_FILE_BAR, PBM_GETPOS, 0},
                             {"fileLow", QUENDRA_FILE_BAR, PBM_GETRANGE, TRUE},
                             {"fileHigh", QUENDRA_FILE_BAR, PBM_GETRANGE, FALSE}};
    for (const BarField& bar : bars) {
        std::string value = barValue(GetDlgItem(window, bar.id), bar.message, bar.wParam);
        if (value == "?") {
            // Keep the last answer rather than record a gap as a change.
            auto last = previous.fields.find(bar.key);
            // With "40" in the previous state, a silent bar stays "40". With no previous entry,
            // "?" itself is recorded.
            value = last != previous.fields.end() ? last->second : value;
        }
        f[bar.key] = value;
    }
    return state;
}

void printState(double t, const ViewState& state, double blindMs) {
    Line line("state");
    line.num("t", static_cast<long long>(t)).num("blindMs", static_cast<long long>(blindMs));
    for (const auto& field : state.fields) line.str(field.first.c_str(), field.second);
    line.print();
}

void printWindow(HWND window) {
    Line line("window");
    line.raw("hwnd", handleText(window)).str("class", className(window))
        .raw("style", hex(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE))))
        .raw("exStyle", hex(static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE))))
        .raw("owner", handleText(GetWindow(window, GW_OWNER)));
    RECT frame{}, client{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height, while
    // the frame is given as screen edges.
    line.raw("rect", rectText(frame)).raw("client", numbers({client.right, client.bottom}));
    std::string controls = "[";
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // A length above 1 means something already follows the "[", so a comma is due.
        if (controls.size() > 1) controls += ", ";
        controls += "{\"id\": " + std::to_string(GetDlgCtrlID(child)) +
                    ", \"class\": " + jsonString(className(child)) +
                    ", \"style\": " + hex(static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE))) + "}";
    }
    line.raw("controls", controls + "]").print();
}

void printBox(HWND box, HWND progress) {
    // Null when the box has no owner. The ownerIsProgress test checks for that first, or an
    // unowned box would match an unknown progress window.
    const HWND owner = GetWindow(box, GW_OWNER);
    Line("box")
        .num("t", static_cast<long long>(nowMs()))
        .str("text", windowText(GetDlgItem(box, boxTextId)))
        .str("caption", windowText(box))
        .raw("owner", handleText(owner))
        .flag("ownerIsProgress", owner && owner == progress)
        .flag("progressVisible", progress && IsWindowVisible(progress))
        .raw("style", hex(static_cast<DWORD>(GetWindowLongA(box, GWL_STYLE))))
        .flag("hasOk", GetDlgItem(box, IDOK) != nullptr)
        .print();
}

ProcessWindows findProcessWindows(DWORD processId) {
    ProcessSearch search{processId, {}};
    // EnumWindows returns only after its last callback, so a pointer to the local search is valid
    // throughout.
    EnumWindows(collectProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> findTitledBoxes(const std::string& title) {
    TitleSearch search{title, {}};
    EnumWindows(collectTitledBox, reinterpret_cast<LPARAM>(&search));
    return search.boxes;
}

}  // namespace driver
