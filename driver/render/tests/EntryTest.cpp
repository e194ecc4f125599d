// The plug-in module's exports, the plug-in object and the device records it makes.
#include "Escapes.h"
#include "NoxPS.h"
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace rendertest;

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadFn = HRESULT (*)();

// Goes through void* because GetProcAddress returns a generic function pointer. A missing export
// gives null, which the caller has to check.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Follows the COM life cycle from outside: load the module, get the factory, make the plug-in,
// release it, and only then unload.
TEST(RenderModule, ServesOnlyTheRenderingPlugIn) {
    HMODULE module = LoadLibraryW(Wide(DAKPSR_MODULE).c_str());
    ASSERT_TRUE(module);
    const auto getClassObject = Export<GetClassObjectFn>(module, "DllGetClassObject");
    const auto canUnload = Export<CanUnloadFn>(module, "DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnload);

    // Starts as a non-null dummy, so the check below proves that a refused class nulls the output.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_OEMUI, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IPrintOemPS* plugin = nullptr;
    // Some non-null outer object is enough to ask for aggregation; the factory's address merely
    // serves as one and is expected to be refused before use.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&factory), IID_IPrintOemPS,
                                      reinterpret_cast<void**>(&plugin)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemPS, reinterpret_cast<void**>(&plugin)), S_OK);
    factory->Release();
    // The factory is already released, so it is the living plug-in object alone that keeps the
    // module from being unloadable.
    EXPECT_EQ(canUnload(), S_FALSE);

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(plugin->QueryInterface(IID_IPrintOemUI, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    DWORD signature = 0;
    DWORD needed = 0;
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETSIGNATURE, &signature, sizeof signature, &needed), S_OK);
    EXPECT_EQ(signature, 0x4E4F5849u);
    // 0 shows that creation left exactly one reference and that the failed QueryInterface added
    // none.
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
}

// Checks result, last error, needed size and buffer together for each row, so a failing call that
// still writes something is noticed too.
TEST(INoxPS, GetInfo) {
    struct Case {
        const char* what;
        DWORD mode;
        DWORD size;  // 0: no buffer
        bool withNeeded;
        HRESULT result;
        DWORD error;
        DWORD needed;  // 77: untouched
        DWORD value;   // 0xAAAAAAAA: untouched
    };
    // The rows also pin the order of the checks: publisher information is refused as unsupported
    // with 4 bytes, but as too small a buffer with 2, so the size is looked at first. The version
    // row offers 8 bytes and still expects needed to be 4, the size of the value and not of the
    // buffer.
    const Case cases[] = {
        {"signature", OEMGI_GETSIGNATURE, 4, true, S_OK, 0, 4, 0x4E4F5849},
        {"version", OEMGI_GETVERSION, 8, true, S_OK, 0, 4, 1},
        {"interface version", OEMGI_GETINTERFACEVERSION, 4, true, E_FAIL, ERROR_INVALID_PARAMETER, 77, 0xAAAAAAAA},
        {"unknown mode", 9, 4, true, E_FAIL, ERROR_INVALID_PARAMETER, 77, 0xAAAAAAAA},
        {"no needed", OEMGI_GETSIGNATURE, 4, false, E_FAIL, ERROR_INVALID_PARAMETER, 77, 0xAAAAAAAA},
        {"3 bytes", OEMGI_GETSIGNATURE, 3, true, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 77, 0xAAAAAAAA},
        {"no buffer", OEMGI_GETVERSION, 0, true, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 77, 0xAAAAAAAA},
        {"publisher", OEMGI_GETPUBLISHERINFO, 4, true, E_FAIL, ERROR_NOT_SUPPORTED, 0, 0xAAAAAAAA},
        {"publisher, small", OEMGI_GETPUBLISHERINFO, 2, true, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 77, 0xAAAAAAAA},
    };
    INoxPS plugin;
    for (const Case& c : cases) {
        // Two words, because the version row passes a size of 8.
        DWORD buffer[2] = {0xAAAAAAAA, 0xAAAAAAAA};
        DWORD needed = 77;
        // Cleared in each round, so that an error left by the row before cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(plugin.GetInfo(c.mode, c.size ? buffer : nullptr, c.size, c.withNeeded ? &needed : nullptr),
                  c.result)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(needed, c.needed) << c.what;
        EXPECT_EQ(buffer[0], c.value) << c.what;
    }
}

TEST(INoxPS, KeepsTheFirstPublishedInterface) {
    INoxPS plugin;
    FakeCore first;
    FakeCore second;
    EXPECT_EQ(plugin.PublishDriverInterface(&first), S_OK);
    EXPECT_EQ(plugin.PublishDriverInterface(&second), S_OK);
    EXPECT_EQ(plugin.GetCore(), &first);
    // The second core keeps the one reference it started with, as it was never queried.
    EXPECT_EQ(second.m_refs, 1u);
    EXPECT_EQ(plugin.DisableDriver(), S_OK);
    EXPECT_EQ(plugin.GetCore(), nullptr);
    // Back to the starting count: DisableDriver released the reference that publishing had taken.
    EXPECT_EQ(first.m_refs, 1u);
}

TEST(INoxPS, EnableDriverHandsOverTheHookTable) {
    INoxPS plugin;
    DRVENABLEDATA data{};
    ASSERT_EQ(plugin.EnableDriver(PRINTER_OEMINTF_VERSION, sizeof data, &data), S_OK);
    EXPECT_EQ(data.iDriverVersion, 0x10000u);
    ASSERT_EQ(data.c, 27u);
    // The DDI index numbers written out, so that a reordered or replaced row in the table or a
    // changed constant shows up. Example: row 16 is 35, DrvStartDoc, which the job name test below
    // fetches by that row.
    const ULONG order[] = {18, 12, 19, 20, 69, 70, 74, 71, 68, 23, 14, 15, 16, 33,
                           32, 24, 35, 34, 26, 27, 28, 53, 47, 37, 64, 65, 76};
    for (ULONG row = 0; row < data.c; ++row) {
        EXPECT_EQ(data.pdrvfn[row].iFunc, order[row]) << row;
        EXPECT_TRUE(data.pdrvfn[row].pfn) << row;
    }
}

// Leaves out the printer name, then the core's table, and then passes all of them. No interface is
// published, so the record is made with a null core.
TEST(INoxPS, EnablePDEVNeedsDevicePrinterAndTable) {
    INoxPS plugin;
    Device device;
    DEVINFO info{};
    // Non-null at first, to show that the failing call overwrites it.
    PDEVOEM made = reinterpret_cast<PDEVOEM>(1);
    WCHAR name[] = u"P";
    EXPECT_EQ(plugin.EnablePDEV(&device.devobj, nullptr, 0, nullptr, 0, nullptr, sizeof info, &info,
                                const_cast<DRVENABLEDATA*>(CoreTable()), &made),
              E_FAIL);
    EXPECT_EQ(made, nullptr);
    // The capability flag is expected although the call failed.
    EXPECT_EQ(info.flGraphicsCaps, GCAPS_DONTJOURNAL);
    EXPECT_EQ(plugin.EnablePDEV(&device.devobj, name, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, &made), E_FAIL);
    ASSERT_EQ(plugin.EnablePDEV(&device.devobj, name, 0, nullptr, 0, nullptr, 0, nullptr,
                                const_cast<DRVENABLEDATA*>(CoreTable()), &made),
              S_OK);
    ASSERT_TRUE(made);
    // The driver core's part, done by hand: OemPDev::Of reads the record from here.
    device.devobj.pdevOEM = made;
    // Without published services the device has no settings, and injects nothing.
    DWORD result = 0;
    EXPECT_EQ(plugin.Command(&device.devobj, PSINJECT_BEGINSTREAM, nullptr, 0, &result), E_FAIL);
    EXPECT_EQ(result, DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(plugin.DisablePDEV(&device.devobj), S_OK);
    EXPECT_EQ(device.devobj.pdevOEM, nullptr);
    // The same answer as above by another way: now there is no record at all, where before there
    // was one without a state.
    EXPECT_EQ(plugin.Command(&device.devobj, PSINJECT_BEGINSTREAM, nullptr, 0, &result), E_FAIL);
    EXPECT_EQ(result, DWORD(ERROR_NOT_SUPPORTED));
}

// A job file path asked for by private escape, as the user-interface plug-in asks.
std::string JobFileOf(Device& device) {
    PrivateEscapeRecord in{};
    in.code = ESCAPE_GET_OUTPUT_FILE;
    in.size = kEscapeTextSize;
    in.magic = ESCAPE_MAGIC;
    PrivateEscapeRecord out{};
    // Any answer but 1 gives a visible marker instead of an empty text. Two unanswered devices
    // would then return equal paths and fail the comparison in the test below.
    if (OEMEscape(&device.surface, in.code, sizeof in, &in, sizeof out, &out) != 1)
        return "(not answered)";
    return out.payload.text;
}

// Two devices get different names at first; after a reset from a to b, the second must answer with
// the first one's path, document name, page count and orientation.
TEST(OemPDev, JobNamesAreFreshAndSurviveAReset) {
    Device a;
    Device b;
    OemPDev* first = MakePdev(a, nullptr, nullptr);
    OemPDev* second = MakePdev(b, nullptr, nullptr);
    const std::string path = JobFileOf(a);
    EXPECT_NE(path.find(".qmx"), std::string::npos) << path;
    EXPECT_NE(path, JobFileOf(b));
    // rfind with position 0 matches at the very start only, so 0 means the text begins with the
    // prefix.
    EXPECT_EQ(first->Job().statusBuffer.rfind("Global\\", 0), 0u);
    EXPECT_EQ(first->Job().fileReadyEvent.rfind("Global\\", 0), 0u);
    EXPECT_NE(first->Job().statusBuffer, first->Job().fileReadyEvent);

    // The name of the document is kept from its start; a start without one keeps it.
    const auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(OemHookTable()[16].pfn);
    WCHAR name[] = u"Report";
    EXPECT_TRUE(startDoc(&a.surface, name, 7));
    EXPECT_TRUE(startDoc(&a.surface, nullptr, 7));
    EXPECT_EQ(first->GetDocumentName(), u"Report");
    // Page count 1 and orientation 3 differ from a new record's 0 and -1, so the checks after the
    // reset cannot pass by default values.
    first->NextPage();
    first->SetLastOrientation(3);

    INoxPS plugin;
    EXPECT_EQ(plugin.ResetPDEV(&a.devobj, &b.devobj), S_OK);
    EXPECT_EQ(JobFileOf(b), path);
    EXPECT_EQ(second->GetDocumentName(), u"Report");
    EXPECT_EQ(second->GetPageCount(), 1u);
    EXPECT_EQ(second->GetLastOrientation(), 3);
    // Without an old device the reset still succeeds and leaves the new record as it was.
    EXPECT_EQ(plugin.ResetPDEV(nullptr, &b.devobj), S_OK);
    EXPECT_EQ(JobFileOf(b), path);
    Drop(a);
    Drop(b);
}

TEST(OemPDev, CopyCountComesFromThePublicDevmode) {
    Device device;
    // Must be set before MakePdev, because the record reads the count once, in its constructor.
    device.devmode.dmCopies = 3;
    MakePdev(device, nullptr, nullptr);
    EXPECT_EQ(device.Pdev()->GetCopyCount(), 3u);
    Drop(device);
}

}  // namespace
