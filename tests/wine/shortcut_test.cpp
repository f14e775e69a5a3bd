// ShortcutMaker as the stub's worker uses it, each case on a thread of its
// own whose COM starts uninitialised: COM initialised for the maker's life
// and balanced, an apartment found in place left alone, and a link whose
// SetPath fails saves no shortcut. For that fault a class object registered
// for CLSID_ShellLink in the thread's apartment stands in for the shell's.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "ShortcutMaker.h"
#include "WinOwners.h"

namespace {

const char linkName[] = "QuendraShortcutTest";
const char targetPath[] = "C:\\windows\\notepad.exe";

// Builds the path where a test expects the link, independently of createShortcut, so a change of
// layout there must be made here too. If the programs folder is C:\Progs, the result is
// C:\Progs\QuendraShortcutTest\QuendraShortcutTest.lnk; a desktop folder C:\Desk gives
// C:\Desk\QuendraShortcutTest.lnk. An empty string means that the folder could not be found.
std::string shortcutPath(int folderId) {
    char folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    const std::string base = std::string(folder) + "\\";
    if (folderId == CSIDL_COMMON_PROGRAMS) return base + linkName + "\\" + linkName + ".lnk";
    return base + linkName + ".lnk";
}

bool exists(const std::string& path) {
    // An empty path counts as absent and never reaches the system call.
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs `body` on a new thread and waits for its end.
template <typename Body>
void onNewThread(Body body) {
    // CreateThread takes a plain function and one pointer, so this struct carries the body through
    // that pointer.
    struct Call {
        Body* body;
        static DWORD WINAPI run(LPVOID context) {
            (*static_cast<Call*>(context)->body)();
            return 0;
        }
    } call{&body};
    winapi::UniqueHandle thread(CreateThread(nullptr, 0, Call::run, &call, 0, nullptr));
    ASSERT_TRUE(thread.valid());
    // No time limit here: call and body live in this stack frame, and the thread uses both until
    // it ends.
    ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
}

// A shell link whose SetPath fails; everything else, the IPersistFile that
// saves it included, is the shell's own link.
class LinkFailingSetPath final : public IShellLinkA {
public:
    // Takes over the caller's reference without an AddRef of its own; the destructor gives it
    // back, so the caller must not release shellLink.
    explicit LinkFailingSetPath(IShellLinkA* shellLink) : link_(shellLink) {}
    ~LinkFailingSetPath() { link_->Release(); }

    HRESULT STDMETHODCALLTYPE SetPath(LPCSTR) override { return E_FAIL; }

    // Answers for the two interfaces through which SetPath can be reached, so that callers stay on
    // this object. An interface obtained by the forwarding below belongs to the shell's link and
    // counts its references there, not here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IShellLinkA) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return link_->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone after the delete. It is a plain
        // count, not an interlocked one, so the object must stay on one thread.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) override {
        return link_->GetPath(file, size, data, flags);
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) override { return link_->GetIDList(list); }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE list) override { return link_->SetIDList(list); }
    HRESULT STDMETHODCALLTYPE GetDescription(LPSTR text, int size) override {
        return link_->GetDescription(text, size);
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR text) override { return link_->SetDescription(text); }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR folder, int size) override {
        return link_->GetWorkingDirectory(folder, size);
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR folder) override {
        return link_->SetWorkingDirectory(folder);
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPSTR text, int size) override {
        return link_->GetArguments(text, size);
    }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR text) override { return link_->SetArguments(text); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* key) override { return link_->GetHotkey(key); }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD key) override { return link_->SetHotkey(key); }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* command) override { return link_->GetShowCmd(command); }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int command) override { return link_->SetShowCmd(command); }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int size, int* index) override {
        return link_->GetIconLocation(path, size, index);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) override {
        return link_->SetIconLocation(path, index);
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR path, DWORD reserved) override {
        return link_->SetRelativePath(path, reserved);
    }
    HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) override { return link_->Resolve(window, flags); }

private:
    IShellLinkA* link_;
    // Starts at 1 for whoever called new, who must Release it once.
    ULONG references_ = 1;
};

// Makes LinkFailingSetPath objects for CLSID_ShellLink in the calling
// thread's apartment while it lives; the shell's class object makes the
// links it wraps.
class LinksFailingSetPath final : public IClassFactory {
public:
    LinksFailingSetPath() {
        // The shell's class object has to be fetched before this one is registered: afterwards the
        // same request in this apartment would find this object, and CreateInstance would call
        // itself.
        if (FAILED(CoGetClassObject(CLSID_ShellLink, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    shellLinks_.put())))
            return;
        // With REGCLS_MULTIPLEUSE one registration serves repeated requests; the test makes a link
        // for each folder id.
        registered_ = SUCCEEDED(CoRegisterClassObject(CLSID_ShellLink, this, CLSCTX_INPROC_SERVER,
                                                      REGCLS_MULTIPLEUSE, &cookie_));
    }
    ~LinksFailingSetPath() {
        // COM must let go of its pointer before this object leaves the stack.
        if (registered_) CoRevokeClassObject(cookie_);
    }
    bool registered() const { return registered_; }
    int made() const { return made_; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        IShellLinkA* shellLink = nullptr;
        // Always asks for IShellLinkA, whatever iid the caller wants, because that is what the
        // wrapper needs.
        const HRESULT created = shellLinks_->CreateInstance(outer, IID_IShellLinkA,
                                                            reinterpret_cast<void**>(&shellLink));
        if (FAILED(created)) return created;
        auto* link = new LinkFailingSetPath(shellLink);
        // The new link starts with one reference. A request for IShellLinkA raises it to 2 and the
        // Release below lowers it to 1, the caller's. If the query fails, that Release takes the
        // count from 1 to 0 and deletes the wrapper together with the shell's link.
        const HRESULT result = link->QueryInterface(iid, out);
        link->Release();
        ++made_;
        return result;
    }
    // There is no server to keep loaded, so a lock has nothing to do.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    // Lives on the test's stack: references do not end it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers, as nothing is counted; both are nonzero, which tells a caller that the object
    // still exists.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

private:
    // Kept for the object's whole life, so that CreateInstance reaches the shell directly and not
    // through the registration.
    winapi::ComPtr<IClassFactory> shellLinks_;
    DWORD cookie_ = 0;
    bool registered_ = false;
    int made_ = 0;
};

// One id for each branch of createShortcut: a link directly in the folder, and a link in a
// subfolder of its own.
const int folderIds[] = {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS};

class ShortcutMakerTest : public ::testing::Test {
protected:
    // Clears before the test as well as after it: a link left by an interrupted run would satisfy
    // the checks for presence and break those for absence.
    void SetUp() override { removeShortcuts(); }
    void TearDown() override { removeShortcuts(); }

    static void removeShortcuts() {
        for (int id : folderIds) DeleteFileA(shortcutPath(id).c_str());
        const std::string programsLink = shortcutPath(CSIDL_COMMON_PROGRAMS);
        // RemoveDirectoryA removes only an empty folder, so the links go first. Cutting at the
        // last backslash turns C:\Progs\QuendraShortcutTest\QuendraShortcutTest.lnk into
        // C:\Progs\QuendraShortcutTest.
        RemoveDirectoryA(programsLink.substr(0, programsLink.rfind('\\')).c_str());
    }
};

TEST_F(ShortcutMakerTest, InitialisesComForItsLifeAndBalancesIt) {
    onNewThread([] {
        {
            // The inner block ends the maker's life before the thread's apartment is examined.
            ShortcutMaker maker;
            for (int id : folderIds) {
                EXPECT_EQ(maker.createShortcut(targetPath, linkName, id), 0) << id;
                EXPECT_TRUE(exists(shortcutPath(id))) << shortcutPath(id);
            }
        }
        // An apartment the maker left behind would keep the thread out of
        // the multithreaded one.
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_OK is given only to a thread with no COM left on it. S_FALSE would mean that it was
        // still in the multithreaded apartment, RPC_E_CHANGED_MODE that it was in a
        // single-threaded one.
        EXPECT_EQ(joined, S_OK);
        if (SUCCEEDED(joined)) CoUninitialize();
    });
}

TEST_F(ShortcutMakerTest, WorksInTheMultithreadedApartmentAndLeavesItInPlace) {
    onNewThread([] {
        // S_OK, not S_FALSE, shows that the thread began without COM, which the count at the end
        // relies on.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            ShortcutMaker maker;
            EXPECT_EQ(maker.createShortcut(targetPath, linkName, CSIDL_COMMON_DESKTOPDIRECTORY), 0);
        }
        // Checked after the maker is gone: the shortcut must outlast it.
        EXPECT_TRUE(exists(shortcutPath(CSIDL_COMMON_DESKTOPDIRECTORY)));
        // Still in the apartment it was in: S_FALSE, and two to balance.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
}

TEST_F(ShortcutMakerTest, FailedSetPathSavesNoShortcut) {
    onNewThread([] {
        const winapi::ComApartment com;  // the stand-in's apartment, which the maker joins
        ASSERT_TRUE(com.usable());
        // Declared after com and so destroyed before it: the registration is revoked and the
        // shell's class object released while COM is still up.
        LinksFailingSetPath links;
        ASSERT_TRUE(links.registered());
        {
            ShortcutMaker maker;
            for (int id : folderIds) {
                EXPECT_EQ(maker.createShortcut(targetPath, linkName, id), -1) << id;
                EXPECT_FALSE(exists(shortcutPath(id))) << shortcutPath(id);
            }
        }
        EXPECT_EQ(links.made(), 2);
    });
}

}  // namespace
