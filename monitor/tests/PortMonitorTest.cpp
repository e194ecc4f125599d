// The monitor module as the spooler loads it: its table, its port list kept under the registry key
// the spooler hands it, and the configuration commands.
#include "PortMonitor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The spooler's registry functions, over the machine registry.
LONG WINAPI FakeCreateKey(HANDLE key, LPCWSTR subKey, DWORD options, REGSAM access, PSECURITY_ATTRIBUTES, PHANDLE result,
                          PDWORD disposition, HANDLE) {
    // The registry call fills an HKEY while the spooler's signature wants a HANDLE, so a local
    // stands between them. It starts null, and is handed on whatever the status.
    HKEY out = nullptr;
    const LONG status = RegCreateKeyExW(static_cast<HKEY>(key), subKey, 0, nullptr, options, access, nullptr, &out,
                                        disposition);
    *result = out;
    return status;
}
LONG WINAPI FakeOpenKey(HANDLE key, LPCWSTR subKey, REGSAM access, PHANDLE result, HANDLE) {
    HKEY out = nullptr;
    const LONG status = RegOpenKeyExW(static_cast<HKEY>(key), subKey, 0, access, &out);
    *result = out;
    return status;
}
LONG WINAPI FakeCloseKey(HANDLE key, HANDLE) { return RegCloseKey(static_cast<HKEY>(key)); }
LONG WINAPI FakeDeleteKey(HANDLE key, LPCWSTR subKey, HANDLE) { return RegDeleteKeyW(static_cast<HKEY>(key), subKey); }
// What the registry's enumeration throws, for the tests of the entries' guard.
enum class EnumFault { kNone, kNoMemory, kBroken };
// A global, because the monitor gets FakeEnumKey as a plain function pointer that cannot see the
// fixture. A test that sets it must set it back, or later tests in the process would meet the
// fault too.
EnumFault g_enumFault = EnumFault::kNone;

LONG WINAPI FakeEnumKey(HANDLE key, DWORD index, LPWSTR name, PDWORD chars, PFILETIME, HANDLE) {
    if (g_enumFault == EnumFault::kNoMemory) throw std::bad_alloc();
    if (g_enumFault == EnumFault::kBroken) throw std::runtime_error("registry broken");
    const LONG status = RegEnumKeyW(static_cast<HKEY>(key), index, name, *chars);
    // On entry chars is the room in name, on success the length without the terminator: for the
    // key "A:" it comes back as 2. On failure it is left alone.
    if (status == ERROR_SUCCESS) *chars = static_cast<DWORD>(lstrlenW(name));
    return status;
}

// One loaded monitor: its registry key, the structures handed to the entry, and the handle and
// function table that come back. init points at reg, so both are kept together here.
struct Monitor {
    HKEY root = nullptr;
    MONITORREG reg{};
    MONITORINIT init{};
    HANDLE handle = nullptr;
    LPMONITOR2 table = nullptr;
};

// Fixture that starts the monitor over a fresh registry key and reaches it only through the
// returned function table, as a spooler would. Stop followed by Start reloads it on the same key,
// which is how the tests tell stored ports from those held in memory. Handles opened by Xcv are
// collected in xcvs and must be closed before Stop.
class PortMonitorTest : public ::testing::Test {
protected:
    // Each test has a monitor key of its own.
    static std::u16string NewRoot() {
        // Counts over the tests of the process, so that ports stored by one test are not found by
        // the next.
        static int count = 0;
        const std::string number = std::to_string(++count);
        return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\CorvaniMobileMon" +
               std::u16string(number.begin(), number.end());
    }

    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, NewRoot().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m.root, nullptr),
                  ERROR_SUCCESS);
        m.reg.cbSize = sizeof m.reg;
        m.reg.fpCreateKey = FakeCreateKey;
        m.reg.fpOpenKey = FakeOpenKey;
        m.reg.fpCloseKey = FakeCloseKey;
        m.reg.fpDeleteKey = FakeDeleteKey;
        m.reg.fpEnumKey = FakeEnumKey;
        m.init.cbSize = sizeof m.init;
        m.init.hckRegistryRoot = m.root;
        m.init.pMonitorReg = &m.reg;
        m.init.bLocal = TRUE;
        Start();
    }
    void TearDown() override {
        // The configuration handles go first, then the monitor, and the registry key it was
        // started on last.
        for (HANDLE xcv : xcvs) {
            if (m.table) m.table->pfnXcvClosePort(xcv);
        }
        Stop();
        if (m.root) RegCloseKey(m.root);
    }

    // The entry is a parameter so that the same start can run the linked-in function or the one
    // taken from the loaded module.
    void Start(PFN_InitializePrintMonitor2 entry = InitializePrintMonitor2) {
        m.table = entry(&m.init, &m.handle);
        ASSERT_NE(m.table, nullptr);
        // 160 bytes are a size field padded to 8 and nineteen 8-byte pointers, so this expects a
        // 64-bit build.
        ASSERT_EQ(m.table->cbSize, 160u);
    }
    // Clearing the handle makes a second call do nothing, so a test may stop the monitor itself
    // and TearDown can still call this.
    void Stop() {
        if (m.table && m.handle) m.table->pfnShutdown(m.handle);
        m.handle = nullptr;
    }

    // Opens a configuration handle with the given access; that access later decides which commands
    // are allowed. TearDown closes the handle unless the test has closed it and emptied xcvs.
    HANDLE Xcv(ACCESS_MASK access) {
        HANDLE xcv = nullptr;
        EXPECT_TRUE(m.table->pfnXcvOpenPort(m.handle, u",XcvMonitor CorvaniMobileMon", access, &xcv));
        xcvs.push_back(xcv);
        return xcv;
    }
    DWORD Command(HANDLE xcv, const WCHAR* command, const std::u16string& input) {
        DWORD needed = 0;
        // The size is in bytes and counts the terminator: "A:" is sent as (2 + 1) * 2 = 6 bytes.
        return m.table->pfnXcvDataPort(xcv, command, reinterpret_cast<PBYTE>(const_cast<WCHAR*>(input.c_str())),
                                       static_cast<DWORD>((input.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed);
    }
    bool RegistryHas(const std::u16string& name) {
        HKEY key = nullptr;
        const std::u16string path = u"Ports\\" + name;
        if (RegOpenKeyExW(m.root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // The ports at level 1, in registry order.
    std::vector<std::u16string> Ports() {
        DWORD needed = 0, returned = 0;
        // Only the size is wanted here. The result is not checked, since it is a failure with
        // ports present and a success with none.
        m.table->pfnEnumPorts(m.handle, nullptr, 1, nullptr, 0, &needed, &returned);
        // The 8 spare bytes keep data() from being null when there are no ports and needed is 0.
        // The call is still told the exact size.
        std::vector<BYTE> buffer(needed + 8);
        EXPECT_TRUE(m.table->pfnEnumPorts(m.handle, nullptr, 1, buffer.data(), needed, &needed, &returned));
        std::vector<std::u16string> names;
        // Each name is copied, since pName points at text that goes away with the buffer.
        for (DWORD i = 0; i < returned; ++i) names.emplace_back(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
        return names;
    }

    Monitor m;
    std::vector<HANDLE> xcvs;
};

TEST_F(PortMonitorTest, PortsAddedThroughCommandsSurviveARestart) {
    const HANDLE admin = Xcv(SERVER_ACCESS_ADMINISTER);
    EXPECT_EQ(Command(admin, u"AddPort", u"CorvaniMobile:"), 0u);
    // An empty name is accepted and adds the port NOXPortMon:, which is why adding that name next
    // reports a duplicate.
    EXPECT_EQ(Command(admin, u"AddPort", u""), 0u);
    EXPECT_EQ(Command(admin, u"AddPort", u"NOXPortMon:"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    for (HANDLE xcv : xcvs) m.table->pfnXcvClosePort(xcv);
    // Emptied, so that TearDown does not close the same handles a second time.
    xcvs.clear();
    Stop();
    Start();
    auto ports = Ports();
    // Sorted, because the order of the list after a restart is not part of what is tested.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::u16string>{u"CorvaniMobile:", u"NOXPortMon:"}));
}

TEST_F(PortMonitorTest, EnumPortsFillsBothLevelsIntoExactBuffers) {
    const HANDLE admin = Xcv(SERVER_ACCESS_ADMINISTER);
    ASSERT_EQ(Command(admin, u"AddPort", u"A:"), 0u);
    ASSERT_EQ(Command(admin, u"AddPort", u"B:"), 0u);

    // Starts at 7 so that the zero expected below must have been written by the call.
    DWORD needed = 0, returned = 7;
    EXPECT_FALSE(m.table->pfnEnumPorts(m.handle, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Two ports at 800 bytes each: a 32-byte PORT_INFO_2W and 768 bytes for its three texts, or
    // 128 characters of two bytes per text.
    EXPECT_EQ(needed, 2u * 800u);
    EXPECT_EQ(returned, 0u);

    // Filled with a pattern, so that a field the monitor leaves unwritten does not pass for a
    // zero.
    std::vector<BYTE> buffer(needed, 0xCC);
    ASSERT_TRUE(m.table->pfnEnumPorts(m.handle, nullptr, 2, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 2u);
    for (DWORD i = 0; i < 2; ++i) {
        const PORT_INFO_2W& info = reinterpret_cast<PORT_INFO_2W*>(buffer.data())[i];
        const std::u16string name = info.pPortName;
        EXPECT_TRUE(name == u"A:" || name == u"B:");
        EXPECT_EQ(std::u16string(info.pMonitorName), name);
        EXPECT_EQ(std::u16string(info.pDescription), name);
        EXPECT_EQ(info.fPortType, PORT_TYPE_WRITE);
        for (const WCHAR* text : {info.pPortName, info.pMonitorName, info.pDescription}) {
            // The texts must lie behind both records, from byte 64 on, and inside the 1600 bytes,
            // so that the buffer holds all that its pointers refer to.
            EXPECT_GE(reinterpret_cast<const BYTE*>(text), buffer.data() + 2 * sizeof(PORT_INFO_2W));
            EXPECT_LT(reinterpret_cast<const BYTE*>(text), buffer.data() + buffer.size());
        }
    }

    // One byte short of 528. At level 1 a port takes 264 bytes, an 8-byte record and one text of
    // 256.
    EXPECT_FALSE(m.table->pfnEnumPorts(m.handle, nullptr, 1, buffer.data(), 2 * 264 - 1, &needed, &returned));
    EXPECT_EQ(needed, 2u * 264u);

    struct Refusal {
        HANDLE monitor;
        const WCHAR* server;
        DWORD level;
        DWORD error;
    };
    WCHAR server[] = u"\\\\other";
    // Its address is readable memory but no monitor handle, so the call has to tell the difference
    // by more than a null check.
    DWORD notAMonitor = 0;
    for (const Refusal& r : {Refusal{m.handle, nullptr, 3, ERROR_INVALID_LEVEL},
                             Refusal{m.handle, server, 1, ERROR_INVALID_PARAMETER},
                             Refusal{&notAMonitor, nullptr, 1, ERROR_INVALID_PARAMETER}}) {
        // Cleared each time, so that the error checked below comes from this call and not from the
        // case before.
        SetLastError(0);
        EXPECT_FALSE(m.table->pfnEnumPorts(r.monitor, const_cast<LPWSTR>(r.server), r.level, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), &needed, &returned));
        EXPECT_EQ(GetLastError(), r.error) << "level " << r.level;
    }
}

TEST_F(PortMonitorTest, ConfigurationCommandsAndTheirResults) {
    const HANDLE admin = Xcv(SERVER_ACCESS_ADMINISTER);
    const HANDLE user = Xcv(SERVER_ACCESS_ENUMERATE);
    // 128 characters leave no place for the terminator in a 128-character text, so this is the
    // shortest name that is too long.
    const std::u16string longName(128, u'x');
    struct Case {
        HANDLE xcv;
        const WCHAR* command;
        std::u16string input;
        DWORD result;
    };
    // The cases run in order on one monitor and build on each other: P: is added, refused as a
    // duplicate, kept when the user may not delete it, and deleted as "p:", after which "P:" is
    // gone too. Port names thus match in any case, while the command "addport" does not.
    const Case cases[] = {
        {user, u"GetPortSettings", u"", 0},
        {user, u"PortIsValid", u"anything", 0},
        {user, u"AddPort", u"U:", ERROR_ACCESS_DENIED},
        {admin, u"addport", u"U:", ERROR_INVALID_PARAMETER},
        {admin, u"Unknown", u"", ERROR_INVALID_PARAMETER},
        {admin, u"AddPort", longName, ERROR_INVALID_NAME},
        {admin, u"AddPort", u"P:", 0},
        {admin, u"AddPort", u"P:", ERROR_ALREADY_EXISTS},
        {user, u"DeletePort", u"P:", ERROR_ACCESS_DENIED},
        {admin, u"DeletePort", u"Q:", ERROR_FILE_NOT_FOUND},
        {admin, u"DeletePort", u"p:", 0},
        {admin, u"DeletePort", u"P:", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(c.xcv, c.command, c.input), c.result)
            << std::string(c.command, c.command + lstrlenW(c.command)) << " " << c.input.size();
    }
    // The refused name must not have reached the registry either; an error code alone would not
    // show that.
    EXPECT_FALSE(RegistryHas(longName));
    EXPECT_FALSE(RegistryHas(u"P:"));
    EXPECT_TRUE(Ports().empty());

    // MonitorUI answers the user-interface library's name, and its size whatever the buffer.
    const std::u16string uiName = u"CorvaniMobileMonUI.dll";
    // 22 characters and the terminator at two bytes each, 46 bytes in all.
    const DWORD uiBytes = static_cast<DWORD>((uiName.size() + 1) * sizeof(WCHAR));
    for (DWORD size : {0u, 10u, uiBytes}) {
        // One byte more than the size told to the monitor, so that data() is valid for size 0 as
        // well.
        std::vector<BYTE> output(size + 1, 0);
        DWORD needed = 0;
        const DWORD result =
            m.table->pfnXcvDataPort(user, u"MonitorUI", nullptr, 0, size ? output.data() : nullptr, size, &needed);
        EXPECT_EQ(needed, uiBytes);
        if (size < uiBytes) {
            EXPECT_EQ(result, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(output.data())), uiName);
        }
    }
}

TEST_F(PortMonitorTest, DeletePortChangesListAndRegistryTogether) {
    const HANDLE admin = Xcv(SERVER_ACCESS_ADMINISTER);
    ASSERT_EQ(Command(admin, u"AddPort", u"Gone:"), 0u);
    // The registry loses the port behind the monitor's back: the deletion is refused and the
    // list keeps its entry, so that the port can be deleted once the key is back.
    ASSERT_EQ(RegDeleteKeyW(m.root, u"Ports\\Gone:"), ERROR_SUCCESS);
    EXPECT_EQ(Command(admin, u"DeletePort", u"Gone:"), static_cast<DWORD>(ERROR_NOACCESS));
    HKEY key = nullptr;
    // Only the bare key is put back; the list entry that survived the refusal is enough for the
    // second deletion to succeed.
    ASSERT_EQ(RegCreateKeyExW(m.root, u"Ports\\Gone:", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Command(admin, u"DeletePort", u"Gone:"), 0u);
    EXPECT_FALSE(RegistryHas(u"Gone:"));
}

// Whatever is thrown inside an entry (here by a registry function of the spooler) ends at the
// entry as its failure value and last error; the monitor goes on working afterwards.
TEST_F(PortMonitorTest, ExceptionsStopAtTheEntries) {
    const HANDLE admin = Xcv(SERVER_ACCESS_ADMINISTER);
    ASSERT_EQ(Command(admin, u"AddPort", u"A:"), 0u);
    struct Case {
        EnumFault fault;
        DWORD error;
    };
    // Each fault goes through three entries that reach the enumeration: listing, adding a port and
    // starting a second monitor. Listing and starting report through the last error, while the
    // command returns its error directly.
    for (const Case& c : {Case{EnumFault::kNoMemory, ERROR_NOT_ENOUGH_MEMORY}, Case{EnumFault::kBroken, 1359}}) {
        SCOPED_TRACE(c.error);
        g_enumFault = c.fault;
        DWORD needed = 0, returned = 0;
        SetLastError(0);
        EXPECT_FALSE(m.table->pfnEnumPorts(m.handle, nullptr, 1, nullptr, 0, &needed, &returned));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Command(admin, u"AddPort", u"B:"), c.error);
        HANDLE second = nullptr;
        SetLastError(0);
        EXPECT_EQ(InitializePrintMonitor2(&m.init, &second), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // A failed start must leave the caller's handle null, so that there is nothing to shut
        // down.
        EXPECT_EQ(second, nullptr);
        g_enumFault = EnumFault::kNone;
    }
    // B: was refused under both faults and must not have stayed in the list; with the registry
    // working again it can be added.
    EXPECT_EQ(Ports(), std::vector<std::u16string>{u"A:"});
    EXPECT_EQ(Command(admin, u"AddPort", u"B:"), 0u);
}

// The module that the spooler loads exports the entry unmangled and answers the same port list.
TEST_F(PortMonitorTest, TheModuleExportsItsEntry) {
    const HANDLE admin = Xcv(SERVER_ACCESS_ADMINISTER);
    ASSERT_EQ(Command(admin, u"AddPort", u"CorvaniMobile:"), 0u);
    for (HANDLE xcv : xcvs) m.table->pfnXcvClosePort(xcv);
    xcvs.clear();
    // The linked-in monitor is shut down first, so that the port the module lists can only come
    // from the registry.
    Stop();
    void* module = dlopen(MONITOR_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // Looked up by its plain name, which finds nothing if the module exports a C++ mangled one.
    auto entry = reinterpret_cast<PFN_InitializePrintMonitor2>(dlsym(module, "InitializePrintMonitor2"));
    ASSERT_NE(entry, nullptr);
    Start(entry);
    EXPECT_EQ(Ports(), std::vector<std::u16string>{u"CorvaniMobile:"});
    // Must come before dlclose, since the table's functions live in the module. TearDown then
    // makes no call through the old table, because the handle is null and xcvs is empty.
    Stop();
    dlclose(module);
}

}  // namespace
