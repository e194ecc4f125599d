/*
 * Hosts the user-interface plug-in of a printer driver and builds the devmodes that the core and
 * the plug-in share. DriverUI reads the PPD's features, loads the plug-in and gives it a CoreUI
 * object, through which the plug-in reads and changes options in the attached devmode.
 * WriteDefault lays out a fresh devmode, and Convert puts a caller's values on top of one. Plug-in
 * modules sit in one process-wide table under a lock, counted by user, and stay loaded until
 * ReleaseUnusedModules. A devmode must be attached before SetOptions can work.
 */
#include "platform/drvhost/DriverUI.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "ComObject.h"
#include "platform/drvhost/CoreDevmode.h"
#include "win32.h"
#include "platform/utf/Utf.h"

namespace DrvHost {

namespace CD = CoreDevmode;

// A plug-in module loaded by the core, with its users (live DriverUI objects).
struct PluginModule {
    // The key of the module table as well, needed again to take the entry out on unloading.
    std::u16string path;
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    // Optional: a module without this export is unloaded as soon as it has no users.
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    // Read and changed with ModulesLock held.
    int users = 0;
};

namespace {

std::mutex& ModulesLock() {
    // Allocated and never freed, so that objects destroyed while the process exits can still take
    // the lock. The table below lives on for the same reason.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::u16string, std::shared_ptr<PluginModule>>& Modules() {
    static auto* modules = new std::map<std::u16string, std::shared_ptr<PluginModule>>;
    return *modules;
}

// Returns the module with one more user, which the caller must give back through ReleaseModule.
// The lock is held during the load, so two threads asking for the same path load it once. Paths
// are compared as exact strings.
std::shared_ptr<PluginModule> AcquireModule(const std::u16string& path, DWORD* error) {
    std::lock_guard<std::mutex> guard(ModulesLock());
    auto& modules = Modules();
    auto found = modules.find(path);
    if (found != modules.end()) {
        ++found->second->users;
        return found->second;
    }
    auto m = std::make_shared<PluginModule>();
    m->path = path;
    // The plug-ins are named by the spooler's database: loaded only when no other user could have
    // changed them.
    m->module = ::W32LoadJudgedLibraryW(path.c_str());
    if (!m->module) {
        *error = ::GetLastError();
        return nullptr;
    }
    m->getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(::GetProcAddress(m->module, "DllGetClassObject"));
    m->canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(::GetProcAddress(m->module, "DllCanUnloadNow"));
    // A plug-in that cannot hand out a class factory is of no use. It is freed before it enters
    // the table, so a later call tries the load again.
    if (!m->getClassObject) {
        *error = ERROR_PROC_NOT_FOUND;
        ::FreeLibrary(m->module);
        return nullptr;
    }
    m->users = 1;
    modules.emplace(path, m);
    return m;
}

// Unloads the module when nobody uses it and it agrees; called with the lock held.
bool TryUnload(const std::shared_ptr<PluginModule>& m) {
    if (m->users > 0) return false;
    if (m->canUnloadNow && m->canUnloadNow() != S_OK) return false;
    ::FreeLibrary(m->module);
    // The caller must hold its own reference to the entry: erasing drops the table's, and m->path
    // has to stay valid during the call.
    Modules().erase(m->path);
    return true;
}

// The module stays loaded, as COM keeps a server until its unused libraries are freed: the
// next driver of the same plug-in finds it with its process-wide state (the settings models).
void ReleaseModule(const std::shared_ptr<PluginModule>& m) {
    std::lock_guard<std::mutex> guard(ModulesLock());
    --m->users;
}

// The features of each PPD read so far, by path, with the file's size and time they came from:
// a driver is opened for every devmode call, and the PPD is read again only when it changed.
bool CachedFeatures(const std::string& path, PpdFeatures* out) {
    struct Entry {
        off_t size;
        struct timespec mtime;
        PpdFeatures features;
    };
    static std::mutex* lock = new std::mutex;
    static auto* cache = new std::map<std::string, Entry>;
    struct stat st;
    // The file's state is taken before it is read. If the file changes in between, the entry
    // carries the old time and the next call reads it again.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> guard(*lock);
    auto found = cache->find(path);
    if (found != cache->end() && found->second.size == st.st_size &&
        found->second.mtime.tv_sec == st.st_mtim.tv_sec && found->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
        *out = found->second.features;
        return true;
    }
    std::string why;
    // A failed read is not stored, so the next call tries the file anew.
    if (!out->Read(path, &why)) return false;
    (*cache)[path] = Entry{st.st_size, st.st_mtim, *out};
    return true;
}

// Not one of the PPD's listed options: it stands for the index just past the last of them.
const char kCustomPageSize[] = "CustomPageSize";

// Reads a list of NUL-terminated names inside size bytes, ended by an empty one (or by the end
// of the bytes right after a name). False when a name runs past the bytes.
bool ReadList(const char* p, DWORD size, std::vector<std::string>* out) {
    // For A, NUL, B, NUL, NUL in 5 bytes the names start at 0 and 2, and the empty one at 4 ends
    // the list. With only the first 4 bytes the loop ends by itself, with the same two names.
    DWORD at = 0;
    while (at < size) {
        const void* end = std::memchr(p + at, 0, size - at);
        if (!end) return false;
        size_t n = size_t(static_cast<const char*>(end) - (p + at));
        if (n == 0) return true;
        out->emplace_back(p + at, n);
        at += DWORD(n) + 1;
    }
    return true;
}

}  // namespace

// IPrintCoreUI2 as the core publishes it to the plug-in. It lives by its references; once its
// DriverUI is gone it answers E_FAIL.
class CoreUI : public ComObject<IPrintCoreUI2, IID_IPrintCoreUI2> {
public:
    explicit CoreUI(DriverUI* owner) : owner_(owner) {}
    // Needed because the plug-in may still hold references when the DriverUI is destroyed.
    void Detach() { owner_ = nullptr; }
    // The plug-in must pass back this very pointer: GetOptions and SetOptions compare addresses,
    // not contents.
    POEMUIOBJ Session() { return &session_; }


    // These calls answer E_NOTIMPL without looking at their arguments or touching their outputs.
    STDMETHODIMP DrvGetDriverSetting(PVOID, PCSTR, PVOID, DWORD, PDWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP DrvUpgradeRegistrySetting(HANDLE, PCSTR, PCSTR) override { return E_NOTIMPL; }
    STDMETHODIMP DrvUpdateUISetting(PVOID, PVOID, DWORD, DWORD) override { return E_NOTIMPL; }

    // Answers the selected option of each requested feature, or of all when no list is given, as
    // keyword and option pairs. Unknown features and those without a selection are left out and
    // cause no error.
    STDMETHODIMP GetOptions(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pmszFeaturesRequested, DWORD cbIn,
                            PSTR pmszFeatureOptionBuf, DWORD cbSize, PDWORD pcbNeeded) override {
        if (!owner_) return E_FAIL;
        if (HRESULT fault = owner_->CountCall(CoreCall::GetOptions); FAILED(fault)) return fault;
        if (poemuiobj != &session_ || dwFlags != 0 || !pcbNeeded) return E_INVALIDARG;
        const auto& features = owner_->features_.Features();
        std::vector<int> wanted;
        if (pmszFeaturesRequested && cbIn) {
            std::vector<std::string> names;
            if (!ReadList(pmszFeaturesRequested, cbIn, &names)) return E_INVALIDARG;
            for (const auto& n : names) {
                int f = owner_->features_.Find(n);
                if (f >= 0) wanted.push_back(f);
            }
        } else {
            for (size_t i = 0; i < features.size() && i < CD::kMaxFeatures; ++i) wanted.push_back(int(i));
        }
        // PageSize with A4 becomes 9 bytes for the keyword, 3 for the option and 1 for the closing
        // NUL, 13 in all. With nothing to report the list is that single NUL.
        std::string list;
        for (int f : wanted) {
            if (DWORD(f) >= CD::kMaxFeatures) continue;
            int option = owner_->SelectedOption(f);
            const PpdFeature& feature = features[size_t(f)];
            std::string name;
            // A missing selection is -1, which turns into a huge number as size_t and so reaches
            // the last branch. With 5 options, 0 to 4 are names from the PPD and 5 is the custom
            // page size.
            if (option >= 0 && size_t(option) < feature.options.size()) name = feature.options[size_t(option)];
            else if (size_t(option) == feature.options.size() && feature.keyword == "PageSize") name = kCustomPageSize;
            else continue;
            list += feature.keyword + '\0' + name + '\0';
        }
        list += '\0';
        *pcbNeeded = DWORD(list.size());
        // The size is already stored, so the plug-in can ask first and come back with a large
        // enough buffer.
        if (!pmszFeatureOptionBuf || cbSize < list.size()) return E_OUTOFMEMORY;
        std::memcpy(pmszFeatureOptionBuf, list.data(), list.size());
        return S_OK;
    }

    // Writes the given keyword and option pairs straight into the attached devmode. Both flags
    // have the same effect, since no constraints between options are checked.
    STDMETHODIMP SetOptions(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pmszFeatureOptionBuf, DWORD cbIn,
                            PDWORD pdwResult) override {
        if (!owner_) return E_FAIL;
        if (HRESULT fault = owner_->CountCall(CoreCall::SetOptions); FAILED(fault)) return fault;
        if (poemuiobj != &session_ || !pmszFeatureOptionBuf || cbIn == 0 || !pdwResult ||
            (dwFlags != SETOPTIONS_FLAG_RESOLVE_CONFLICT && dwFlags != SETOPTIONS_FLAG_KEEP_CONFLICT))
            return E_INVALIDARG;
        std::vector<std::string> items;
        // The whole list is parsed before anything is written, so a broken list or a keyword
        // without its option changes nothing.
        if (!ReadList(pmszFeatureOptionBuf, cbIn, &items) || items.size() % 2) return E_INVALIDARG;
        if (!owner_->HasAttachedCore()) return E_FAIL;
        // Pairs with an unknown feature or option are passed over and the rest still apply. If a
        // feature comes twice, its last valid option stays.
        for (size_t i = 0; i < items.size(); i += 2) {
            int f = owner_->features_.Find(items[i]);
            if (f < 0 || DWORD(f) >= CD::kMaxFeatures) continue;
            const PpdFeature& feature = owner_->features_.Features()[size_t(f)];
            int option = owner_->features_.FindOption(f, items[i + 1]);
            if (option < 0 && feature.keyword == "PageSize" && items[i + 1] == kCustomPageSize)
                option = int(feature.options.size());
            if (option < 0) continue;
            CD::Put16(owner_->attached_, CD::OptionOffset(DWORD(f)), WORD(option));
        }
        *pdwResult = SETOPTIONS_RESULT_NO_CONFLICT;
        return S_OK;
    }

    STDMETHODIMP EnumConstrainedOptions(POEMUIOBJ, DWORD, PCSTR, PSTR, DWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP WhyConstrained(POEMUIOBJ, DWORD, PCSTR, PCSTR, PSTR, DWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetGlobalAttribute(POEMUIOBJ, DWORD, PCSTR, PDWORD, PBYTE, DWORD, PDWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetFeatureAttribute(POEMUIOBJ, DWORD, PCSTR, PCSTR, PDWORD, PBYTE, DWORD, PDWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetOptionAttribute(POEMUIOBJ, DWORD, PCSTR, PCSTR, PCSTR, PDWORD, PBYTE, DWORD, PDWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP EnumFeatures(POEMUIOBJ, DWORD, PSTR, DWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumOptions(POEMUIOBJ, DWORD, PCSTR, PSTR, DWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP QuerySimulationSupport(HANDLE, DWORD, PBYTE, DWORD, PDWORD) override { return E_NOTIMPL; }

private:
    virtual ~CoreUI() = default;
    // A plain pointer that owns nothing; Detach clears it.
    DriverUI* owner_;
    OEMUIOBJ session_{sizeof(OEMUIOBJ), nullptr};
};

// Finds the PPD and the user-interface plug-in in the printer's driver record and opens them. The
// printer handle is kept and not closed by the object, so it must stay open while the object is in
// use.
std::unique_ptr<DriverUI> DriverUI::ForPrinter(HANDLE hPrinter, DWORD* error) {
    DWORD dummy = 0;
    if (!error) error = &dummy;
    DWORD needed = 0;
    ::GetPrinterDriverW(hPrinter, nullptr, 3, nullptr, 0, &needed);
    // Asking without a buffer has to fail with this error; anything else means there is no driver
    // record to read.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(DRIVER_INFO_3W)) {
        *error = ::GetLastError() ? ::GetLastError() : ERROR_INVALID_DATA;
        return nullptr;
    }
    std::vector<BYTE> buffer(needed);
    if (!::GetPrinterDriverW(hPrinter, nullptr, 3, buffer.data(), needed, &needed)) {
        *error = ::GetLastError();
        return nullptr;
    }
    DRIVER_INFO_3W info;
    // Copied out because a byte vector promises no alignment for the structure. Its pointers still
    // lead into the buffer, so the strings must be taken while the buffer lives.
    std::memcpy(&info, buffer.data(), sizeof info);
    // The assignment stops at the first NUL and so takes the first name of the list, the
    // user-interface plug-in.
    std::u16string ui = info.pDependentFiles ? info.pDependentFiles : u"";
    return Open(info.pDataFile ? info.pDataFile : u"", ui, hPrinter, error);
}

std::unique_ptr<DriverUI> DriverUI::Open(const std::u16string& ppdPath, const std::u16string& uiPlugin,
                                         HANDLE hPrinter, DWORD* error) {
    DWORD dummy = 0;
    if (!error) error = &dummy;
    std::unique_ptr<DriverUI> ui(new DriverUI);
    if (!ui->Load(ppdPath, uiPlugin, hPrinter, error)) return nullptr;
    return ui;
}

// Returns false with *error set at whatever step fails. Open then destroys the object, and the
// destructor undoes the steps that were done.
bool DriverUI::Load(const std::u16string& ppdPath, const std::u16string& uiPlugin, HANDLE hPrinter, DWORD* error) {
    ppdPath_ = ppdPath;
    printer_ = hPrinter;
    std::string path = w32utf::Utf16ToUtf8(ppdPath);
    std::replace(path.begin(), path.end(), '\\', '/');  // the substitute takes both separators
    if (!CachedFeatures(path, &features_)) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Made even without a plug-in, because Session and Core rely on it.
    core_ = new CoreUI(this);
    if (uiPlugin.empty()) return true;

    module_ = AcquireModule(uiPlugin, error);
    if (!module_) return false;
    IClassFactory* factory = nullptr;
    HRESULT hr = module_->getClassObject(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) {
        *error = ERROR_INVALID_DATA;
        return false;
    }
    // The newer interface is tried first. When it is there, plugin_ and plugin2_ are one object
    // with one reference; otherwise plugin2_ is null and DocumentEvent is answered without the
    // plug-in.
    hr = factory->CreateInstance(nullptr, IID_IPrintOemUI2, reinterpret_cast<void**>(&plugin2_));
    if (SUCCEEDED(hr) && plugin2_) {
        plugin_ = plugin2_;
    } else {
        plugin2_ = nullptr;
        hr = factory->CreateInstance(nullptr, IID_IPrintOemUI, reinterpret_cast<void**>(&plugin_));
    }
    factory->Release();
    if (FAILED(hr) || !plugin_) {
        plugin_ = nullptr;
        *error = ERROR_INVALID_DATA;
        return false;
    }
    plugin_->PublishDriverInterface(static_cast<IUnknown*>(core_));
    DWORD size = 0;
    // Asked once, after the plug-in has its core interface. WriteDefault and Convert use this
    // number for each devmode they build, so it must not change later.
    if (PluginDevMode(OEMDM_SIZE, nullptr, nullptr, nullptr, nullptr, &size)) pluginSectionSize_ = size;
    return true;
}

// The plug-in is released first, while the CoreUI still answers and its module still has this
// user. Detach comes before Release because the plug-in may have kept a reference to the CoreUI.
// Only plugin_ is released, as plugin2_ shares its reference.
DriverUI::~DriverUI() {
    if (plugin_) plugin_->Release();
    if (core_) {
        core_->Detach();
        core_->Release();
    }
    if (module_) ReleaseModule(module_);
}

// S_FALSE means the event was not handled: there is no plug-in, or it has only the older
// interface.
HRESULT DriverUI::DocumentEvent(HDC hdc, INT event, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out, PINT result) {
    if (!plugin2_) return S_FALSE;
    return plugin2_->DocumentEvent(printer_, hdc, event, sizeIn, in, sizeOut, out, result);
}

// On success the caller owns both the object and one use of the module. It must release the object
// first and then pass the module to ReleasePluginModule. On failure nothing is left to give back.
bool CreatePluginObject(const std::u16string& path, REFCLSID clsid, REFIID iid, void** object,
                        std::shared_ptr<PluginModule>* module, DWORD* error) {
    *object = nullptr;
    auto m = AcquireModule(path, error);
    if (!m) return false;
    IClassFactory* factory = nullptr;
    HRESULT hr = m->getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr) && factory) {
        hr = factory->CreateInstance(nullptr, iid, object);
        factory->Release();
    }
    if (FAILED(hr) || !*object) {
        *object = nullptr;
        *error = ERROR_INVALID_DATA;
        ReleaseModule(m);
        return false;
    }
    *module = std::move(m);
    return true;
}

void ReleasePluginModule(const std::shared_ptr<PluginModule>& module) {
    // A null module is accepted, so a device without a plug-in can call this as well.
    if (module) ReleaseModule(module);
}

// Returns the pointer without adding a reference; a caller that keeps it longer than the DriverUI
// must add one.
IPrintCoreUI2* DriverUI::Core() const {
    return core_;
}

HMODULE DriverUI::PluginModuleHandle() const {
    return module_ ? module_->module : nullptr;
}

POEMUIOBJ DriverUI::Session() const {
    return core_->Session();
}

// The offset in the devmode at which the core's part ends and the plug-in's section begins.
DWORD DriverUI::CoreEnd() const {
    return CD::kEnd;
}

// Packs the arguments into the plug-in's DevMode call. On entry *size is the room in sectionOut,
// ignored when the mode asks for the size; on success it becomes the size the plug-in reports.
// False also means that there is no plug-in.
bool DriverUI::PluginDevMode(DWORD mode, const DEVMODEW* publicIn, DEVMODEW* publicOut, const BYTE* sectionIn,
                             BYTE* sectionOut, DWORD* size) {
    if (!plugin_) return false;
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.pdriverobj = core_->Session();
    param.hPrinter = printer_;
    param.hModule = module_ ? reinterpret_cast<HANDLE>(module_->module) : nullptr;
    // The structure has no const members, hence the casts; the input is still meant to be read
    // only.
    param.pPublicDMIn = const_cast<DEVMODEW*>(publicIn);
    param.pPublicDMOut = publicOut;
    param.pOEMDMIn = const_cast<BYTE*>(sectionIn);
    param.pOEMDMOut = sectionOut;
    param.cbBufSize = mode == OEMDM_SIZE ? 0 : *size;
    HRESULT hr = plugin_->DevMode(mode, &param);
    if (FAILED(hr)) return false;
    *size = param.cbBufSize;
    return true;
}

// The attached devmode goes before the PPD's default. The result is -1 for no selection and may
// equal the number of options for a custom page size, so callers must check it before indexing.
// The feature itself must be a valid index.
int DriverUI::SelectedOption(int feature) const {
    if (HasAttachedCore() && DWORD(feature) < CD::Get32(attached_, CD::kFeatureCountOffset)) {
        WORD v = CD::Get16(attached_, CD::OptionOffset(DWORD(feature)));
        return v == CD::kNoOption ? -1 : int(v);
    }
    return features_.Features()[size_t(feature)].defaultOption;
}

bool DriverUI::HasAttachedCore() const {
    // Checked anew on each call, because the attached memory belongs to someone else and may have
    // been rewritten since Attach.
    return attached_ && IsCoreOf(attached_, attachedSize_);
}

bool DriverUI::IsCoreOf(const BYTE* dm, DWORD size) const {
    // Comes before the first read, so that a short buffer is never looked into.
    if (size < CD::kEnd) return false;
    const auto* pub = reinterpret_cast<const DEVMODEW*>(dm);
    WORD dmSize = CD::Get16(dm, offsetof(DEVMODEW, dmSize));
    WORD extra = CD::Get16(dm, offsetof(DEVMODEW, dmDriverExtra));
    (void)pub;
    // The fingerprint ties the devmode to this PPD. Options are stored as bare indexes, and index
    // 3 may mean something else in another PPD. The limit on the count keeps later reads inside
    // the option array.
    return dmSize == CD::kPublicSize && DWORD(dmSize) + extra >= CD::kEnd &&
           CD::Get32(dm, CD::kSignatureOffset) == CD::kSignature && CD::Get32(dm, CD::kVersionOffset) == CD::kVersion &&
           CD::Get32(dm, CD::kFingerprintOffset) == features_.Fingerprint() &&
           CD::Get32(dm, CD::kFeatureCountOffset) <= CD::kMaxFeatures;
}

// Borrows the memory: the caller must keep it alive until it attaches another devmode or null,
// which detaches.
void DriverUI::Attach(DEVMODEW* devmode, DWORD size) {
    attached_ = reinterpret_cast<BYTE*>(devmode);
    attachedSize_ = devmode ? size : 0;
}

bool DriverUI::WriteDefault(DEVMODEW* out, DWORD size) {
    const DWORD total = DevmodeSize();
    // dmDriverExtra has 16 bits, so a core part and plug-in section of more than 65535 bytes
    // together cannot be described and are refused.
    if (!out || size < total || total - CD::kPublicSize > 0xFFFF) return false;
    BYTE* dm = reinterpret_cast<BYTE*>(out);
    std::memset(dm, 0, total);
    DEVMODEW pub{};
    std::u16string name;
    if (printer_) {
        DWORD needed = 0;
        ::GetPrinterW(printer_, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed ? needed : 1);
        // A printer that does not answer leaves the device name empty and the devmode is still
        // built.
        if (needed && ::GetPrinterW(printer_, 2, info.data(), needed, &needed)) {
            PRINTER_INFO_2W p2;
            std::memcpy(&p2, info.data(), sizeof p2);
            if (p2.pPrinterName) name = p2.pPrinterName;
        }
    }
    // Leaves room for the NUL, which the zeroed structure already holds: at most 31 characters of
    // the name are kept.
    name = name.substr(0, CCHDEVICENAME - 1);
    std::copy(name.begin(), name.end(), pub.dmDeviceName);
    pub.dmSpecVersion = DM_SPECVERSION;
    pub.dmDriverVersion = 0x0600;
    pub.dmSize = WORD(CD::kPublicSize);
    pub.dmDriverExtra = WORD(total - CD::kPublicSize);
    pub.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_SCALE | DM_COPIES | DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX |
                   DM_TTOPTION | DM_COLLATE | DM_FORMNAME;
    pub.dmOrientation = DMORIENT_PORTRAIT;
    pub.dmScale = 100;
    pub.dmCopies = 1;
    pub.dmPrintQuality = 600;
    pub.dmColor = DMCOLOR_COLOR;
    pub.dmDuplex = DMDUP_SIMPLEX;
    pub.dmTTOption = DMTT_DOWNLOAD;
    pub.dmCollate = DMCOLLATE_FALSE;
    // The paper of the PPD's default page size.
    std::string form = "Letter";
    int pageSize = features_.Find("PageSize");
    if (pageSize >= 0) {
        const PpdFeature& f = features_.Features()[size_t(pageSize)];
        if (f.defaultOption >= 0) form = f.options[size_t(f.defaultOption)];
    }
    // A default size other than these three is marked as user paper and is known by its form name
    // alone.
    pub.dmPaperSize = form == "Letter" ? DMPAPER_LETTER : form == "A4" ? DMPAPER_A4 : form == "Legal" ? DMPAPER_LEGAL
                                                                                                      : DMPAPER_USER;
    for (size_t i = 0; i < form.size() && i < CCHFORMNAME - 1; ++i) pub.dmFormName[i] = WCHAR(uint8_t(form[i]));
    std::memcpy(dm, &pub, sizeof pub);

    const DWORD count = DWORD(std::min<size_t>(features_.Features().size(), CD::kMaxFeatures));
    CD::Put32(dm, CD::kSignatureOffset, CD::kSignature);
    CD::Put32(dm, CD::kVersionOffset, CD::kVersion);
    CD::Put32(dm, CD::kFeatureCountOffset, count);
    CD::Put32(dm, CD::kFingerprintOffset, features_.Fingerprint());
    CD::Put32(dm, CD::kPluginBytesOffset, pluginSectionSize_);
    // Fills each slot up to the maximum: those past the PPD's features and those without a default
    // get kNoOption, so no slot reads as option 0 by accident.
    for (DWORD f = 0; f < CD::kMaxFeatures; ++f) {
        int d = f < count ? features_.Features()[f].defaultOption : -1;
        CD::Put16(dm, CD::OptionOffset(f), d < 0 ? CD::kNoOption : WORD(d));
    }
    if (!pluginSectionSize_) return true;
    // PluginDevMode overwrites the size it is given, so it gets a copy and the member keeps its
    // value.
    DWORD sectionSize = pluginSectionSize_;
    return PluginDevMode(OEMDM_DEFAULT, out, out, nullptr, dm + CD::kEnd, &sectionSize);
}

// Starts from the defaults, so whatever the input lacks, cuts short or holds in a wrong form keeps
// a usable value. False means that the output is too small or the plug-in refused its section.
bool DriverUI::Convert(const DEVMODEW* in, DWORD inSize, DEVMODEW* out, DWORD outSize, bool merge) {
    if (!WriteDefault(out, outSize)) return false;
    BYTE* dm = reinterpret_cast<BYTE*>(out);
    const BYTE* src = reinterpret_cast<const BYTE*>(in);
    const BYTE* section = nullptr;
    // The input must reach past dmFields at least, for its flags tell which of the other fields
    // count.
    if (in && inSize >= offsetof(DEVMODEW, dmFields) + 4) {
        const DWORD inPublic = std::min<DWORD>(CD::Get16(src, offsetof(DEVMODEW, dmSize)), inSize);
        const DWORD inTotal =
            std::min<DWORD>(DWORD(CD::Get16(src, offsetof(DEVMODEW, dmSize))) + CD::Get16(src, offsetof(DEVMODEW, dmDriverExtra)),
                            inSize);
        // The public fields the input holds, each only when it lies inside the input's public part.
        const DWORD fields = CD::Get32(src, offsetof(DEVMODEW, dmFields));
        struct Field {
            DWORD flag, offset, size;
        };
        static const Field kFields[] = {
            {DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), 2},
            {DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize), 2},
            {DM_PAPERLENGTH, offsetof(DEVMODEW, dmPaperLength), 2},
            {DM_PAPERWIDTH, offsetof(DEVMODEW, dmPaperWidth), 2},
            {DM_SCALE, offsetof(DEVMODEW, dmScale), 2},
            {DM_COPIES, offsetof(DEVMODEW, dmCopies), 2},
            {DM_DEFAULTSOURCE, offsetof(DEVMODEW, dmDefaultSource), 2},
            {DM_PRINTQUALITY, offsetof(DEVMODEW, dmPrintQuality), 2},
            {DM_COLOR, offsetof(DEVMODEW, dmColor), 2},
            {DM_DUPLEX, offsetof(DEVMODEW, dmDuplex), 2},
            {DM_YRESOLUTION, offsetof(DEVMODEW, dmYResolution), 2},
            {DM_TTOPTION, offsetof(DEVMODEW, dmTTOption), 2},
            {DM_COLLATE, offsetof(DEVMODEW, dmCollate), 2},
            {DM_FORMNAME, offsetof(DEVMODEW, dmFormName), 2 * CCHFORMNAME},
            {DM_MEDIATYPE, offsetof(DEVMODEW, dmMediaType), 4},
            {DM_DITHERTYPE, offsetof(DEVMODEW, dmDitherType), 4},
        };
        DWORD taken = 0;
        for (const Field& f : kFields) {
            // A flag alone is not enough. If the input declares 220 bytes but only 100 are there,
            // dmTTOption at 98 still fits and is taken, while dmCollate at 100 is left at its
            // default.
            if (!(fields & f.flag) || f.offset + f.size > inPublic) continue;
            std::memcpy(dm + f.offset, src + f.offset, f.size);
            taken |= f.flag;
        }
        // Adds only the flags of fields that were really copied to those the defaults have set.
        CD::Put32(dm, offsetof(DEVMODEW, dmFields), CD::Get32(dm, offsetof(DEVMODEW, dmFields)) | taken);
        // The copied form name may fill its whole array, so its last character is forced to NUL.
        if (taken & DM_FORMNAME) CD::Put16(dm, offsetof(DEVMODEW, dmFormName) + 2 * (CCHFORMNAME - 1), 0);

        // The length test comes first and keeps the signature and version reads inside the input.
        // The fingerprint is not compared here, so a devmode made for another PPD can still hand
        // its section to the plug-in.
        const bool ours = inTotal >= CD::kEnd && CD::Get16(src, offsetof(DEVMODEW, dmSize)) == CD::kPublicSize &&
                          CD::Get32(src, CD::kSignatureOffset) == CD::kSignature &&
                          CD::Get32(src, CD::kVersionOffset) == CD::kVersion;
        // Option indexes are taken over only when the fingerprint matches as well.
        if (ours && IsCoreOf(src, inTotal)) {
            std::memcpy(dm + CD::kCustomWidthOffset, src + CD::kCustomWidthOffset, 8);
            // The count is the input's word: only the features this PPD has are read.
            const DWORD count = std::min<DWORD>(CD::Get32(src, CD::kFeatureCountOffset),
                                                DWORD(std::min<size_t>(features_.Features().size(), CD::kMaxFeatures)));
            for (DWORD f = 0; f < count; ++f) {
                WORD v = CD::Get16(src, CD::OptionOffset(f));
                size_t options = features_.Features()[f].options.size();
                // The bound includes the number of options itself, the index of a custom page
                // size. With 5 options 0 to 5 pass, and 6 is ignored so that the default stays.
                if (v == CD::kNoOption || v <= options) CD::Put16(dm, CD::OptionOffset(f), v);
            }
        }
        // The plug-in's section, handed in only when the whole of it lies inside the input.
        if (ours && inTotal >= CD::kEnd + sizeof(OEM_DMEXTRAHEADER)) {
            // The section begins with its own size. If it declares 48 bytes and only 40 follow the
            // core's part, the plug-in gets a null section. The subtraction below cannot wrap,
            // because ours already requires inTotal to reach kEnd.
            const DWORD declared = CD::Get32(src, CD::kEnd);
            if (declared >= sizeof(OEM_DMEXTRAHEADER) && declared <= inTotal - CD::kEnd) section = src + CD::kEnd;
        }
    }
    if (!pluginSectionSize_) return true;
    DWORD sectionSize = pluginSectionSize_;
    return PluginDevMode(merge ? OEMDM_MERGE : OEMDM_CONVERT, in, out, section, dm + CD::kEnd, &sectionSize);
}

// S_FALSE tells the caller that no plug-in took the event, here and in DriverEvent.
HRESULT DriverUI::PrinterEvent(LPWSTR printerName, int event, DWORD flags, LPARAM lParam) {
    return plugin_ ? plugin_->PrinterEvent(printerName, event, flags, lParam) : S_FALSE;
}

HRESULT DriverUI::DriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM lParam) {
    return plugin_ ? plugin_->DriverEvent(event, level, driverInfo, lParam) : S_FALSE;
}

// Unloads each module that has no users and agrees to go, and returns how many stay.
size_t ReleaseUnusedModules() {
    std::lock_guard<std::mutex> guard(ModulesLock());
    std::vector<std::shared_ptr<PluginModule>> all;
    // Works on a copy, since TryUnload erases from the table and would upset a loop over it. The
    // copies also keep each entry alive while it is erased.
    for (auto& [path, m] : Modules()) all.push_back(m);
    size_t kept = 0;
    for (auto& m : all)
        if (!TryUnload(m)) ++kept;
    return kept;
}

// True also for a module without users that is still waiting for ReleaseUnusedModules. The path
// must be spelled as it was when loaded.
bool IsModuleLoaded(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(ModulesLock());
    return Modules().count(path) != 0;
}

}  // namespace DrvHost
