// Test driver for the stub under Wine. Runs in the same Wine session as the
// stub and prints one JSON object a line on stdout.
//
//   driver make --stub S --out O [--payload P] [--no-dialog]
//       copies the stub S to O and adds P as resource "SETUP" 2000 (1033);
//       --no-dialog replaces dialog template 1100 by one that cannot be
//       created (Wine's UpdateResource does not delete).
//   driver run --exe O [--stub S [--payload P] [--no-dialog]] [options]
//       makes O first when --stub is given, then starts O and records what its windows show until it exits:
//       "window" (the progress window's styles, frame and client size and
//       controls, once),
//       "state" (each change of caption, labels and bars), "box" (each
//       message box, dismissed with IDOK), "close", "shot", "exit" (with
//       how often the windows were looked at), "startRetry" (Wine failed a
//       start and it is tried again).
//     --env NAME=VALUE      set in the stub's environment (TMP, TEMP, ...)
//     --close-on KEY=VALUE[&KEY=VALUE...]
//                           post WM_CLOSE when the state fields first have these
//                           values (KEY: caption status stepLabel fileLabel
//                           stepPos filePos visible)
//     --close-after-end     post WM_CLOSE as soon as the worker thread has ended
//     --poke-on KEY=VALUE   post Enter, Esc and a minimise when the state matches
//     --shot NAME=KEY=VALUE print a "shot" line when the state first matches
//                           (KEY "box" matches a message box), hold the worker
//                           and wait for SYNCDIR\NAME.done
//     --sync-dir DIR        where the host drops the .done files
//     --relay LIST          RelayInclude for this run (the host sets WINEDEBUG)
//     --lnk PATH            after the exit, read the shortcut PATH back
//     --timeout-ms N        end the stub after N ms (default 60000)
//   driver watch --title T [--timeout-ms N]
//       reports and dismisses the first message box captioned T of any process
//   driver lnk PATH         reads a shortcut back
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE handle = nullptr) {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// ---- JSON output ------------------------------------------------------------

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llX\"", value);
    return text;
}

// Builds one line: {"event": ..., key: value, ...}.
class Line {
public:
    explicit Line(const char* event) { text_ = "{\"event\": " + quoted(event); }
    Line& str(const char* key, const std::string& value) { return raw(key, quoted(value)); }
    Line& num(const char* key, long long value) { return raw(key, std::to_string(value)); }
    Line& raw(const char* key, const std::string& json) {
        text_ += ", " + quoted(key) + ": " + json;
        return *this;
    }
    void print() const {
        std::printf("%s}\n", text_.c_str());
        std::fflush(stdout);
    }

private:
    std::string text_;
};

double nowMs() {
    static LARGE_INTEGER frequency{}, start{};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
        start = now;
    }
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

std::string windowText(HWND window) {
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

// ---- make -------------------------------------------------------------------

bool readWholeFile(const std::string& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void appendText(std::vector<WORD>& words, const wchar_t* text) {
    do words.push_back(static_cast<WORD>(*text)); while (*text++);
}

void appendDword(std::vector<WORD>& words, DWORD value) {
    words.push_back(LOWORD(value));
    words.push_back(HIWORD(value));
}

// A DLGTEMPLATE with one control of a class that does not exist.
std::vector<WORD> uncreatableDialog() {
    std::vector<WORD> words;
    appendDword(words, WS_POPUP | WS_CAPTION);
    appendDword(words, 0);
    words.insert(words.end(), {1, 0, 0, 100, 50});  // one item, x, y, cx, cy
    words.insert(words.end(), {0, 0});             // no menu, default class
    appendText(words, L"");                         // title
    if (words.size() % 2) words.push_back(0);      // items are DWORD-aligned
    appendDword(words, WS_CHILD | WS_VISIBLE);
    appendDword(words, 0);
    words.insert(words.end(), {0, 0, 50, 10, 1200});
    appendText(words, L"QuendraNoSuchClass");
    appendText(words, L"");
    words.push_back(0);  // no creation data
    return words;
}

// One resource added, replaced or (without data) deleted, in an update of its own.
bool updateResource(const std::string& file, LPCSTR type, WORD id, WORD language, void* data,
                    size_t size) {
    HANDLE update = BeginUpdateResourceA(file.c_str(), FALSE);
    if (!update) return false;
    const bool ok = UpdateResourceA(update, type, MAKEINTRESOURCEA(id), language, data,
                                    static_cast<DWORD>(size)) != FALSE;
    return EndUpdateResourceA(update, !ok) != FALSE && ok;
}

int makeInstaller(const std::string& stub, const std::string& out, const std::string& payload,
                  bool noDialog) {
    if (!CopyFileA(stub.c_str(), out.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy %s to %s\n", stub.c_str(), out.c_str());
        return 2;
    }
    std::vector<char> bytes;
    if (!payload.empty() && !readWholeFile(payload, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", payload.c_str());
        return 2;
    }
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    bool ok = true;
    if (!payload.empty()) ok &= updateResource(out, "SETUP", 2000, english, bytes.data(), bytes.size());
    if (noDialog) {
        // Wine's UpdateResource cannot delete a resource: replace the template
        // with one that CreateDialogParam cannot create.
        std::vector<WORD> dialog = uncreatableDialog();
        ok &= updateResource(out, RT_DIALOG, 1100, english, dialog.data(), dialog.size() * sizeof(WORD));
    }
    Line("made").str("path", out).num("payloadBytes", static_cast<long long>(bytes.size()))
        .raw("noDialog", noDialog ? "true" : "false").raw("ok", ok ? "true" : "false").print();
    return ok ? 0 : 2;
}

// ---- lnk --------------------------------------------------------------------

template <typename T>
class ComPtr {
public:
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    T** out() { return &pointer_; }
    T* operator->() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

void reportShortcut(const std::string& path) {
    Line line("lnk");
    line.str("path", path);
    ComPtr<IShellLinkA> link;
    ComPtr<IPersistFile> file;
    wchar_t widePath[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH * 2);
    char target[MAX_PATH * 4] = {};
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, reinterpret_cast<void**>(link.out()));
    if (SUCCEEDED(result))
        result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
    if (SUCCEEDED(result)) result = file->Load(widePath, STGM_READ);
    if (SUCCEEDED(result)) result = link->GetPath(target, sizeof target, nullptr, SLGP_RAWPATH);
    line.raw("ok", SUCCEEDED(result) ? "true" : "false").raw("hresult", hex(static_cast<unsigned long>(result)));
    if (SUCCEEDED(result)) line.str("target", target);
    line.print();
}

// ---- run --------------------------------------------------------------------

struct Condition {
    std::string key;
    std::string value;
};

bool parseCondition(const std::string& text, Condition& condition) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    condition.key = text.substr(0, equals);
    condition.value = text.substr(equals + 1);
    return true;
}

struct Shot {
    std::string name;
    Condition when;
    bool taken = false;
};

struct RunOptions {
    std::string exe;
    std::vector<std::string> environment;
    bool closeOnSet = false;
    Condition closeOn;
    bool closeAfterEnd = false;
    bool pokeOnSet = false;
    Condition pokeOn;
    std::vector<Shot> shots;
    std::string syncDir;
    std::string relay;
    bool relaySet = false;
    std::vector<std::string> shortcuts;
    double timeoutMs = 60000;
};

// What the progress window shows at one moment.
struct ViewState {
    std::map<std::string, std::string> fields;
    bool operator!=(const ViewState& other) const { return fields != other.fields; }
};

const int fileBarId = 1200, filePercentLabelId = 1201, statusLineId = 1202, stepBarId = 1203,
          stepPercentLabelId = 1204;

// A progress bar's value, or "?" when the window thread does not answer
// (it serves no message during its grace wait).
std::string barValue(HWND bar, UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(bar, message, wParam, 0, SMTO_ABORTIFHUNG, 250, &result)) return "?";
    return std::to_string(static_cast<long>(static_cast<int>(result)));
}

ViewState readView(HWND window, const ViewState& previous) {
    ViewState state;
    auto& f = state.fields;
    f["caption"] = windowText(window);
    f["status"] = windowText(GetDlgItem(window, statusLineId));
    f["stepLabel"] = windowText(GetDlgItem(window, stepPercentLabelId));
    f["fileLabel"] = windowText(GetDlgItem(window, filePercentLabelId));
    f["visible"] = IsWindowVisible(window) ? "1" : "0";
    f["iconic"] = IsIconic(window) ? "1" : "0";
    struct BarField {
        const char* key;
        int id;
        UINT message;
        WPARAM wParam;
    };
    const BarField bars[] = {{"stepPos", stepBarId, PBM_GETPOS, 0},
                             {"stepLow", stepBarId, PBM_GETRANGE, TRUE},
                             {"stepHigh", stepBarId, PBM_GETRANGE, FALSE},
                             {"filePos", fileBarId, PBM_GETPOS, 0},
                             {"fileLow", fileBarId, PBM_GETRANGE, TRUE},
                             {"fileHigh", fileBarId, PBM_GETRANGE, FALSE}};
    for (const BarField& bar : bars) {
        std::string value = barValue(GetDlgItem(window, bar.id), bar.message, bar.wParam);
        if (value == "?") {
            // Keep the last answer rather than record a gap as a change.
            auto last = previous.fields.find(bar.key);
            value = last != previous.fields.end() ? last->second : value;
        }
        f[bar.key] = value;
    }
    return state;
}

void printState(double t, const ViewState& state) {
    Line line("state");
    line.raw("t", std::to_string(static_cast<long long>(t)));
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
    line.raw("rect", "[" + std::to_string(frame.left) + ", " + std::to_string(frame.top) + ", " +
                         std::to_string(frame.right) + ", " + std::to_string(frame.bottom) + "]")
        .raw("client", "[" + std::to_string(client.right) + ", " + std::to_string(client.bottom) + "]");
    std::string controls = "[";
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (controls.size() > 1) controls += ", ";
        controls += "{\"id\": " + std::to_string(GetDlgCtrlID(child)) +
                    ", \"class\": " + quoted(className(child)) +
                    ", \"style\": " + hex(static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE))) + "}";
    }
    line.raw("controls", controls + "]").print();
}

struct ProcessWindows {
    DWORD processId = 0;
    HWND progress = nullptr;
    std::vector<HWND> boxes;
    int ofProcess = 0;  // top-level windows of the process, of any kind
};

BOOL CALLBACK collectWindow(HWND window, LPARAM context) {
    auto* found = reinterpret_cast<ProcessWindows*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != found->processId) return TRUE;
    ++found->ofProcess;
    if (className(window) != "#32770") return TRUE;
    if (GetDlgItem(window, statusLineId))
        found->progress = window;
    else if (GetDlgItem(window, 0xFFFF))
        found->boxes.push_back(window);
    return TRUE;
}

// The stub's threads other than its window thread: the worker.
DWORD findWorkerThread(DWORD processId, DWORD windowThread) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == processId && entry.th32ThreadID != windowThread)
            return entry.th32ThreadID;
    }
    return 0;
}

// What a user can do to the window short of closing it: Enter, Esc, minimise.
void pokeWindow(HWND window) {
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        PostMessageA(window, WM_KEYDOWN, key, 1);
        PostMessageA(window, WM_KEYUP, key, 0xC0000001);
    }
    PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

struct CloseWhenEnded {
    HANDLE worker;
    HWND window;
    double* postedAt;
};

DWORD WINAPI closeWhenWorkerEnds(LPVOID context) {
    auto* job = static_cast<CloseWhenEnded*>(context);
    WaitForSingleObject(job->worker, INFINITE);
    PostMessageA(job->window, WM_CLOSE, 0, 0);
    *job->postedAt = nowMs();
    return 0;
}

bool matchesOne(const std::string& key, const std::string& value, const ViewState& state) {
    auto field = state.fields.find(key);
    return field != state.fields.end() && field->second == value;
}

// VALUE may carry more fields: "50%&status=Extracting file information...".
bool matches(const Condition& condition, const ViewState& state) {
    std::string key = condition.key, rest = condition.value;
    for (;;) {
        const size_t amp = rest.find('&');
        if (!matchesOne(key, rest.substr(0, amp), state)) return false;
        if (amp == std::string::npos) return true;
        Condition next;
        if (!parseCondition(rest.substr(amp + 1), next)) return false;
        key = next.key;
        rest = next.value;
    }
}

// Waits (at most 10 s) for the host to drop SYNCDIR\NAME.done.
void takeShot(Shot& shot, const RunOptions& options, HANDLE worker, HWND progress, HWND box) {
    shot.taken = true;
    if (worker) SuspendThread(worker);
    // A new box paints itself a moment after it appears.
    if (box) Sleep(500);
    RECT area{};
    if (progress) GetWindowRect(progress, &area);
    if (box) {
        RECT boxArea{};
        GetWindowRect(box, &boxArea);
        if (progress) UnionRect(&area, &area, &boxArea);
        else area = boxArea;
    }
    Line("shot").str("name", shot.name).raw("t", std::to_string(static_cast<long long>(nowMs())))
        .raw("rect", "[" + std::to_string(area.left) + ", " + std::to_string(area.top) + ", " +
                         std::to_string(area.right) + ", " + std::to_string(area.bottom) + "]")
        .print();
    if (!options.syncDir.empty()) {
        const std::string done = options.syncDir + "\\" + shot.name + ".done";
        const double start = nowMs();
        while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES && nowMs() - start < 10000)
            Sleep(20);
    }
    if (worker) ResumeThread(worker);
}

std::vector<char> childEnvironment(const std::vector<std::string>& settings) {
    std::map<std::string, std::string> variables;  // by upper-case name
    std::vector<std::string> order;
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        if (text.empty() || text[0] == '=') continue;
        std::string name = text.substr(0, text.find('='));
        for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (!variables.count(name)) order.push_back(name);
        variables[name] = text;
    }
    FreeEnvironmentStringsA(block);
    for (const std::string& setting : settings) {
        std::string name = setting.substr(0, setting.find('='));
        for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (!variables.count(name)) order.push_back(name);
        variables[name] = setting;
    }
    std::vector<char> environment;
    for (const std::string& name : order) {
        const std::string& text = variables[name];
        environment.insert(environment.end(), text.begin(), text.end());
        environment.push_back('\0');
    }
    environment.push_back('\0');
    return environment;
}

void setRelayInclude(const std::string& list) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Debug", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "RelayInclude", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                   static_cast<DWORD>(list.size() + 1));
    // kernel32 reaches kernelbase for most file and event calls: log those too.
    static const char fromExclude[] = "winex11.drv;winemac.drv;user32;gdi32;advapi32";
    RegSetValueExA(key, "RelayFromExclude", 0, REG_SZ, reinterpret_cast<const BYTE*>(fromExclude),
                   sizeof fromExclude);
    RegCloseKey(key);
}

void printBox(HWND box, HWND progress) {
    const HWND owner = GetWindow(box, GW_OWNER);
    Line line("box");
    line.raw("t", std::to_string(static_cast<long long>(nowMs())))
        .str("text", windowText(GetDlgItem(box, 0xFFFF)))
        .str("caption", windowText(box))
        .raw("owner", handleText(owner))
        .raw("ownerIsProgress", owner && owner == progress ? "true" : "false")
        .raw("progressVisible", progress && IsWindowVisible(progress) ? "true" : "false")
        .raw("style", hex(static_cast<DWORD>(GetWindowLongA(box, GWL_STYLE))))
        .raw("hasOk", GetDlgItem(box, IDOK) ? "true" : "false")
        .print();
}

std::string milliseconds(double value) { return std::to_string(static_cast<long long>(value)); }

// Watches one started stub: its progress window, its worker, its boxes.
class StubWatch {
public:
    StubWatch(RunOptions& options, const PROCESS_INFORMATION& process)
        : options_(options), process_(process.hProcess), processId_(process.dwProcessId) {}

    // One look at the stub's windows at time t.
    void look(double t) {
        ProcessWindows found;
        found.processId = processId_;
        EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&found));
        ++looks_;
        mostWindows_ = std::max(mostWindows_, found.ofProcess);
        if (found.progress && !progress_) progress_ = found.progress;
        // Described once its template's last control exists: a slow
        // (emulated) stub may be seen half-way through its creation.
        if (progress_ && !described_ && GetDlgItem(progress_, stepPercentLabelId)) {
            described_ = true;
            printWindow(progress_);
        }
        if (progress_ && !worker_ && findWorkerTries_++ < 200) openWorker();
        if (progress_ && IsWindow(progress_)) readProgress(t);
        for (HWND box : found.boxes) handleBox(box, t);
    }

    // Reports the end of the run, after the process has gone.
    void finish(double exitedAt, DWORD exitCode, bool timedOut) {
        if (closeThread_) {
            // The worker has ended with the process at the latest.
            WaitForSingleObject(closeThread_.get(), 2000);
            if (endedCloseAt_ >= 0)
                Line("close").str("on", "worker-ended").raw("t", milliseconds(endedCloseAt_)).print();
        }
        Line("exit").num("code", exitCode).raw("timedOut", timedOut ? "true" : "false")
            .raw("t", milliseconds(exitedAt))
            .raw("closeToExitMs", closedAt_ >= 0 ? milliseconds(exitedAt - closedAt_) : "null")
            .raw("workerEndCloseToExitMs",
                 endedCloseAt_ >= 0 ? milliseconds(exitedAt - endedCloseAt_) : "null")
            .num("looks", looks_).num("mostWindows", mostWindows_)
            .print();
    }

private:
    bool processEnded() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

    void openWorker() {
        const DWORD id = findWorkerThread(processId_, GetWindowThreadProcessId(progress_, nullptr));
        if (id) worker_.reset(OpenThread(SYNCHRONIZE | THREAD_SUSPEND_RESUME, FALSE, id));
        if (!worker_) return;
        Line("worker").num("tid", id).print();
        if (options_.closeAfterEnd) {
            closeJob_ = CloseWhenEnded{worker_.get(), progress_, &endedCloseAt_};
            closeThread_.reset(CreateThread(nullptr, 0, closeWhenWorkerEnds, &closeJob_, 0, nullptr));
        }
    }

    void readProgress(double t) {
        ViewState state = readView(progress_, last_);
        if (!(state != last_)) return;
        // While the process ends its window goes, and a read may catch it
        // half gone: take a change only when a second read agrees and the
        // process still runs.
        if (readView(progress_, last_) != state || processEnded()) return;
        printState(t, state);
        last_ = state;
        for (Shot& shot : options_.shots)
            if (!shot.taken && shot.when.key != "box" && matches(shot.when, state))
                takeShot(shot, options_, worker_.get(), progress_, nullptr);
        if (options_.pokeOnSet && matches(options_.pokeOn, state)) {
            options_.pokeOnSet = false;
            pokeWindow(progress_);
            Line("poke").raw("t", milliseconds(nowMs())).print();
        }
        if (options_.closeOnSet && closedAt_ < 0 && matches(options_.closeOn, state)) {
            PostMessageA(progress_, WM_CLOSE, 0, 0);
            closedAt_ = nowMs();
            Line("close").str("on", options_.closeOn.key + "=" + options_.closeOn.value)
                .raw("t", milliseconds(closedAt_)).print();
        }
    }

    void handleBox(HWND box, double t) {
        if (!reported_.count(box)) {
            reported_.insert(box);
            printBox(box, progress_);
            for (Shot& shot : options_.shots)
                if (!shot.taken && shot.when.key == "box") takeShot(shot, options_, nullptr, progress_, box);
        }
        // Dismiss, and again every 500 ms while the box stays.
        auto sent = dismissedAt_.find(box);
        if (sent == dismissedAt_.end() || t - sent->second > 500) {
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            dismissedAt_[box] = t;
        }
    }

    RunOptions& options_;
    HANDLE process_;
    DWORD processId_;
    HWND progress_ = nullptr;
    bool described_ = false;
    ViewState last_;
    double closedAt_ = -1, endedCloseAt_ = -1;
    Handle worker_;
    int findWorkerTries_ = 0;
    int looks_ = 0, mostWindows_ = 0;  // for a run in which no window was found
    CloseWhenEnded closeJob_{};
    Handle closeThread_;
    std::set<HWND> reported_;
    std::map<HWND, double> dismissedAt_;
};

const int startAttempts = 3;

int runInstaller(RunOptions& options) {
    if (options.relaySet) setRelayInclude(options.relay);
    std::vector<char> environment = childEnvironment(options.environment);
    std::string commandLine = "\"" + options.exe + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    nowMs();
    // Wine on a loaded machine now and then fails a start with
    // ERROR_INTERNAL_ERROR: try again a few times, and say so.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(options.exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                           environment.data(), nullptr, &startup, &process))
            break;
        const DWORD error = GetLastError();
        Line(attempt < startAttempts ? "startRetry" : "error").str("what", "CreateProcess")
            .num("lastError", error).num("attempt", attempt).print();
        if (attempt == startAttempts) return 2;
        Sleep(500);
    }
    Handle processHandle(process.hProcess), mainThread(process.hThread);
    Line("started").num("pid", process.dwProcessId).num("tid", process.dwThreadId).print();

    StubWatch watch(options, process);
    bool timedOut = false;
    while (WaitForSingleObject(processHandle.get(), 1) != WAIT_OBJECT_0) {
        const double t = nowMs();
        if (t > options.timeoutMs) {
            TerminateProcess(processHandle.get(), 99);
            timedOut = true;
            WaitForSingleObject(processHandle.get(), 5000);
            break;
        }
        watch.look(t);
    }
    const double exitedAt = nowMs();
    DWORD exitCode = 0;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    watch.finish(exitedAt, exitCode, timedOut);
    if (!options.shortcuts.empty()) {
        CoInitialize(nullptr);
        for (const std::string& path : options.shortcuts) reportShortcut(path);
        CoUninitialize();
    }
    return timedOut ? 3 : 0;
}

struct TitledBoxes {
    std::string title;
    std::vector<HWND> boxes;
};

BOOL CALLBACK collectTitledBox(HWND window, LPARAM context) {
    auto* found = reinterpret_cast<TitledBoxes*>(context);
    if (className(window) == "#32770" && GetDlgItem(window, 0xFFFF) && windowText(window) == found->title)
        found->boxes.push_back(window);
    return TRUE;
}

// Waits for a message box captioned `title` from any process (a stub that
// another program started), reports it, dismisses it and waits till it goes.
int watchForBox(const std::string& title, double timeoutMs) {
    nowMs();
    while (nowMs() < timeoutMs) {
        TitledBoxes found{title, {}};
        EnumWindows(collectTitledBox, reinterpret_cast<LPARAM>(&found));
        if (!found.boxes.empty()) {
            const HWND box = found.boxes.front();
            const HWND owner = GetWindow(box, GW_OWNER);
            printBox(box, owner && GetDlgItem(owner, statusLineId) ? owner : nullptr);
            while (IsWindow(box) && nowMs() < timeoutMs) {
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                Sleep(200);
            }
            Line("exit").num("code", IsWindow(box) ? 1 : 0).raw("timedOut", "false").print();
            return 0;
        }
        Sleep(10);
    }
    Line("exit").num("code", -1).raw("timedOut", "true").print();
    return 3;
}

int usage() {
    std::fprintf(stderr, "usage: driver make|run|lnk ... (see the head of driver.cpp)\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    auto value = [&](size_t& i) -> std::string {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "%s needs a value\n", args[i].c_str());
            std::exit(64);
        }
        return args[++i];
    };

    if (command == "lnk") {
        CoInitialize(nullptr);
        for (const std::string& path : args) reportShortcut(path);
        CoUninitialize();
        return 0;
    }
    if (command == "watch") {
        std::string title;
        double timeoutMs = 30000;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--title") title = value(i);
            else if (args[i] == "--timeout-ms") timeoutMs = std::atof(value(i).c_str());
            else return usage();
        }
        return watchForBox(title, timeoutMs);
    }
    if (command == "make") {
        std::string stub, out, payload;
        bool noDialog = false;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--stub") stub = value(i);
            else if (args[i] == "--out") out = value(i);
            else if (args[i] == "--payload") payload = value(i);
            else if (args[i] == "--no-dialog") noDialog = true;
            else return usage();
        }
        if (stub.empty() || out.empty()) return usage();
        return makeInstaller(stub, out, payload, noDialog);
    }
    if (command == "run") {
        RunOptions options;
        std::string stub, payload;
        bool noDialog = false;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--exe") options.exe = value(i);
            else if (args[i] == "--stub") stub = value(i);
            else if (args[i] == "--payload") payload = value(i);
            else if (args[i] == "--no-dialog") noDialog = true;
            else if (args[i] == "--env") options.environment.push_back(value(i));
            else if (args[i] == "--close-on") {
                if (!parseCondition(value(i), options.closeOn)) return usage();
                options.closeOnSet = true;
            } else if (args[i] == "--close-after-end") options.closeAfterEnd = true;
            else if (args[i] == "--poke-on") {
                if (!parseCondition(value(i), options.pokeOn)) return usage();
                options.pokeOnSet = true;
            }
            else if (args[i] == "--shot") {
                const std::string text = value(i);
                Shot shot;
                const size_t equals = text.find('=');
                if (equals == std::string::npos) return usage();
                shot.name = text.substr(0, equals);
                const std::string rest = text.substr(equals + 1);
                if (rest == "box") shot.when.key = "box";
                else if (!parseCondition(rest, shot.when)) return usage();
                options.shots.push_back(shot);
            } else if (args[i] == "--sync-dir") options.syncDir = value(i);
            else if (args[i] == "--relay") {
                options.relay = value(i);
                options.relaySet = true;
            } else if (args[i] == "--lnk") options.shortcuts.push_back(value(i));
            else if (args[i] == "--timeout-ms") options.timeoutMs = std::atof(value(i).c_str());
            else return usage();
        }
        if (options.exe.empty()) return usage();
        if (!stub.empty()) {
            const int made = makeInstaller(stub, options.exe, payload, noDialog);
            if (made != 0) return made;
        }
        return runInstaller(options);
    }
    return usage();
}
