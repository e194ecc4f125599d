// The places on disk and in the registry that both driver plug-ins use: the printing
// application's install folder and program, the working folder of job files, the user's folder,
// and the registry keys of the application's settings.
#pragma once

#include "win32.h"

#include <string>

// A registry key named by one path that begins with a root name ("HKEY_LOCAL_MACHINE\..."); the
// root name is matched as a prefix, the sub key is what follows the first backslash. The key is
// created when missing and the caller may create it.
class PathRegKey {
public:
    enum Access { kRead = 0, kWrite = 1, kAll = 2 };
    // view 0 is the 32-bit registry view, 1 the 64-bit one.
    PathRegKey(const WCHAR* path, int access, int view);
    ~PathRegKey();

    PathRegKey(const PathRegKey&) = delete;
    PathRegKey& operator=(const PathRegKey&) = delete;

    bool IsOpen() const { return m_open; }
    // A REG_SZ or REG_EXPAND_SZ value (not expanded); refused in write mode and for a null name.
    bool ReadString(const WCHAR* valueName, std::u16string* text) const;

private:
    bool m_open = false;
    int m_access = 0;
    HKEY m_key = nullptr;
};

// The folders, worked out anew at each construction (registry changes count at the next one):
// 0 working folder (owner-only, created), 1 install folder, 2 run-time folder, 3 printing
// application, 4 the user's folder (<documents>\QMX_Printing\, created; only with enabledOnly
// false, empty otherwise). An "InstallDir" that is empty or not absolute counts as missing; the
// application is only named when there is an install folder and "QMX_Printing_App" (when set) is
// a plain file name, so that nothing outside the install folder is ever started.
class CPrintingDirs {
public:
    enum Folder { kWorkingDir = 0, kInstallDir = 1, kRunTimeDir = 2, kAppPath = 3, kUserSessionDir = 4, kFolderCount = 5 };
    enum RegPath { kMachineKey = 0, kUserKey = 1, kRegPathCount = 2 };
    // Whether the working folder is worked out: made and judged, and refused with its line. Only
    // the step that names the job's file in it needs it; the steps that name or start the
    // application go without, so that a refused folder is said once a document.
    enum WorkingDir { kWithWorkingDir, kWithoutWorkingDir };

    explicit CPrintingDirs(bool enabledOnly = true, WorkingDir working = kWithWorkingDir);
    ~CPrintingDirs();

    CPrintingDirs(const CPrintingDirs&) = delete;
    CPrintingDirs& operator=(const CPrintingDirs&) = delete;

    // True when every folder asked for was made.
    bool Succeeded() const { return m_success; }
    // Registry path 0 or 1; an empty text for another index.
    const WCHAR* GetRegPath(int index) const;
    // Folder 0 to 4; an empty text for another index or a folder that could not be made.
    const WCHAR* GetDir(int index) const;

    // The initialisers, each filling its folder; true on success.
    bool InitInstallDir();
    bool InitWorkingDir();
    bool InitRunTimeDir();
    bool InitAppPath();
    bool InitUserSessionDir();

private:
    void SetDir(int index, const std::u16string& text);

    bool m_success = false;
    WCHAR* m_regPaths[kRegPathCount] = {};
    WCHAR* m_dirs[kFolderCount] = {};
};

// The short form of the temporary folder; true when it was found.
bool GetShortTempFolder(std::u16string* folder);
// Makes or opens a folder (one level) on its parent's descriptor without following a link, and
// makes it readable and writable by its owner only; true when it is a folder of the process's user
// that no other user can write. Anything else (a link, another user's folder, a folder others can
// write) is left as it is and refused with one line on standard error.
bool CreateOwnerOnlyFolder(const WCHAR* path);
// True for an absolute path: a drive letter, a colon and a separator, a UNC path, or a path that
// begins with a separator.
bool IsAbsolutePath(const std::u16string& path);
// True for a plain file name: not empty, no separators, no drive colon, neither "." nor "..".
bool IsPlainFileName(const std::u16string& name);
