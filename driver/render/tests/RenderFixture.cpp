#include "RenderFixture.h"

#include "monitor/CQMXPrintHeader.h"
#include "monitor/QuotedArg.h"
#include "tests/support/Child.h"
#include "tests/support/SpoolPrinter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace rendertest {

std::string Narrow(const std::u16string& text) {
    // An empty text must leave here, as WideCharToMultiByte treats a length of zero as an error.
    if (text.empty())
        return std::string();
    // The first call only measures and the second one writes. As the length is given, the count
    // holds no closing NUL and the string gets exactly the bytes of the text.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string Wide(const std::string& text) {
    return TestSupport::Wide(text);
}

// Puts copies of the PPD and of the extension module into a new folder and adds a printer that
// uses them. Without a PPD name the test data's own file is taken. Unique names keep printers with
// the same stem apart.
TestPrinter::TestPrinter(const std::string& stem, const std::string& ppd, size_t nameLength) {
    const std::string source = ppd.empty() ? std::string(DRIVER_UI_TEST_DATA) + "/uitest.ppd" : ppd;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / TestSupport::UniqueName(stem + "-ppd");
    fs::create_directories(folder);
    m_folder = folder.string();
    const fs::path target = folder / fs::path(source).filename();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::path module = target;
    // The module must stand beside the PPD under the same base name: uitest.ppd gets uitest.UI.
    module.replace_extension(".UI");
    fs::copy_file(QMXDRVUI_EXTENSIONS, module, fs::copy_options::overwrite_existing);

    m_name = Wide(TestSupport::UniqueName(stem + "-printer"));
    // Lengthens the name for tests that need a long one: with a nameLength of 40, a name of 30
    // characters gets ten more. A name that is already long enough is left alone.
    if (m_name.size() < nameLength)
        m_name.append(nameLength - m_name.size(), u'n');
    m_printer = TestSupport::AddSpoolPrinter(m_name, Wide(TestSupport::UniqueName(stem + "-driver")),
                                             Wide(target.string()), Wide(QMXDRVUI_MODULE), Wide(DAKPSR_MODULE),
                                             u"RenderTestPort:");
}

TestPrinter::~TestPrinter() {
    // The handle is null when the printer could not be added. Closing comes before the folder with
    // its files is removed.
    if (m_printer)
        ClosePrinter(m_printer);
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

// Records the install folder and the application's name where the driver looks for them. The
// ASSERT leaves only this function, so a caller goes on even when the key could not be opened.
void SetInstall(const std::u16string& folder, const std::u16string& app) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const auto put = [&](const WCHAR* name, const std::u16string& value) {
        // An empty text removes the value instead of storing an empty one, so a test can produce a
        // system where nothing was recorded.
        if (value.empty()) {
            RegDeleteValueW(key, name);
            return;
        }
        // The size is in bytes and includes the closing NUL: "ab" is stored with (2 + 1) * 2 = 6.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(WCHAR)));
    };
    put(u"InstallDir", folder);
    put(u"QMX_Printing_App", app);
    RegCloseKey(key);
}

STDMETHODIMP FakeCore::QueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IPrintOemDriverPS) {
        *ppv = static_cast<IPrintOemDriverPS*>(this);
        // The caller receives a reference of its own and has to release it, as COM demands.
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Answers from two tables and notes the name of the feature first, so a test also sees the
// questions that found no answer. A raw answer goes before a text with the same name.
STDMETHODIMP FakeCore::DrvGetDriverSetting(PVOID, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                                           PDWORD returned) {
    asked.push_back(feature);
    if (const auto raw = rawAnswers.find(feature); raw != rawAnswers.end()) {
        // Copies no more than fits the buffer. If the raw answer is shorter, the rest of the
        // buffer stays as it was.
        std::memcpy(output, raw->second.data(), std::min<size_t>(size, raw->second.size()));
        *needed = size;
        *returned = 1;
        return S_OK;
    }
    const auto answer = features.find(feature);
    if (answer == features.end())
        return E_INVALIDARG;
    *needed = DWORD(answer->second.size() + 1);
    // The needed size is already set at this point, so the caller can come back with a larger
    // buffer: "Letter" wants 7 bytes, and with 6 it gets this error and the number 7.
    if (size < *needed)
        return E_OUTOFMEMORY;
    std::memcpy(output, answer->second.c_str(), answer->second.size() + 1);
    *returned = 1;
    return S_OK;
}

STDMETHODIMP FakeCore::DrvWriteSpoolBuf(PDEVOBJ, PVOID buffer, DWORD size, DWORD* written) {
    // Appends, so that several writes form one stream in the order they were made.
    stream.append(static_cast<const char*>(buffer), size);
    *written = size;
    return S_OK;
}

// The surface points to this object's own device object, and that one to its own settings. A
// Device must therefore stay where it was made, since a copy would still point into the first one.
Device::Device() {
    devobj.dwSize = sizeof devobj;
    surface.dhpdev = reinterpret_cast<DHPDEV>(&devobj);
    surface.iType = STYPE_DEVICE;
    devmode.dmSize = sizeof devmode;
    devmode.dmOrientation = 1;
    devmode.dmCopies = 1;
    devobj.pPublicDM = &devmode;
}

// Indexed by the number of the DDI function; the extra entry makes INDEX_LAST itself a valid
// index.
int g_coreCalls[INDEX_LAST + 1];

namespace {

// A result that is neither zero nor null, so a hook that passes it on can be told from one that
// failed by itself. As a pointer it leads nowhere and must not be followed.
template <class R>
R One() {
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(uintptr_t(1));
    else
        return R(1);
}

// Declared without a body, so a type that is not a function pointer is stopped by the compiler.
template <ULONG Index, class Fn>
struct Recorder;

// Takes the function type apart so that Call has exactly the parameters and result of the DDI
// function. As the index is part of the template, each table row gets its own function and its own
// counter.
template <ULONG Index, class R, class... A>
struct Recorder<Index, R (*)(A...)> {
    static R Call(A...) {
        ++g_coreCalls[Index];
        return One<R>();
    }
};

template <ULONG Index, class Fn>
DRVFN Row() {
    return DRVFN{Index, reinterpret_cast<PFN>(&Recorder<Index, Fn>::Call)};
}

// The index and the type in a row must belong to the same function. The compiler cannot check
// this, and a wrong pair would be called with the wrong parameters.
const DRVFN kCoreFunctions[] = {
    Row<INDEX_DrvBitBlt, PFN_DrvBitBlt>(),
    Row<INDEX_DrvRealizeBrush, PFN_DrvRealizeBrush>(),
    Row<INDEX_DrvCopyBits, PFN_DrvCopyBits>(),
    Row<INDEX_DrvStretchBlt, PFN_DrvStretchBlt>(),
    Row<INDEX_DrvStretchBltROP, PFN_DrvStretchBltROP>(),
    Row<INDEX_DrvPlgBlt, PFN_DrvPlgBlt>(),
    Row<INDEX_DrvTransparentBlt, PFN_DrvTransparentBlt>(),
    Row<INDEX_DrvAlphaBlend, PFN_DrvAlphaBlend>(),
    Row<INDEX_DrvGradientFill, PFN_DrvGradientFill>(),
    Row<INDEX_DrvTextOut, PFN_DrvTextOut>(),
    Row<INDEX_DrvStrokePath, PFN_DrvStrokePath>(),
    Row<INDEX_DrvFillPath, PFN_DrvFillPath>(),
    Row<INDEX_DrvStrokeAndFillPath, PFN_DrvStrokeAndFillPath>(),
    Row<INDEX_DrvStartPage, PFN_DrvStartPage>(),
    Row<INDEX_DrvSendPage, PFN_DrvSendPage>(),
    Row<INDEX_DrvEscape, PFN_DrvEscape>(),
    Row<INDEX_DrvStartDoc, PFN_DrvStartDoc>(),
    Row<INDEX_DrvEndDoc, PFN_DrvEndDoc>(),
    Row<INDEX_DrvQueryFont, PFN_DrvQueryFont>(),
    Row<INDEX_DrvQueryFontTree, PFN_DrvQueryFontTree>(),
    Row<INDEX_DrvQueryFontData, PFN_DrvQueryFontData>(),
    Row<INDEX_DrvQueryAdvanceWidths, PFN_DrvQueryAdvanceWidths>(),
    Row<INDEX_DrvFontManagement, PFN_DrvFontManagement>(),
    Row<INDEX_DrvGetGlyphMode, PFN_DrvGetGlyphMode>(),
    Row<INDEX_DrvIcmCreateColorTransform, PFN_DrvIcmCreateColorTransform>(),
    Row<INDEX_DrvIcmDeleteColorTransform, PFN_DrvIcmDeleteColorTransform>(),
    Row<INDEX_DrvQueryDeviceSupport, PFN_DrvQueryDeviceSupport>(),
};

// The structure wants a pointer to non-const entries, hence the cast. The table itself is
// constant, so nothing may write through that pointer.
const DRVENABLEDATA kCoreTable = {PRINTER_OEMINTF_VERSION, sizeof kCoreFunctions / sizeof kCoreFunctions[0],
                                  const_cast<DRVFN*>(kCoreFunctions)};

}  // namespace

const DRVENABLEDATA* CoreTable() {
    return &kCoreTable;
}

// The printer handle goes in first, so it is already there when the constructor receives the
// device object. Each call needs a Drop before the next one on the same device, or the earlier
// object is lost.
OemPDev* MakePdev(Device& device, HANDLE printer, IPrintOemDriverPS* core) {
    device.devobj.hPrinter = printer;
    auto* pdev = new OemPDev(nullptr, CoreTable(), core, &device.devobj);
    device.devobj.pdevOEM = pdev;
    return pdev;
}

void Drop(Device& device) {
    delete device.Pdev();
    // Cleared so that the device object does not keep the address of a deleted object.
    device.devobj.pdevOEM = nullptr;
}

std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::u16string> args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(argv[i]);
    // The strings lie in the same block as the array of pointers, so they are copied out first and
    // a single LocalFree is enough. If splitting fails, count stays 0 and the list comes back
    // empty.
    LocalFree(argv);
    return args;
}

ParsedHeader ParseHeader(const std::string& stream) {
    ParsedHeader parsed;
    CQMXPrintHeader header;
    header.Parse(stream.data(), DWORD(stream.size()));
    parsed.state = header.GetState();
    // The keys a header of this system may hold.
    static const char16_t* const kKeys[] = {
        u"%%QMXStripHeader", u"%%QMXFile",        u"%%QMXLaunchDir",      u"%%QMXProcessWait",
        u"%%QMXProcessID",   u"%%QMXEvtFileReady", u"%%QMXEvtStatusReady", u"%%QMXStatusSize",
        u"%%QMXJobId",       u"%%QMXCopyCount",   u"%%QMXArgc"};
    // A key that is missing from the header gets no entry at all, so looking it up with at()
    // throws instead of giving an empty text.
    for (const char16_t* key : kKeys)
        if (const WCHAR* value = header.GetValue(key))
            parsed.keys[key] = value;
    const DWORD argc = header.GetHexValue(u"%%QMXArgc");
    // Looks beyond the stated count, so that an argument too many would be seen: with a count of 3
    // it asks for numbers 0 to 4 and stops at the first one missing.
    for (DWORD n = 0; n < argc + 2; ++n) {
        const std::string key = "%%QMXArg" + std::to_string(n);
        const WCHAR* value = header.GetValue(Wide(key).c_str());
        if (!value)
            break;
        parsed.arguments.emplace_back(value);
    }
    // The monitor's command line: the application, then each argument made safe after a blank.
    std::u16string line;
    for (size_t n = 0; n < parsed.arguments.size(); ++n) {
        std::u16string argument = parsed.arguments[n];
        if (n == 0) {
            // The application's path is only put between quotes; the arguments after it go through
            // MakeQuotedArgSafe. Splitting the finished line then shows what the started program
            // would receive.
            line = u"\"" + argument + u"\"";
            continue;
        }
        line += u' ';
        line += MakeQuotedArgSafe(argument);
    }
    parsed.commandLine = SplitCommandLine(line);
    return parsed;
}

}  // namespace rendertest
