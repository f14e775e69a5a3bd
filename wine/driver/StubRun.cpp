/*
 * Starts a program with an altered environment and polls it until it exits or runs out of time, or
 * else waits for a titled message box and dismisses it. Relay settings and environment are
 * prepared before the start, as the new process takes them up then. The polling loop hands each
 * look to the watch, which gets the exit facts at the end. Times are milliseconds on the shared
 * clock.
 */
#include "StubRun.h"

#include <windows.h>
#include <psapi.h>

#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "Clock.h"
#include "JsonLine.h"
#include "ShortcutReader.h"
#include "WinOwners.h"

namespace driver {
namespace {

const int startAttempts = 3;

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The driver's environment with `settings` (NAME=VALUE) put in or replaced;
// empty when the driver's own cannot be read.
std::vector<char> childEnvironment(const std::vector<std::string>& settings) {
    // The map finds a variable whatever its case, while the order list keeps first-seen positions:
    // a setting PATH=b replaces an inherited Path=a in its place.
    std::map<std::string, std::string> variables;  // by upper-case name
    std::vector<std::string> order;
    char* block = GetEnvironmentStringsA();
    if (!block) {
        printError("GetEnvironmentStrings", GetLastError());
        return {};
    }
    // The block is a run of null-terminated strings, ended by an empty one.
    for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        // Windows keeps per-drive current directories as entries that begin with '='; they have no
        // ordinary name and are left out.
        if (text.empty() || text[0] == '=') continue;
        const std::string name = upperCase(text.substr(0, text.find('=')));
        if (!variables.count(name)) order.push_back(name);
        variables[name] = text;
    }
    FreeEnvironmentStringsA(block);
    for (const std::string& setting : settings) {
        const std::string name = upperCase(setting.substr(0, setting.find('=')));
        if (!variables.count(name)) order.push_back(name);
        variables[name] = setting;
    }
    std::vector<char> environment;
    for (const std::string& name : order) {
        const std::string& text = variables[name];
        environment.insert(environment.end(), text.begin(), text.end());
        environment.push_back('\0');
    }
    // The extra null ends the block. It also makes every successful result non-empty, so the
    // caller can take an empty one as failure.
    environment.push_back('\0');
    return environment;
}

bool setStringValue(HKEY key, const char* name, const std::string& value) {
    // The size of a REG_SZ value counts its terminating null. Registry calls return their error
    // code directly, hence status and not GetLastError.
    const LONG status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1));
    if (status != ERROR_SUCCESS) printError("RegSetValueEx", static_cast<unsigned long>(status));
    return status == ERROR_SUCCESS;
}

// Wine's relay log of the calls in `list`, for the programs started from now on.
bool setRelayInclude(const std::string& list) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Debug", 0, nullptr, 0,
                                        KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        printError("RegCreateKeyEx", static_cast<unsigned long>(status));
        return false;
    }
    // kernel32 reaches kernelbase for most file and event calls: log those too.
    const bool ok = setStringValue(key, "RelayInclude", list) &&
                    setStringValue(key, "RelayFromExclude", "winex11.drv;winemac.drv;user32;gdi32;advapi32");
    RegCloseKey(key);
    return ok;
}

}  // namespace

int runInstaller(RunOptions& options) {
    if (options.relaySet && !setRelayInclude(options.relay)) return 2;
    std::vector<char> environment = childEnvironment(options.environment);
    if (environment.empty()) return 2;
    std::string commandLine = "\"" + options.exe + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Starts the clock before the first attempt, so the time-out also covers failed starts and the
    // pauses between them.
    nowMs();
    // Wine on a loaded machine now and then fails a start with
    // ERROR_INTERNAL_ERROR: try again a few times, and say so.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(options.exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                           environment.data(), nullptr, &startup, &process))
            break;
        // Read at once, before printing can overwrite the thread's last error.
        const DWORD error = GetLastError();
        // Attempts 1 and 2 print "startRetry" and pause 500 ms; attempt 3 prints "error" and gives
        // up.
        Line(attempt < startAttempts ? "startRetry" : "error").str("what", "CreateProcess")
            .num("lastError", error).num("attempt", attempt).print();
        if (attempt == startAttempts) return 2;
        Sleep(500);
    }
    // Owns both handles from here, closing them on every return. The watch only borrows the
    // process handle; declared later, it is destroyed first.
    winapi::UniqueHandle processHandle(process.hProcess), mainThread(process.hThread);
    Line("started").num("pid", process.dwProcessId).num("tid", process.dwThreadId).print();

    StubWatch watch(options, processHandle.get(), process.dwProcessId);
    bool timedOut = false;
    for (;;) {
        // The 1 ms wait both notices the exit and paces the looks.
        const DWORD waited = WaitForSingleObject(processHandle.get(), 1);
        if (waited == WAIT_OBJECT_0) break;
        if (waited == WAIT_FAILED) {
            printError("WaitForSingleObject", GetLastError());
            TerminateProcess(processHandle.get(), 99);
            return 2;
        }
        const double t = nowMs();
        if (t > options.timeoutMs) {
            if (!TerminateProcess(processHandle.get(), 99)) printError("TerminateProcess", GetLastError());
            timedOut = true;
            // TerminateProcess returns before the process is gone; this waits up to 5 s for the
            // end, so that the exit code below is normally the final one.
            WaitForSingleObject(processHandle.get(), 5000);
            break;
        }
        watch.look(t);
    }
    // Taken before the queries below, so that their time is not counted as the program's.
    const double exitedAt = nowMs();
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode)) printError("GetExitCodeProcess", GetLastError());
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    // A peak of 0 in the report means the query failed.
    if (!K32GetProcessMemoryInfo(processHandle.get(), &memory, sizeof memory)) memory.PeakWorkingSetSize = 0;
    watch.finish(exitedAt, exitCode, timedOut, memory.PeakWorkingSetSize);
    // Read only after the watch has finished, so the "lnk" lines follow the "exit" line.
    if (!options.shortcuts.empty()) reportShortcuts(options.shortcuts);
    return timedOut ? 3 : 0;
}

int watchForBox(const std::string& title, double timeoutMs) {
    nowMs();
    // One time limit covers both the wait for a box and its dismissal: a box found late leaves
    // less time for closing it.
    while (nowMs() < timeoutMs) {
        const std::vector<HWND> boxes = findTitledBoxes(title);
        if (!boxes.empty()) {
            const HWND box = boxes.front();
            const HWND owner = GetWindow(box, GW_OWNER);
            // The owner counts as the progress window only if it has a status line; otherwise the
            // box is reported without one.
            printBox(box, owner && hasStatusLine(owner) ? owner : nullptr);
            // The OK press is only posted, so it is sent again every 200 ms until the window is
            // gone.
            while (IsWindow(box) && nowMs() < timeoutMs) {
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                Sleep(200);
            }
            // A box that never closed is a time-out too.
            const bool closed = !IsWindow(box);
            Line("exit").num("code", closed ? 0 : 1).flag("timedOut", !closed).print();
            return closed ? 0 : 3;
        }
        Sleep(10);
    }
    // Code -1 means no box came; a box that stayed open gives 1 above.
    Line("exit").num("code", -1).flag("timedOut", true).print();
    return 3;
}

}  // namespace driver
