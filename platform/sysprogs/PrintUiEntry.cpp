/*
 * Runs printui's commands: installing a driver and printer from an INF package, deleting either,
 * and showing a queue. PrintUIEntry picks the form from the options and returns 2 for wrong usage.
 * An installation first reads the INF and opens the package's files, then changes the machine step
 * by step; the steps are recorded in a Changes with their way back, so a failure undoes them in
 * reverse and success drops the files put aside. StagedPackage builds a private copy of a package
 * in the temporary folder, and RemoveStagedLeftovers clears those whose makers no longer run.
 */
#include "platform/sysprogs/PrintUiEntry.h"

#include "platform/printui/QueueView.h"
#include "platform/cutcopy/CutCopyName.h"
#include "platform/sysprogs/CutCopies.h"
#include "platform/sysprogs/InfReader.h"
#include "w32package.h"
#include "win32.h"
#include "platform/utf/Utf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace sysprogs {

namespace {

// Each installed driver's INF copy and the files it brought, for its removal.
const char16_t kDriversKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3";

int Refuse(const std::string& what) {
    std::fprintf(stderr, "printui: %s\n", what.c_str());
    return 1;
}

int RefuseCode(const std::string& what, DWORD error) {
    return Refuse(what + " (error " + std::to_string(error) + ")");
}

bool PortExists(const std::u16string& port) {
    // Accepted without asking the spooler; other names must be in its list, spelled alike, case
    // included.
    if (port == u"FILE:") return true;
    DWORD needed = 0, count = 0;
    // This call has no buffer and just fetches the size; the second one fills the buffer.
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &count)) return false;
    for (DWORD i = 0; i < count; ++i) {
        // Copied out, since a buffer of BYTE promises no alignment for the structure. Its pName
        // still points into the buffer, so it is compared while that lives.
        PORT_INFO_1W info;
        std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
        if (info.pName && port == info.pName) return true;
    }
    return false;
}

bool DriverRegistered(const std::u16string& driver) {
    DWORD needed = 0, count = 0;
    EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!EnumPrinterDriversW(nullptr, nullptr, 2, buffer.data(), needed, &needed, &count)) return false;
    for (DWORD i = 0; i < count; ++i) {
        DRIVER_INFO_2W info;
        std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
        if (info.pName && driver == info.pName) return true;
    }
    return false;
}

// The option values of a form: "/x value" pairs and bare flags.
struct Options {
    std::vector<std::u16string> flags;
    std::vector<std::pair<std::u16string, std::u16string>> values;
    bool Has(const std::u16string& flag) const {
        for (const auto& f : flags)
            if (f == flag) return true;
        return false;
    }
    // Of a repeated option the first value is given. Null means that the option was absent, which
    // differs from an empty value.
    const std::u16string* Value(const std::u16string& name) const {
        for (const auto& v : values)
            if (v.first == name) return &v.second;
        return nullptr;
    }
};

// False means wrong usage: an option of the list without its value, or a word that is neither such
// a value nor a flag. Flags are kept without checking whether they are known, and case counts.
bool ParseOptions(const std::vector<std::u16string>& arguments, Options* options) {
    static const std::u16string withValue[] = {u"/f", u"/r", u"/m", u"/b", u"/n"};
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& a = arguments[i];
        bool takes = false;
        for (const auto& w : withValue) takes = takes || a == w;
        if (takes) {
            if (i + 1 >= arguments.size()) return false;
            // The next argument is the value whatever it looks like, so /m /if gives a model named
            // /if and not the flag.
            options->values.emplace_back(a, arguments[++i]);
        } else if (a.size() >= 2 && a[0] == u'/') {
            options->flags.push_back(a);
        } else {
            return false;
        }
    }
    return true;
}

// The size is in bytes and takes in the final NUL. A REG_MULTI_SZ text already has a NUL after
// each name, so this one closes the list: a, NUL, b, NUL is 4 characters and is written as 10
// bytes.
bool SetText(HKEY key, const char16_t* name, DWORD type, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// Empty for a missing value as for an empty one. Just one final NUL is cut, so a list may keep the
// NUL after its last name; the loops that split it skip empty parts.
std::u16string ReadValue(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size < sizeof(WCHAR)) return {};
    std::u16string value(size / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size) != ERROR_SUCCESS)
        return {};
    value.resize(size / sizeof(WCHAR));
    if (!value.empty() && value.back() == u'\0') value.pop_back();
    return value;
}

// The files another driver still lists, so that removing one driver leaves them.
std::vector<std::u16string> FilesOfOtherDrivers(const std::u16string& driver) {
    std::vector<std::u16string> files;
    HKEY drivers = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriversKey, 0, KEY_READ, &drivers) != ERROR_SUCCESS) return files;
    WCHAR name[256];
    for (DWORD i = 0; RegEnumKeyW(drivers, i, name, 256) == ERROR_SUCCESS; ++i) {
        // The driver's own record may still be there when this runs; counting it would keep all
        // its files.
        if (driver == name) continue;
        HKEY key = nullptr;
        if (RegOpenKeyExW(drivers, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        const std::u16string list = ReadValue(key, u"DriverFiles");
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find(u'\0', at);
            if (end == std::u16string::npos) end = list.size();
            if (end > at) files.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        RegCloseKey(key);
    }
    RegCloseKey(drivers);
    return files;
}

// Removes what a driver made beside its PPD under the PPD's name (its settings cache), but for the
// names in `kept`.
void RemoveMadeBesideThePpd(const std::string& folder, const std::string& dataFile,
                            const std::vector<std::string>& kept) {
    // The stem is the name without its last extension: for X.ppd it is X, so X.dat goes while
    // X.old.dat, of stem X.old, stays.
    const std::string stem = fs::path(dataFile).stem().string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (folder.empty() || stem.empty() || fs::path(name).stem().string() != stem || !entry.is_regular_file(ec))
            continue;
        bool shared = false;
        for (const auto& k : kept) shared = shared || k == name;
        if (!shared) ::unlink(entry.path().c_str());
    }
}

// The path as given, absolute: relative to the working folder.
std::string Absolute(const std::string& path) {
    // An empty path is given back as it is, for ReadInf to refuse; so is a relative one when the
    // working folder cannot be told.
    if (path.empty() || path[0] == '/') return path;
    char here[4096];
    if (!::getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

// The printer's driver and port; false when there is no printer of that name.
bool PrinterOn(const std::u16string& printer, std::u16string* driver, std::u16string* port) {
    std::u16string name = printer;
    HANDLE handle = nullptr;
    // A comma or a backslash can make the name mean something other than a local printer to
    // OpenPrinterW, as in \\server\printer, so such names count as absent.
    if (printer.find_first_of(u",\\") != std::u16string::npos || !OpenPrinterW(name.data(), &handle, nullptr))
        return false;
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    // Words of eight bytes align the buffer for the structure, which is read in place below. With
    // needed at 100 this makes 13 words, 104 bytes.
    std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
    const bool read = GetPrinterW(handle, 2, reinterpret_cast<LPBYTE>(buffer.data()),
                                  static_cast<DWORD>(buffer.size() * sizeof(uint64_t)), &needed);
    ClosePrinter(handle);
    // The printer exists but cannot be read. Driver and port stay empty as the caller passed them,
    // so the installation finds them different from what it was asked for and refuses.
    if (!read) return true;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    *driver = info->pDriverName ? info->pDriverName : u"";
    *port = info->pPortName ? info->pPortName : u"";
    return true;
}

// A package's files, judged and open, closed with it.
struct OpenFiles {
    // Owns the descriptors, so that an early return closes those already opened.
    std::vector<std::pair<std::string, int>> files;  // name, descriptor
    ~OpenFiles() {
        for (auto& f : files) ::close(f.second);
    }
};

// The checks come first and leave the machine's drivers and printers as they were; once changes
// exists, every failure goes through fail, which takes back what was done. A second run for the
// same model, port and printer skips the registration and the printer but renews the driver's
// files.
int InstallDriverAndPrinter(const Options& options) {
    const std::u16string* infPath = options.Value(u"/f");
    const std::u16string* port = options.Value(u"/r");
    const std::u16string* model = options.Value(u"/m");
    const std::u16string* printer = options.Value(u"/b");
    if (!infPath || !port || !model || !printer || infPath->empty() || model->empty() || printer->empty())
        return 2;
    // The model's name becomes one registry key under kDriversKey, where a backslash would split
    // it into two levels.
    if (model->find(u'\\') != std::u16string::npos)
        return Refuse("the model name \"" + w32utf::Utf16ToUtf8(*model) + "\" holds a backslash");
    const std::string inf = Absolute(w32utf::Utf16ToUtf8(*infPath));
    std::string text, error;
    // ReadInf may leave error empty when the open itself was denied; then just the code is
    // returned, without a message.
    if (!ReadInf(inf, true, &text, &error)) return error.empty() ? 1 : Refuse(error);
    Inf parsed;
    if (!parsed.Parse(text, &error)) return Refuse("the INF " + inf + ": " + error);
    InfModel found;
    if (!FindModel(parsed, w32utf::Utf16ToUtf8(*model), &found, &error)) return Refuse("the INF " + inf + ": " + error);
    if (!PortExists(*port)) return Refuse("there is no port named \"" + w32utf::Utf16ToUtf8(*port) + "\"");
    // A printer of the name already there is this installation only on the driver and port asked for.
    std::u16string hasDriver, hasPort;
    const bool printerThere = PrinterOn(*printer, &hasDriver, &hasPort);
    if (printerThere && (hasDriver != *model || hasPort != *port))
        return Refuse("the printer \"" + w32utf::Utf16ToUtf8(*printer) + "\" is there on the driver \"" +
                      w32utf::Utf16ToUtf8(hasDriver) + "\" and the port \"" + w32utf::Utf16ToUtf8(hasPort) + "\"");

    // Every file is judged and opened before any is copied: a package that lacks one, or one the
    // judge refuses, installs nothing.
    const fs::path source = fs::path(inf).parent_path() / found.sourceFolder;
    // Held open until the function returns: the copies are read from these descriptors, so a file
    // exchanged under its path after the check is not what gets installed.
    OpenFiles open;
    for (const auto& file : found.files) {
        const std::string path = (source / file).string();
        const std::u16string what = file == found.dataFile ? u"the PPD" : u"the library";
        const int fd = OpenPackageFile(path, what, &error);
        if (fd < 0) {
            const DWORD failure = GetLastError();
            if (failure == ERROR_ACCESS_DENIED) return error.empty() ? 1 : Refuse(error);
            return Refuse("the package lacks \"" + file + "\" (looked for in " + source.string() + ")");
        }
        open.files.emplace_back(file, fd);
    }
    // Asked for only now, as DriverFolder creates the folder: a package refused above does not
    // cause it to be made.
    const std::string folder = DriverFolder();
    if (folder.empty()) return Refuse("the driver folder cannot be made");

    // A step's undo has to be added right after the step, or a failure between the two would leave
    // the step in place.
    Changes changes;
    auto fail = [&changes](const std::string& what) {
        changes.Undo();
        return Refuse(what);
    };
    // Code is 0755, the PPD 0644: copies of this process's user, made fresh.
    for (const auto& [file, fd] : open.files) {
        // Files are replaced even when the driver is registered already; the old ones stay aside
        // until Keep.
        if (!PlaceCopy(fd, folder, file, file == found.dataFile ? 0644 : 0755, &changes, &error)) return fail(error);
    }
    // Remembered before the registration, since it also decides below whether the driver's record
    // is written.
    const bool registered = DriverRegistered(*model);
    if (!registered) {
        auto path = [&](const std::string& name) {
            return name.empty() ? std::u16string() : w32utf::Utf8ToUtf16(folder + "/" + name);
        };
        const std::u16string data = path(found.dataFile), ui = path(found.uiPlugin), render = path(found.renderPlugin);
        if (!W32SpoolAddDriver(model->c_str(), data.c_str(), ui.empty() ? nullptr : ui.c_str(),
                               render.empty() ? nullptr : render.c_str())) {
            // Taken before fail runs, since the undo steps may change the last error.
            const DWORD failure = GetLastError();
            return fail("the driver \"" + w32utf::Utf16ToUtf8(*model) + "\" cannot be registered (error " +
                        std::to_string(failure) + ")");
        }
        const std::u16string name = *model;
        const std::string dataFile = found.dataFile;
        const std::vector<std::string> packaged = found.files;
        // Undo runs backwards, so the driver is unregistered here before its files are taken away
        // or put back.
        changes.Add([name, folder, dataFile, packaged] {
            std::u16string driver = name;
            DeletePrinterDriverW(nullptr, nullptr, driver.data());
            // What the driver made beside its PPD goes with it; the package's own files are put
            // back by their copies' undoing.
            std::vector<std::string> kept = packaged;
            for (const auto& file : FilesOfOtherDrivers(name)) kept.push_back(w32utf::Utf16ToUtf8(file));
            RemoveMadeBesideThePpd(folder, dataFile, kept);
        });
    }

    // The INF store takes its copy from the text read, a store copy of the same text being the same.
    const InfImage image(text);
    // The path names a descriptor that image owns, so image has to live until SetupCopyOEMInfW
    // returns.
    if (image.Path().empty()) return fail("the INF's text cannot be handed to the INF store");
    WCHAR stored[4096];
    DWORD needed = 0;
    PWSTR component = nullptr;
    // With SP_COPY_NOOVERWRITE a copy already in the store makes the call fail with
    // ERROR_FILE_EXISTS. The installation accepts that and adds no undo for it, so a later failure
    // leaves the earlier copy where it was.
    if (SetupCopyOEMInfW(image.Path().c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, stored, 4096, &needed,
                         &component)) {
        const std::u16string copy = component ? std::u16string(component) : std::u16string();
        changes.Add([copy] {
            if (!copy.empty()) SetupUninstallOEMInfW(copy.c_str(), SUOI_FORCEDELETE, nullptr);
        });
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
        const DWORD failure = GetLastError();
        return fail("the INF " + inf + " cannot be put into the INF store (error " + std::to_string(failure) + ")");
    }
    if (!registered) {
        HKEY key = nullptr;
        const std::u16string keyPath = std::u16string(kDriversKey) + u"\\" + *model;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return fail("the driver's record cannot be written");
        // Added before the values are written, so that a record written only in part is removed as
        // well.
        changes.Add([keyPath] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath.c_str()); });
        std::u16string files;
        // Each name gets its NUL here and SetText adds the one that ends the list.
        // DeleteDriverNamed and FilesOfOtherDrivers split it at these.
        for (const auto& f : found.files) files += w32utf::Utf8ToUtf16(f) + u'\0';
        const bool written = SetText(key, u"InfPath", REG_SZ, stored) &&
                             SetText(key, u"DriverFiles", REG_MULTI_SZ, files) &&
                             SetText(key, u"DataFile", REG_SZ, w32utf::Utf8ToUtf16(found.dataFile));
        RegCloseKey(key);
        if (!written) return fail("the driver's record cannot be written");
    }
    // The last step that can fail, so it needs no way back. A printer already there was found
    // above to be on this driver and port, and is left alone.
    if (!printerThere && !W32SpoolAddPrinter(printer->c_str(), port->c_str(), model->c_str())) {
        const DWORD failure = GetLastError();
        return fail("the printer \"" + w32utf::Utf16ToUtf8(*printer) + "\" cannot be added (error " +
                    std::to_string(failure) + ")");
    }
    // From here the old files put aside are given up and the installation can no longer be undone.
    changes.Keep();
    return 0;
}

int DeletePrinterNamed(const Options& options) {
    const std::u16string* name = options.Value(u"/n");
    if (!name || name->empty()) return 2;
    std::u16string printer = *name;
    HANDLE handle = nullptr;
    // Full access is asked for at the opening, since DeletePrinter works with the rights of the
    // handle.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (printer.find_first_of(u",\\") != std::u16string::npos || !OpenPrinterW(printer.data(), &handle, &defaults))
        return Refuse("there is no printer named \"" + w32utf::Utf16ToUtf8(printer) + "\"");
    const BOOL deleted = DeletePrinter(handle);
    // Saved before ClosePrinter, which may overwrite it; it has a meaning only when deleted is
    // false.
    const DWORD error = GetLastError();
    ClosePrinter(handle);
    if (!deleted) return RefuseCode("the printer \"" + w32utf::Utf16ToUtf8(printer) + "\" cannot be deleted", error);
    return 0;
}

// The spooler is asked first: when it refuses, as for a driver in use, no file and no record is
// touched here. After that the record tells which files to remove.
int DeleteDriverNamed(const Options& options) {
    const std::u16string* name = options.Value(u"/m");
    if (!name || name->empty()) return 2;
    std::u16string driver = *name;
    if (!DeletePrinterDriverW(nullptr, nullptr, driver.data())) {
        const DWORD error = GetLastError();
        if (error == ERROR_PRINTER_DRIVER_IN_USE)
            return RefuseCode("the driver \"" + w32utf::Utf16ToUtf8(driver) + "\" is in use by a printer", error);
        return RefuseCode("the driver \"" + w32utf::Utf16ToUtf8(driver) + "\" cannot be deleted", error);
    }
    // Its files go with it, unless another driver brought the same; so do the files the driver
    // made beside its PPD under the PPD's name (its settings cache).
    HKEY key = nullptr;
    const std::u16string keyPath = std::u16string(kDriversKey) + u"\\" + driver;
    // Without a record nothing tells which files the driver brought, so they stay.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        const std::u16string list = ReadValue(key, u"DriverFiles");
        const std::string dataFile = w32utf::Utf16ToUtf8(ReadValue(key, u"DataFile"));
        RegCloseKey(key);
        const std::vector<std::u16string> kept = FilesOfOtherDrivers(driver);
        const std::string folder = DriverFolder();
        for (size_t at = 0; at < list.size() && !folder.empty();) {
            size_t end = list.find(u'\0', at);
            if (end == std::u16string::npos) end = list.size();
            const std::u16string file = list.substr(at, end - at);
            // Moved on before the checks, as continue would otherwise meet the same part again.
            at = end + 1;
            // The name comes from the registry and is joined to a path that is unlinked, so one
            // that leads out of the folder must not get through.
            if (file.empty() || !IsPlainFileName(w32utf::Utf16ToUtf8(file))) continue;
            bool shared = false;
            for (const auto& k : kept) shared = shared || k == file;
            if (!shared) ::unlink((folder + "/" + w32utf::Utf16ToUtf8(file)).c_str());
        }
        std::vector<std::string> keptNames;
        for (const auto& k : kept) keptNames.push_back(w32utf::Utf16ToUtf8(k));
        RemoveMadeBesideThePpd(folder, dataFile, keptNames);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    }
    return 0;
}

}  // namespace

// A memory file gives the text a path without a file on disk. It is kept only when whole: after an
// incomplete write fd_ goes back to -1 and Path is empty.
InfImage::InfImage(const std::string& text) {
    fd_ = ::memfd_create("inf", MFD_CLOEXEC);
    if (fd_ < 0) return;
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    if (at != text.size()) {
        ::close(fd_);
        fd_ = -1;
    }
}

InfImage::~InfImage() {
    if (fd_ >= 0) ::close(fd_);
}

// /proc/self belongs to whoever opens the path, so it works within this process alone, and while
// this object lives.
std::u16string InfImage::Path() const {
    return fd_ < 0 ? std::u16string() : w32utf::Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd_));
}

// Either part may be empty; Undo and Keep pass over a part that is.
void Changes::Add(std::function<void()> undo, std::function<void()> keep) {
    steps_.emplace_back(std::move(undo), std::move(keep));
}

// Newest first, since a later step may rest on an earlier one: with a file replaced twice, undoing
// the second gives back the first copy, and undoing the first then gives back the original.
void Changes::Undo() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        if (it->first) it->first();
    // Emptied, so that a second Undo, or a Keep after it, does nothing.
    steps_.clear();
}

void Changes::Keep() {
    for (auto& step : steps_)
        if (step.second) step.second();
    steps_.clear();
}

// Works in three stages: a full copy under a name of its own, the old file put aside, the new one
// renamed into place. A reader of the name thus does not meet a half-written file. On false the
// partial copy is unlinked and no step is added to changes.
bool PlaceCopy(int from, const std::string& folder, const std::string& name, mode_t mode, Changes* changes,
               std::string* error) {
    // Brings back or removes what killed runs left in the folder, before a new file takes the
    // name. Copies of running processes are skipped, so those this run put aside for its earlier
    // files stay.
    ClearCutCopies(folder);
    const std::string target = folder + "/" + name;
    const cutcopy::Tag tag = cutcopy::NextTag();
    const std::string made = folder + "/" + cutcopy::Name(name, cutcopy::Kind::kNew, tag);
    const std::string aside = folder + "/" + cutcopy::Name(name, cutcopy::Kind::kOld, tag);
    struct stat sb {};
    if (::fstat(from, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        *error = target + " cannot be made: its source is no regular file";
        return false;
    }
    // O_EXCL makes the open fail when the name exists instead of writing into that file. The mode
    // stays 0600 until the content is complete.
    const int to = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        *error = made + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    off_t offset = 0;
    int copyError = 0;  // the error of the step that failed
    while (copyError == 0) {
        char block[65536];
        // pread leaves the descriptor's own position alone, so the copy starts at the first byte
        // even if the descriptor has been read before.
        const ssize_t n = ::pread(from, block, sizeof block, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) copyError = errno;
        if (n <= 0) break;
        // write may take less than asked: after 4096 of 65536 bytes the next round goes on at
        // 4096.
        for (ssize_t at = 0; at < n && copyError == 0;) {
            const ssize_t w = ::write(to, block + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) copyError = errno;
            // A write of nothing counts as a full disk; otherwise the loop would repeat it without
            // end.
            if (w == 0) copyError = ENOSPC;
            at += w > 0 ? w : 0;
        }
        offset += n;
    }
    // Set with fchmod, as the umask cuts the mode given to open. The mask 0777 keeps set-user-id
    // and the like out.
    if (copyError == 0 && ::fchmod(to, mode & 0777) != 0) copyError = errno;
    // close can report a write error that came late, so it counts too; an error found earlier is
    // the one that is told.
    if (::close(to) != 0 && copyError == 0) copyError = errno;
    if (copyError != 0) {
        ::unlink(made.c_str());
        *error = target + " cannot be written (" + std::strerror(copyError) + ")";
        return false;
    }
    // What stands at the name is kept aside, link or file as it is, until the change is kept.
    bool hadOne = true;
    // A second link keeps the old file at its name until the rename below replaces it in one step.
    // Where linking fails the old file is renamed aside instead, and the name is empty for a
    // moment.
    if (::link(target.c_str(), aside.c_str()) != 0) {
        const int linkError = errno;
        struct stat there {};
        // Only a name that is truly absent counts as having had no file; undoing then removes the
        // new one instead of bringing an old one back.
        if (::lstat(target.c_str(), &there) != 0 && errno == ENOENT) {
            hadOne = false;
        } else if (::rename(target.c_str(), aside.c_str()) != 0) {
            ::unlink(made.c_str());
            *error = target + " cannot be put aside (" + std::strerror(linkError) + ")";
            return false;
        }
    }
    if (::rename(made.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(made.c_str());
        // Gives the name its old file back when the fallback above had moved it away.
        if (hadOne) ::rename(aside.c_str(), target.c_str());
        *error = target + " cannot be replaced (" + std::strerror(renameError) + ")";
        return false;
    }
    changes->Add(
        [target, aside, hadOne] {
            if (hadOne)
                ::rename(aside.c_str(), target.c_str());
            else
                ::unlink(target.c_str());
        },
        [aside, hadOne] {
            if (hadOne) ::unlink(aside.c_str());
        });
    return true;
}

// Returns a descriptor that the caller closes, or -1. With -1, an empty error means that the open
// itself failed and GetLastError tells how; a filled one means that the path turned out to be a
// link or another file.
int OpenPackageFile(const std::string& path, const std::u16string& what, std::string* error) {
    error->clear();
    const int fd = W32OpenPackageFileW(w32utf::Utf8ToUtf16(path).c_str(), what.c_str());
    if (fd < 0) return -1;
    struct stat at {
    }, opened{};
    // Device and inode together identify a file: equal numbers show that the path leads to what
    // was opened. lstat does not follow a link in the last place, so one there is noticed.
    if (::lstat(path.c_str(), &at) == 0 && !S_ISLNK(at.st_mode) && ::fstat(fd, &opened) == 0 &&
        at.st_dev == opened.st_dev && at.st_ino == opened.st_ino)
        return fd;
    ::close(fd);
    *error = w32utf::Utf16ToUtf8(what) + " " + path + " is refused: " + path +
             (S_ISLNK(at.st_mode) ? " is a symbolic link" : " is not the file that was judged");
    // Set after close, which might change it; callers tell a refusal from a missing file by this
    // value.
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
}

// With judged the file goes through OpenPackageFile, without it through a plain open. *text is set
// on success alone, so a failed read leaves the caller's text as it was.
bool ReadInf(const std::string& path, bool judged, std::string* text, std::string* error) {
    error->clear();
    struct stat sb {};
    if (path.empty() || path[0] != '/') {
        *error = "the INF \"" + path + "\" is not named by an absolute path";
        return false;
    }
    if (::lstat(path.c_str(), &sb) != 0) {
        *error = "the INF " + path + " is not there (" + std::strerror(errno) + ")";
        return false;
    }
    if (S_ISLNK(sb.st_mode)) {
        *error = "the INF " + path + " is a symbolic link";
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        *error = "the INF " + path + " is not a regular file" + (S_ISDIR(sb.st_mode) ? " (a folder)" : "");
        return false;
    }
    int fd = -1;
    if (judged) {
        fd = OpenPackageFile(path, u"the INF", error);
        // The message, if there is one, is already in error and must not be replaced by the
        // general one below.
        if (fd < 0 && GetLastError() == ERROR_ACCESS_DENIED) return false;
    } else {
        // The file may have changed since lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a
        // FIFO from holding up the open until a writer comes. The fstat below then turns the FIFO
        // away.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        *error = "the INF " + path + " cannot be opened";
        return false;
    }
    // Read as the file is now, and never more than an INF can be.
    std::string all;
    bool ok = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    if (!ok) *error = "the INF " + path + " is not a regular file";
    if (ok && sb.st_size > kMaxInfBytes) {
        *error = "the INF " + path + " holds " + std::to_string(sb.st_size) + " bytes, more than an INF can (" +
                 std::to_string(kMaxInfBytes) + " at most)";
        ok = false;
    }
    while (ok) {
        char block[65536];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "the INF " + path + " cannot be read (" + std::strerror(errno) + ")";
            ok = false;
        }
        if (n <= 0) break;
        all.append(block, static_cast<size_t>(n));
        // Checked again on what was read, since the file can grow after fstat. At most one block
        // above the limit is held.
        if (all.size() > static_cast<size_t>(kMaxInfBytes)) {
            *error =
                "the INF " + path + " holds more bytes than an INF can (" + std::to_string(kMaxInfBytes) + " at most)";
            ok = false;
        }
    }
    ::close(fd);
    if (ok) *text = std::move(all);
    return ok;
}

namespace {

// This process's temporary folder in the machine root, without a final separator; empty when it
// cannot be had.
std::string TempFolder() {
    WCHAR temp[4096];
    const DWORD length = GetTempPathW(4096, temp);
    // A result of 4096 or more is the size that would have been needed, and temp then does not
    // hold the path.
    if (length == 0 || length >= 4096) return {};
    std::string folder = w32utf::Utf16ToUtf8(std::u16string(temp, length));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The staged package's folder name "package.<pid>-<start>.XXXXXX": its maker's process id and
// start time, which tell a later run whether the maker still runs. True with them for such a name.
bool ParseStagedName(const std::string& name, pid_t* pid, uint64_t* start) {
    const std::string prefix = "package.";
    // At least 3 characters must stand between the prefix and the last 7, as in
    // package.1-1.abcdef; with a shorter name the lengths computed below could wrap round.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 3 + 7) return false;
    // For package.4242-98765.aB3xYz, middle is 4242-98765 and tail is .aB3xYz.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 7);
    const std::string tail = name.substr(name.size() - 7);
    const size_t dash = middle.find('-');
    // The limits keep the conversions below in range: 7 digits are enough for 4194304, the largest
    // id accepted, and 19 digits fit 64 bits, so stoull does not throw.
    if (tail[0] != '.' || dash == std::string::npos || dash == 0 || dash > 7 || dash + 1 == middle.size() ||
        middle.size() - dash - 1 > 19)
        return false;
    // Digits alone apart from the first dash: a second dash is refused, and so are signs and
    // blanks, which stoul would accept.
    for (size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
    for (size_t i = 1; i < tail.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    const unsigned long id = std::stoul(middle.substr(0, dash));
    if (id == 0 || id > (1ul << 22)) return false;
    *pid = static_cast<pid_t>(id);
    *start = std::stoull(middle.substr(dash + 1));
    return true;
}

// Removes the folder `name` in `parent` with what it holds, when they are this user's regular files
// and folders, never following a link; true when it is gone. Anything else keeps it (and the
// folders it is in) where it is.
bool RemoveOwnTree(int parent, const std::string& name, int depth) {
    // Works from open folders and single names instead of whole paths, so a folder renamed higher
    // up does not lead it elsewhere. The limit on depth bounds the recursion and the descriptors
    // held open.
    struct stat st {};
    if (depth > 16 || ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    // The folder opened must be the one just looked at; if it was exchanged in between, nothing in
    // it is touched.
    bool whole = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    // Collected before anything is removed, since removing entries during a listing can make
    // readdir skip some.
    std::vector<std::string> names;
    if (whole) {
        // closedir closes the descriptor it was given, and fd is still needed, so the listing gets
        // a copy.
        const int listed = ::dup(fd);
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!dir && listed >= 0) ::close(listed);
        whole = dir != nullptr;
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.push_back(entryName);
        }
        if (dir) ::closedir(dir);
    }
    for (const auto& entryName : names) {
        struct stat in {};
        // An entry that has gone meanwhile is no obstacle; if it is still there, removing the
        // folder fails below.
        if (::fstatat(fd, entryName.c_str(), &in, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The removal stands before && whole, so the other entries are still tried after one had
        // to stay.
        if (S_ISREG(in.st_mode) && in.st_uid == ::geteuid())
            whole = ::unlinkat(fd, entryName.c_str(), 0) == 0 && whole;
        else if (S_ISDIR(in.st_mode))
            whole = RemoveOwnTree(fd, entryName, depth + 1) && whole;
        else
            whole = false;
    }
    ::close(fd);
    // AT_REMOVEDIR takes away an empty folder only, so an entry added meanwhile keeps it in place.
    return whole && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::vector<std::string> RemoveStagedLeftovers() {
    std::vector<std::string> removed;
    const std::string temp = TempFolder();
    const int fd = temp.empty() ? -1 : ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return removed;
    std::vector<std::string> names;
    const int listed = ::dup(fd);
    if (DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed)) {
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    } else if (listed >= 0) {
        ::close(listed);
    }
    for (const auto& name : names) {
        pid_t pid = 0;
        uint64_t start = 0;
        // A running process of that id with another start time is not the maker: the id was given
        // out again, and the folder counts as left behind. When this cannot be told, ProcessMayRun
        // answers true and the folder stays.
        if (!ParseStagedName(name, &pid, &start) || ProcessMayRun(pid, start)) continue;
        if (RemoveOwnTree(fd, name, 0)) removed.push_back(temp + "/" + name);
    }
    ::close(fd);
    return removed;
}

// Backwards, so that files go before the folders they are in; remove takes away a folder only when
// it is empty.
StagedPackage::~StagedPackage() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::remove(it->c_str());
}

// Each thing made is added to made_ as soon as it exists, so after a failure the destructor clears
// what there is, an incomplete INF copy included. inf_ is set when the package is complete.
bool StagedPackage::Make(const std::string& inf, const std::string& text, const std::string& sourceFolder,
                         const std::vector<std::pair<std::string, int>>& files, std::string* error) {
    std::string folder = TempFolder();
    if (folder.empty()) {
        *error = "the temporary folder cannot be found (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // The form has to match ParseStagedName, or leftovers are not recognised. OwnStart gives 0
    // when the time cannot be read; then the process id alone decides whether the maker runs.
    folder += "/package." + std::to_string(::getpid()) + "-" + std::to_string(OwnStart()) + ".XXXXXX";
    // mkdtemp writes the final letters into folder itself and makes it with mode 0700, for this
    // user alone.
    if (!::mkdtemp(folder.data())) {
        *error = folder + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    made_.push_back(folder);
    // Without a '/' rfind gives npos, npos + 1 is 0, and the whole of inf is the name.
    const std::string name = inf.substr(inf.rfind('/') + 1);
    std::string source = folder;
    if (!sourceFolder.empty()) {
        source += "/" + sourceFolder;
        if (::mkdir(source.c_str(), 0700) != 0) {
            *error = source + " cannot be made (" + std::strerror(errno) + ")";
            return false;
        }
        made_.push_back(source);
    }
    const std::string copy = folder + "/" + name;
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        *error = copy + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    made_.push_back(copy);
    int writeError = 0;
    for (size_t at = 0; at < text.size() && writeError == 0;) {
        const ssize_t n = ::write(to, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) writeError = n < 0 ? errno : ENOSPC;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (::close(to) != 0 && writeError == 0) writeError = errno;
    if (writeError != 0) {
        *error = copy + " cannot be written (" + std::strerror(writeError) + ")";
        return false;
    }
    // A failure needs no Undo here, since made_ lists the earlier copies and the destructor
    // removes them.
    Changes changes;
    for (const auto& [file, fd] : files) {
        if (!PlaceCopy(fd, source, file, 0600, &changes, error)) return false;
        made_.push_back(source + "/" + file);
    }
    changes.Keep();
    inf_ = copy;
    return true;
}

std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    if (n == 0 || n >= 4096) return {};
    return w32utf::Utf16ToUtf8(std::u16string(buffer, n));
}

std::string DriverFolder() {
    const std::string system = SystemFolder();
    if (system.empty()) return {};
    // Beside the system folder, not in it: for /w/system32 this is /w/spool/drivers/x64/3. Folders
    // already there are no error.
    const fs::path folder = fs::path(system).parent_path() / "spool" / "drivers" / "x64" / "3";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? std::string() : folder.string();
}

// Unlike DriverFolder this does not create the folder, so the path may name one that is not there.
std::string InfFolder() {
    const std::string system = SystemFolder();
    return system.empty() ? std::string() : (fs::path(system).parent_path() / "inf").string();
}

int PrintUIEntry(const std::vector<std::u16string>& arguments) {
    Options options;
    if (!ParseOptions(arguments, &options)) return 2;
    int forms = 0;
    // A form counts once however often it is given; none, or two different ones, is wrong usage.
    for (const char16_t* form : {u"/if", u"/dl", u"/dd", u"/o"}) forms += options.Has(form) ? 1 : 0;
    if (forms != 1) return 2;
    if (options.Has(u"/if")) return InstallDriverAndPrinter(options);
    if (options.Has(u"/dl")) return DeletePrinterNamed(options);
    if (options.Has(u"/dd")) return DeleteDriverNamed(options);
    // What remains is /o. An absent /n is wrong usage, while an empty one is handed to ShowQueue.
    const std::u16string* name = options.Value(u"/n");
    if (!name) return 2;
    return printui::ShowQueue(w32utf::Utf16ToUtf8(*name).c_str());
}

}  // namespace sysprogs
