#include "platform/sysprogs/PrintUiEntry.h"

#include "platform/printui/QueueView.h"
#include "platform/sysprogs/InfReader.h"
#include "win32.h"
#include "platform/utf/Utf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    if (n == 0 || n >= 4096) return {};
    return w32utf::Utf16ToUtf8(std::u16string(buffer, n));
}

bool PortExists(const std::u16string& port) {
    if (port == u"FILE:") return true;
    DWORD needed = 0, count = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &count)) return false;
    for (DWORD i = 0; i < count; ++i) {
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
    const std::u16string* Value(const std::u16string& name) const {
        for (const auto& v : values)
            if (v.first == name) return &v.second;
        return nullptr;
    }
};

bool ParseOptions(const std::vector<std::u16string>& arguments, Options* options) {
    static const std::u16string withValue[] = {u"/f", u"/r", u"/m", u"/b", u"/n"};
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& a = arguments[i];
        bool takes = false;
        for (const auto& w : withValue) takes = takes || a == w;
        if (takes) {
            if (i + 1 >= arguments.size()) return false;
            options->values.emplace_back(a, arguments[++i]);
        } else if (a.size() >= 2 && a[0] == u'/') {
            options->flags.push_back(a);
        } else {
            return false;
        }
    }
    return true;
}

bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return !in.bad();
}

bool SetText(HKEY key, const char16_t* name, DWORD type, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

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

int InstallDriverAndPrinter(const Options& options) {
    const std::u16string* infPath = options.Value(u"/f");
    const std::u16string* port = options.Value(u"/r");
    const std::u16string* model = options.Value(u"/m");
    const std::u16string* printer = options.Value(u"/b");
    if (!infPath || !port || !model || !printer || infPath->empty() || model->empty() || printer->empty())
        return 2;
    if (model->find(u'\\') != std::u16string::npos)
        return Refuse("the model name \"" + w32utf::Utf16ToUtf8(*model) + "\" holds a backslash");
    const std::string inf = w32utf::Utf16ToUtf8(*infPath);
    std::string text;
    if (!ReadText(inf, &text)) return Refuse("the INF \"" + inf + "\" cannot be read");
    Inf parsed;
    std::string error;
    if (!parsed.Parse(text, &error)) return Refuse(inf + ": " + error);
    InfModel found;
    if (!FindModel(parsed, w32utf::Utf16ToUtf8(*model), &found, &error)) return Refuse(inf + ": " + error);
    if (!PortExists(*port)) return Refuse("there is no port named \"" + w32utf::Utf16ToUtf8(*port) + "\"");

    // Every file is looked at before any is copied: a package that lacks one installs nothing.
    const fs::path source = fs::path(inf).parent_path() / found.sourceFolder;
    for (const auto& file : found.files) {
        std::error_code ec;
        if (!fs::is_regular_file(source / file, ec))
            return Refuse("the package lacks \"" + file + "\" (looked for in " + source.string() + ")");
    }
    const std::string folder = DriverFolder();
    if (folder.empty()) return Refuse("the driver folder cannot be made");
    const bool registered = DriverRegistered(*model);
    if (!registered) {
        for (const auto& file : found.files) {
            std::error_code ec;
            fs::copy_file(source / file, fs::path(folder) / file, fs::copy_options::overwrite_existing, ec);
            if (ec) return Refuse("\"" + file + "\" cannot be copied to " + folder + ": " + ec.message());
        }
        auto path = [&](const std::string& name) {
            return name.empty() ? std::u16string() : w32utf::Utf8ToUtf16(folder + "/" + name);
        };
        const std::u16string data = path(found.dataFile), ui = path(found.uiPlugin), render = path(found.renderPlugin);
        if (!W32SpoolAddDriver(model->c_str(), data.c_str(), ui.empty() ? nullptr : ui.c_str(),
                               render.empty() ? nullptr : render.c_str()))
            return RefuseCode("the driver \"" + w32utf::Utf16ToUtf8(*model) + "\" cannot be registered",
                              GetLastError());

        WCHAR stored[4096];
        DWORD needed = 0;
        PWSTR component = nullptr;
        const std::u16string wideInf = w32utf::Utf8ToUtf16(inf);
        if (!SetupCopyOEMInfW(wideInf.c_str(), nullptr, SPOST_PATH, 0, stored, 4096, &needed, &component) &&
            GetLastError() != ERROR_FILE_EXISTS)
            return RefuseCode("the INF cannot be put into the INF store", GetLastError());
        HKEY key = nullptr;
        const std::u16string keyPath = std::u16string(kDriversKey) + u"\\" + *model;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return Refuse("the driver's record cannot be written");
        std::u16string files;
        for (const auto& f : found.files) files += w32utf::Utf8ToUtf16(f) + u'\0';
        const bool written = SetText(key, u"InfPath", REG_SZ, stored) &&
                             SetText(key, u"DriverFiles", REG_MULTI_SZ, files) &&
                             SetText(key, u"DataFile", REG_SZ, w32utf::Utf8ToUtf16(found.dataFile));
        RegCloseKey(key);
        if (!written) return Refuse("the driver's record cannot be written");
    }
    if (!W32SpoolAddPrinter(printer->c_str(), port->c_str(), model->c_str()))
        return RefuseCode("the printer \"" + w32utf::Utf16ToUtf8(*printer) + "\" cannot be added", GetLastError());
    return 0;
}

int DeletePrinterNamed(const Options& options) {
    const std::u16string* name = options.Value(u"/n");
    if (!name || name->empty()) return 2;
    std::u16string printer = *name;
    HANDLE handle = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (printer.find_first_of(u",\\") != std::u16string::npos || !OpenPrinterW(printer.data(), &handle, &defaults))
        return Refuse("there is no printer named \"" + w32utf::Utf16ToUtf8(printer) + "\"");
    const BOOL deleted = DeletePrinter(handle);
    const DWORD error = GetLastError();
    ClosePrinter(handle);
    if (!deleted) return RefuseCode("the printer \"" + w32utf::Utf16ToUtf8(printer) + "\" cannot be deleted", error);
    return 0;
}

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
            at = end + 1;
            if (file.empty() || !IsPlainFileName(w32utf::Utf16ToUtf8(file))) continue;
            bool shared = false;
            for (const auto& k : kept) shared = shared || k == file;
            if (!shared) ::unlink((folder + "/" + w32utf::Utf16ToUtf8(file)).c_str());
        }
        const std::string stem = fs::path(dataFile).stem().string();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (stem.empty() || fs::path(name).stem().string() != stem || !entry.is_regular_file(ec)) continue;
            bool shared = false;
            for (const auto& k : kept) shared = shared || w32utf::Utf16ToUtf8(k) == name;
            if (!shared) ::unlink(entry.path().c_str());
        }
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    }
    return 0;
}

}  // namespace

std::string DriverFolder() {
    const std::string system = SystemFolder();
    if (system.empty()) return {};
    const fs::path folder = fs::path(system).parent_path() / "spool" / "drivers" / "x64" / "3";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? std::string() : folder.string();
}

int PrintUIEntry(const std::vector<std::u16string>& arguments) {
    Options options;
    if (!ParseOptions(arguments, &options)) return 2;
    int forms = 0;
    for (const char16_t* form : {u"/if", u"/dl", u"/dd", u"/o"}) forms += options.Has(form) ? 1 : 0;
    if (forms != 1) return 2;
    if (options.Has(u"/if")) return InstallDriverAndPrinter(options);
    if (options.Has(u"/dl")) return DeletePrinterNamed(options);
    if (options.Has(u"/dd")) return DeleteDriverNamed(options);
    const std::u16string* name = options.Value(u"/n");
    if (!name) return 2;
    return printui::ShowQueue(w32utf::Utf16ToUtf8(*name).c_str());
}

}  // namespace sysprogs
