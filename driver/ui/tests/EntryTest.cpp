// The plug-in's entry as the driver core loads it: class ids, interfaces, GetInfo, the unload
// answer and the driver events.
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "platform/drvhost/DriverUI.h"
#include "printoem.h"
#include "winddiui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using uitest::PluginPath;

// Loads the plug-in module as a COM host would and checks what it exports, how its objects count
// references and when it agrees to be unloaded. Module holds the library and its two entry points;
// the first test goes from class object to factory to plug-in object and asks for the unload
// answer at each stage. Interface pointers must be released before Module is destroyed, because
// their code lies in the library it frees. The later tests reach the same plug-in through
// DrvHost::DriverUI, for module lifetime and for driver events.
struct Module {
    Module() {
        handle = LoadLibraryW(PluginPath().c_str());
        if (handle) {
            getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(handle, "DllGetClassObject"));
            canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(handle, "DllCanUnloadNow"));
        }
    }
    ~Module() {
        if (handle)
            FreeLibrary(handle);
    }
    HMODULE handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

TEST(Entry, ClassIdsInterfacesAndUnloadAnswer) {
    Module module;
    ASSERT_NE(module.handle, nullptr);
    ASSERT_NE(module.getClassObject, nullptr);
    ASSERT_NE(module.canUnloadNow, nullptr);
    // Nothing else is exported.
    EXPECT_EQ(GetProcAddress(module.handle, "OemCanUnloadNow"), nullptr);
    EXPECT_EQ(GetProcAddress(module.handle, "GetCfgSettings"), nullptr);

    // A non-null start value, so that the null check below proves that a failed call clears the
    // output pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.getClassObject(CLSID_OEMRENDER, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module.getClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    // The class object is the factory, so it is asked for factory interfaces; the plug-in's own
    // interfaces come from CreateInstance.
    EXPECT_EQ(module.getClassObject(CLSID_OEMUI, IID_IPrintOemUI, &object), E_NOINTERFACE);
    // The failed requests above must leave no count behind, or the module could never be unloaded.
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.getClassObject(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a live factory keeps the module
    IUnknown* unknown = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // QueryInterface added one reference to the factory, and releasing it leaves the one that
    // "factory" holds.
    EXPECT_EQ(unknown->Release(), 1u);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IPrintOemUI2, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The pointer's own reference is gone, but it still points at the factory kept alive by
    // "factory". Any non-null outer object is enough to have aggregation refused.
    EXPECT_EQ(factory->CreateInstance(unknown, IID_IPrintOemUI2, &none), CLASS_E_NOAGGREGATION);

    IPrintOemUI2* ui = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUI2, reinterpret_cast<void**>(&ui)), S_OK);
    // The factory goes completely although an object it created lives on, so the next unload
    // answer depends on that object alone.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the plug-in object lives

    const IID* served[] = {&IID_IUnknown, &IID_IPrintOemUI, &IID_IPrintOemUI2};
    for (const IID* iid : served) {
        void* same = nullptr;
        ASSERT_EQ(ui->QueryInterface(*iid, &same), S_OK);
        // A result of 1 shows two things: the query added exactly one reference, and creation left
        // the object with exactly one.
        EXPECT_EQ(static_cast<IUnknown*>(same)->Release(), 1u);
    }
    EXPECT_EQ(ui->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(ui->QueryInterface(IID_IPrintCoreUI2, &none), E_NOINTERFACE);

    // GetInfo.
    struct InfoCase {
        DWORD mode;
        DWORD size;
        bool withNeeded;
        HRESULT result;
        DWORD error;
        DWORD value;
        DWORD needed;
    };
    // The failures differ in what they do to "needed": the publisher query sets it to 0, while a
    // short buffer or an unknown mode leaves 77. With an 8-byte buffer the version still reports
    // the 4 bytes it uses.
    const InfoCase infos[] = {
        {OEMGI_GETSIGNATURE, 4, true, S_OK, 0, 0x4E4F5849, 4},
        {OEMGI_GETVERSION, 8, true, S_OK, 0, 1, 4},
        {OEMGI_GETINTERFACEVERSION, 4, true, E_FAIL, ERROR_INVALID_PARAMETER, 0, 77},
        {OEMGI_GETPUBLISHERINFO, 4, true, E_FAIL, ERROR_NOT_SUPPORTED, 0, 0},
        {OEMGI_GETSIGNATURE, 3, true, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 0, 77},
        {OEMGI_GETSIGNATURE, 4, false, E_FAIL, ERROR_INVALID_PARAMETER, 0, 77},
        {9, 4, true, E_FAIL, ERROR_INVALID_PARAMETER, 0, 77},
    };
    for (const InfoCase& c : infos) {
        DWORD buffer[2] = {0, 0};
        DWORD needed = 77;
        // Reset for each row, so that an error code from the row before cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(ui->GetInfo(c.mode, buffer, c.size, c.withNeeded ? &needed : nullptr), c.result) << c.mode;
        if (c.result != S_OK) {
            EXPECT_EQ(GetLastError(), c.error) << c.mode;
        } else {
            EXPECT_EQ(buffer[0], c.value);
        }
        if (c.withNeeded) {
            EXPECT_EQ(needed, c.needed) << c.mode;
        }
    }
    DWORD needed = 0;
    // Size and "needed" are valid here, which leaves the null buffer as the cause of the failure.
    EXPECT_EQ(ui->GetInfo(OEMGI_GETSIGNATURE, nullptr, 4, &needed), E_FAIL);

    // S_OK has the core leave out its standard document sheets; E_NOTIMPL for the printer sheets
    // keeps the standard ones.
    EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), S_OK);
    EXPECT_EQ(ui->HideStandardUI(OEMCUIP_PRNPROP), E_NOTIMPL);
    EXPECT_EQ(ui->HideStandardUI(0), E_NOTIMPL);
    EXPECT_EQ(ui->CommonUIProp(OEMCUIP_DOCPROP, nullptr), E_NOTIMPL);
    // The sheet handlers refuse a request without its record.
    EXPECT_EQ(ui->DocumentPropertySheets(nullptr, 0), E_FAIL);
    EXPECT_EQ(ui->DevicePropertySheets(nullptr, 0), E_FAIL);
    // Only the start of a document acts; every other event is answered with success.
    for (INT event : {0, DOCUMENTEVENT_STARTDOC, DOCUMENTEVENT_ENDDOC, 99}) {
        // A start value other than the success code, so the check shows that the handler wrote the
        // word.
        INT word = 7;
        EXPECT_EQ(ui->DocumentEvent(nullptr, nullptr, event, 0, nullptr, 0, nullptr, &word), S_OK) << event;
        EXPECT_EQ(word, DOCUMENTEVENT_SUCCESS) << event;
    }
    // The result pointer may be null, and the event still succeeds.
    EXPECT_EQ(ui->DocumentEvent(nullptr, nullptr, DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(ui->UpgradePrinter(1, nullptr), E_NOTIMPL);
    EXPECT_EQ(ui->PublishDriverInterface(nullptr), E_FAIL);
    EXPECT_EQ(ui->DevMode(OEMDM_SIZE, nullptr), E_FAIL);

    EXPECT_EQ(ui->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    // A server lock keeps the module too.
    ASSERT_EQ(module.getClassObject(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The lock is counted for the module and not for this factory, so it outlasts the release in
    // the next line.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // Any factory can undo the lock, so a new one is fetched for it; without this step the module
    // would stay loaded.
    ASSERT_EQ(module.getClassObject(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

TEST(Entry, HostLoadsThePluginAndKeepsItWhileObjectsLive) {
    uitest::TestPrinter printer("entry");
    ASSERT_TRUE(printer.Ok());
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    ASSERT_TRUE(driver) << error;
    ASSERT_NE(driver->Plugin2(), nullptr);
    EXPECT_TRUE(DrvHost::IsModuleLoaded(PluginPath()));
    // The devmode section of the model: the header and the template.
    EXPECT_GT(driver->PluginSectionSize(), 16u);
    // An extra reference held by the test alone, which outlives the driver object that loaded the
    // plug-in.
    IPrintOemUI2* extra = driver->Plugin2();
    extra->AddRef();
    driver.reset();
    DrvHost::ReleaseUnusedModules();
    EXPECT_TRUE(DrvHost::IsModuleLoaded(PluginPath()));  // DllCanUnloadNow answers S_FALSE
    // The last reference: "extra" must not be used from here on, because the next call may unload
    // the code behind it.
    extra->Release();
    DrvHost::ReleaseUnusedModules();
    EXPECT_FALSE(DrvHost::IsModuleLoaded(PluginPath()));
}

TEST(Entry, DriverEventsByLevel) {
    const uitest::PpdFolder folder;
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::Open(folder.Ppd(), PluginPath(), nullptr, &error);
    ASSERT_TRUE(driver) << error;
    const std::string cache = folder.CachePath();
    // Puts a recognizable file in the cache's place. The events are then judged by whether a file
    // exists there, not by what it contains.
    auto writeStale = [&] { std::ofstream(cache) << "stale"; };

    DRIVER_INFO_2W info{};
    info.cVersion = 3;
    info.pDataFile = const_cast<LPWSTR>(folder.Ppd().c_str());
    writeStale();
    // Level 1 carries no data file: nothing is done.
    EXPECT_EQ(driver->DriverEvent(DRIVER_EVENT_INITIALIZE, 1, reinterpret_cast<LPBYTE>(&info), 0), S_FALSE);
    EXPECT_TRUE(std::filesystem::exists(cache));
    // Level 2: the cache file goes; INITIALIZE has the model built again, which writes it anew.
    EXPECT_EQ(driver->DriverEvent(DRIVER_EVENT_DELETE, 2, reinterpret_cast<LPBYTE>(&info), 0), S_OK);
    EXPECT_FALSE(std::filesystem::exists(cache));
    // The delete event above removed the file, so its presence after this call means that it was
    // written again.
    EXPECT_EQ(driver->DriverEvent(DRIVER_EVENT_INITIALIZE, 2, reinterpret_cast<LPBYTE>(&info), 0), S_OK);
    EXPECT_TRUE(std::filesystem::exists(cache));
    // Without a data file: S_FALSE; level 3 carries one too.
    info.pDataFile = nullptr;
    // Level 2 is valid, so the missing data file alone leads to S_FALSE.
    EXPECT_EQ(driver->DriverEvent(DRIVER_EVENT_INITIALIZE, 2, reinterpret_cast<LPBYTE>(&info), 0), S_FALSE);
    DRIVER_INFO_3W info3{};
    info3.pDataFile = const_cast<LPWSTR>(folder.Ppd().c_str());
    // The initialize event left a real cache file; this overwrites it, so the level 3 delete has a
    // file to remove in any case.
    writeStale();
    EXPECT_EQ(driver->DriverEvent(DRIVER_EVENT_DELETE, 3, reinterpret_cast<LPBYTE>(&info3), 0), S_OK);
    EXPECT_FALSE(std::filesystem::exists(cache));
}

}  // namespace
