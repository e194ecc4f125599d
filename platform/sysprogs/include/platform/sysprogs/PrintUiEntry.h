// The printer set-up command (rundll32 printui.dll,PrintUIEntry) in the forms the installer runs:
//
//   /if /f "<INF>" /r "<port>" /m "<model>" /b "<printer>"   installs the model's driver from the
//        INF (its files copied from the package into the driver folder, driver and INF
//        registered) and adds the printer on the port; installing again copies the files afresh
//        and keeps a printer already there on that driver and port. The INF and every file it
//        copies are judged as code that root loads (w32package.h) before anything is changed, and
//        copied fresh from the judged files; a failure later undoes what the form did
//   /dl /n "<printer>" [/q]                                  deletes the printer
//   /dd /m "<driver>" [/q]                                   deletes the driver, refused while a
//        printer uses it, with the files it brought
//   /o /n "<printer>"                                        shows the printer's queue
//
// Every form answers 0, or 1 with a line on standard error saying what was refused.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sysprogs {

// Runs one form; arguments are those after "printui.dll,PrintUIEntry". A usage error is 2.
int PrintUIEntry(const std::vector<std::u16string>& arguments);

// What a form changed: each change with how it is undone, and what keeping it takes (such as
// removing what it put aside).
class Changes {
public:
    void Add(std::function<void()> undo, std::function<void()> keep = {});
    // Undoes every change, the last first; then there is nothing left to keep.
    void Undo();
    // Keeps every change.
    void Keep();
    bool Empty() const { return steps_.empty(); }

private:
    std::vector<std::pair<std::function<void()>, std::function<void()>>> steps_;
};

// Puts a fresh copy of the file open as `from` (read from its start) into the folder under `name`:
// a new file of this process's user, with `mode` (set-uid, set-gid and sticky bits never kept),
// renamed into place, so that whatever stood at the name is replaced, never written through. What
// stood there is put aside until the change is kept, and back in its place when it is undone. False
// with *error naming the file and what failed.
bool PlaceCopy(int from, const std::string& folder, const std::string& name, mode_t mode, Changes* changes,
               std::string* error);

// Opens a package's file that is to be copied into the machine root: judged as code that root
// loads (W32OpenPackageFileW, `what` naming it in the judge's line), and then made sure of here,
// whatever the judge's rule for links: the name itself is no link and names the very file opened.
// The descriptor (read-only), or -1: ERROR_ACCESS_DENIED when refused, with *error the line to
// give (empty when the judge has written its own), ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
// when nothing is there.
int OpenPackageFile(const std::string& path, const std::u16string& what, std::string* error);

// The largest INF that is read: no real INF comes near it.
constexpr off_t kMaxInfBytes = 1 << 20;

// Reads the package's INF at the absolute `path`: a regular file, not a link, of at most
// kMaxInfBytes; with `judged`, judged as code that root loads (W32OpenPackageFileW), so that what is
// read is what root may copy. False with *error, a line naming the INF and what is wrong (empty
// when the judge has written its own line).
bool ReadInf(const std::string& path, bool judged, std::string* text, std::string* error);

// The INF's text as a file that only this process reads (an anonymous one), for the INF store to
// take its copy from: the INF is read once, through the file that was checked.
class InfImage {
public:
    explicit InfImage(const std::string& text);
    ~InfImage();
    InfImage(const InfImage&) = delete;
    InfImage& operator=(const InfImage&) = delete;
    // Its name in this process; empty when it could not be made.
    std::u16string Path() const;

private:
    int fd_ = -1;
};

// A package's INF and the files it copies, as this process judged them, copied afresh into a new
// folder of its own in its temporary folder of the machine root (GetTempPathW: this user's, closed
// to others), for the set-up command that it runs to install from: the command then takes the very
// bytes that were judged, and never resolves the package's names again. The folder and its copies
// go with the object; the folder's name, "package.<pid>-<start>.XXXXXX", carries the process id
// and start time of its maker, so that a later run removes what a killed one left
// (RemoveStagedLeftovers).
class StagedPackage {
public:
    StagedPackage() = default;
    ~StagedPackage();
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;

    // The INF's text as read, under the last part of its name `inf`; each file, open as judged
    // (read from its start), under its name in the folder `sourceFolder` beside it ("" for the
    // INF's own). False with *error naming what could not be made.
    bool Make(const std::string& inf, const std::string& text, const std::string& sourceFolder,
              const std::vector<std::pair<std::string, int>>& files, std::string* error);
    // The INF's copy; empty until Make succeeds.
    const std::string& Inf() const { return inf_; }

private:
    std::string inf_;
    std::vector<std::string> made_;  // the files and folders made, each after the one it is in
};

// Removes from this process's temporary folder the staged packages of makers that no longer run
// (the process id and start time in the name name no running process), each when it and all it
// holds are this user's regular files and folders, walked without following links; anything else
// keeps it. The folders removed.
std::vector<std::string> RemoveStagedLeftovers();

// The machine root's system folder ("<root>/system"), as GetSystemDirectoryW names it; empty when
// it cannot be had.
std::string SystemFolder();

// The machine root's driver folder ("<root>/spool/drivers/x64/3"), made on first use; empty when
// it cannot be made.
std::string DriverFolder();

// The machine root's INF store ("<root>/inf"), whether it is there or not; empty when the system
// folder cannot be had.
std::string InfFolder();

}  // namespace sysprogs
