// Each printer's identity and storage key, made at the printer's creation, read by other
// processes, and deleted only when it is the printer's own.
#include "PrinterStorage.h"
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "platform/drvhost/DriverUI.h"
#include "tests/support/Child.h"
#include "winddiui.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

using TestSupport::Wide;

// GetSettingsLocation hands over an array that the caller has to free, which the unique_ptr does.
// A null result becomes "-", which cannot be mistaken for a registry path in a comparison.
std::u16string Location(HANDLE printer) {
    std::unique_ptr<WCHAR[]> location(GetSettingsLocation(printer));
    return location ? std::u16string(location.get()) : u"-";
}

// Opens the printer by name in a process of its own and compares its settings location.
TEST_CHILD(settings_location) {
    // The exit code tells the parent how far the child got: 2 for wrong arguments, 3 when the
    // printer could not be opened, 1 for another location than expected and 0 for a match.
    if (args.size() != 2)
        return 2;
    const std::u16string name = Wide(args[0]);
    HANDLE printer = nullptr;
    // The printer is opened with the right to use it and no more, so an ordinary user's process
    // must be able to find the location too.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, &defaults))
        return 3;
    const std::u16string location = Location(printer);
    ClosePrinter(printer);
    if (location != Wide(args[1])) {
        fprintf(stderr, "location %s, expected %s\n", uitest::Narrow(location).c_str(), args[1].c_str());
        return 1;
    }
    return 0;
}

// The size is in bytes and includes the terminator: "Precious" has 8 characters and is stored as
// (8 + 1) * 2 = 18 bytes.
void SetPrinterText(HANDLE printer, const char16_t* name, const std::u16string& text) {
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(name), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(text.c_str())),
                              DWORD((text.size() + 1) * 2)),
              DWORD(ERROR_SUCCESS));
}

TEST(Storage, MadeOnceAtInitialisationAndReadByAnotherProcess) {
    uitest::TestPrinter printer("storage");
    ASSERT_TRUE(printer.Ok());
    const std::u16string id = printer.Data(u"PrinterID");
    const std::u16string storage = printer.Data(u"PrinterStorage");
    ASSERT_TRUE(IsBracedGuid(id)) << uitest::Narrow(id);
    // The id is compared with a copy of itself in which A to F are lowered, so it passes only if
    // its hexadecimal digits were made in lower case. Deletion compares the storage path with its
    // case, so the spelling matters.
    EXPECT_EQ(id, [&] {
        std::u16string lower = id;
        for (char16_t& c : lower)
            if (c >= u'A' && c <= u'F')
                c = char16_t(c - u'A' + u'a');
        return lower;
    }());
    EXPECT_EQ(storage, u"Software\\NOX\\PrinterProps\\" + printer.Driver() + u"\\" + id);
    EXPECT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, storage));

    // Another initialisation or a cache refresh changes nothing; other events do nothing.
    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    ASSERT_TRUE(driver) << error;
    LPWSTR name = const_cast<LPWSTR>(printer.Name().c_str());
    // Creating the printer has already made both values, so INITIALIZE runs on a printer that has
    // its identity. A new id at this point would cut the printer off from its stored settings.
    for (const int event : {PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_CACHE_REFRESH, PRINTER_EVENT_ADD_CONNECTION,
                            PRINTER_EVENT_ATTRIBUTES_CHANGED, 99}) {
        EXPECT_EQ(driver->PrinterEvent(name, event, 0, 0), S_OK) << event;
        EXPECT_EQ(printer.Data(u"PrinterID"), id) << event;
        EXPECT_EQ(printer.Data(u"PrinterStorage"), storage) << event;
    }
    std::u16string unknown = u"NoSuchPrinter-storage";
    // An unknown printer gives S_FALSE, which still counts as success for the SUCCEEDED macro, so
    // the exact code is compared.
    EXPECT_EQ(driver->PrinterEvent(unknown.data(), PRINTER_EVENT_INITIALIZE, 0, 0), S_FALSE);

    // The location in another process: "DPSettings" of any case when it is a path under
    // "Software\NOX\" without empty elements, else the id's key.
    const std::string fallback = uitest::Narrow(u"Software\\NOX\\DAK\\" + id + u"\\PtrSettings");
    struct Case {
        const char16_t* valueName;
        const char16_t* value;
        std::string expected;
    };
    // The first case has no value at all. An accepted path comes back just as it was written:
    // "software\nox\Lower" passes the prefix check regardless of case and keeps its small letters.
    const Case cases[] = {
        {nullptr, nullptr, fallback},
        {u"DPSettings", u"Software\\NOX\\Custom\\Settings", "Software\\NOX\\Custom\\Settings"},
        {u"dpSETTINGS", u"software\\nox\\Lower", "software\\nox\\Lower"},
        {u"DPSettings", u"", fallback},
        {u"DPSettings", u"Software\\Microsoft\\Windows", fallback},
        {u"DPSettings", u"Software\\NOX\\", fallback},
        {u"DPSettings", u"Software\\NOX\\\\Gap", fallback},
        {u"DPSettings", u"Software\\NOX\\Trail\\", fallback},
        {u"DPSettings", u"..\\..\\Software\\NOX\\x", fallback},
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, storage.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        // Removes what the case before left behind. Registry value names ignore case, so this also
        // catches "dpSETTINGS"; the result is not checked because the value may not exist.
        RegDeleteValueW(key, u"DPSettings");
        if (c.valueName) {
            const std::u16string value(c.value);
            ASSERT_EQ(RegSetValueExW(key, c.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     DWORD((value.size() + 1) * 2)),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
        // Each case gets a new process, so the location is worked out afresh from the registry and
        // nothing remembered in this process can affect it.
        TestSupport::Child child("settings_location", {uitest::Narrow(printer.Name()), c.expected});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.End(), 0u) << c.expected;
    }
}

TEST(Storage, AnotherUserReadsButCannotWriteTheKey) {
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and an account named nobody";
    uitest::TestPrinter printer("storage-acl");
    ASSERT_TRUE(printer.Ok());
    const std::u16string storage = printer.Data(u"PrinterStorage");
    ASSERT_FALSE(storage.empty());
    // Written before the change of user, as the value that has to survive the attempt below.
    uitest::SetRegString(HKEY_LOCAL_MACHINE, storage, u"DPSettings", u"Software\\NOX\\Mine");

    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(u"nobody", TOKEN_ALL_ACCESS, &token));
    // From here to RevertToSelf the results are only stored. A failed ASSERT would return from the
    // test at once and leave the thread running as the other user.
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    HKEY key = nullptr;
    const LONG read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, storage.c_str(), 0, KEY_READ, &key);
    if (read == ERROR_SUCCESS)
        RegCloseKey(key);
    key = nullptr;
    LONG written = RegOpenKeyExW(HKEY_LOCAL_MACHINE, storage.c_str(), 0, KEY_SET_VALUE, &key);
    // The refusal may come when the key is opened or when the value is set. If the open succeeds,
    // the result of the write replaces it, so one variable covers both steps.
    if (written == ERROR_SUCCESS) {
        const std::u16string value = u"Software\\NOX\\Theirs";
        written = RegSetValueExW(key, u"DPSettings", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * 2));
        RegCloseKey(key);
    }
    HKEY sub = nullptr;
    const LONG created = RegCreateKeyW(HKEY_LOCAL_MACHINE, (storage + u"\\Sub").c_str(), &sub);
    if (created == ERROR_SUCCESS)
        RegCloseKey(sub);
    RevertToSelf();
    CloseHandle(token);
    EXPECT_EQ(read, ERROR_SUCCESS);
    EXPECT_NE(written, ERROR_SUCCESS);
    EXPECT_NE(created, ERROR_SUCCESS);
    // The value is read back under the first account, which shows that nothing was changed
    // whatever the calls reported.
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(uitest::ReadValue(HKEY_LOCAL_MACHINE, storage, u"DPSettings", &type, &data));
    EXPECT_EQ(uitest::TextOf(data), u"Software\\NOX\\Mine");
}

TEST(Storage, DeleteOnlyThePrintersOwnKey) {
    uitest::TestPrinter printer("storage-delete");
    ASSERT_TRUE(printer.Ok());
    const std::u16string id = printer.Data(u"PrinterID");
    const std::u16string storage = printer.Data(u"PrinterStorage");
    ASSERT_FALSE(storage.empty());
    // The subkey has two uses: it is one of the altered paths, and it shows later that deletion
    // takes the whole tree.
    uitest::SetRegString(HKEY_LOCAL_MACHINE, storage + u"\\Below", u"x", u"y");
    const std::u16string driverKey = u"Software\\NOX\\PrinterProps\\" + printer.Driver();
    uitest::SetRegString(HKEY_LOCAL_MACHINE, driverKey + u"\\{00000000-0000-0000-0000-000000000000}", u"x", u"y");
    uitest::SetRegString(HKEY_LOCAL_MACHINE, u"Software\\NOX\\Precious", u"x", u"y");

    DWORD error = 0;
    auto driver = DrvHost::DriverUI::ForPrinter(printer.Handle(), &error);
    ASSERT_TRUE(driver) << error;
    LPWSTR name = const_cast<LPWSTR>(printer.Name().c_str());
    // Altered values name some other key: nothing is deleted.
    const std::u16string altered[] = {
        driverKey,
        u"Software\\NOX\\Precious",
        driverKey + u"\\{00000000-0000-0000-0000-000000000000}",
        storage + u"\\Below",
        storage + u"\\",
        u"software\\nox\\printerprops\\" + printer.Driver() + u"\\" + id,
    };
    // PrinterID stays correct in this loop and only PrinterStorage is wrong. The path has to match
    // exactly: a trailing backslash or the same path in small letters is enough to keep the key
    // from being deleted.
    for (const std::u16string& value : altered) {
        SetPrinterText(printer.Handle(), u"PrinterStorage", value);
        EXPECT_EQ(driver->PrinterEvent(name, PRINTER_EVENT_DELETE, 0, 0), S_OK);
        // A key below the printer's own is checked, so a deletion of the storage key or of any key
        // above it would be noticed.
        EXPECT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, storage + u"\\Below")) << uitest::Narrow(value);
        EXPECT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\NOX\\Precious"));
        EXPECT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, driverKey + u"\\{00000000-0000-0000-0000-000000000000}"));
    }
    // An id that is no braced GUID: nothing either.
    SetPrinterText(printer.Handle(), u"PrinterStorage", driverKey + u"\\Precious");
    // Storage and id now agree with each other, so comparing the two would let the deletion
    // through. Only the demand that the id is a braced GUID protects the key.
    SetPrinterText(printer.Handle(), u"PrinterID", u"Precious");
    uitest::SetRegString(HKEY_LOCAL_MACHINE, driverKey + u"\\Precious", u"x", u"y");
    EXPECT_EQ(driver->PrinterEvent(name, PRINTER_EVENT_DELETE, 0, 0), S_OK);
    EXPECT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, driverKey + u"\\Precious"));

    // The printer's own key goes with everything below it; the driver key stays.
    SetPrinterText(printer.Handle(), u"PrinterID", id);
    SetPrinterText(printer.Handle(), u"PrinterStorage", storage);
    // Deleting a connection removes the key as well. Both values had to be put back first, because
    // the loop and the step after it had altered them.
    EXPECT_EQ(driver->PrinterEvent(name, PRINTER_EVENT_DELETE_CONNECTION, 0, 0), S_OK);
    EXPECT_FALSE(uitest::KeyExists(HKEY_LOCAL_MACHINE, storage));
    // The driver key is shared by all printers of the driver, so it has to outlive each of them.
    EXPECT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, driverKey));
    EXPECT_EQ(printer.Data(u"PrinterStorage"), storage);  // the printer data values stay
}

TEST(Storage, PrinterWithoutIdentityHasNoLocation) {
    uitest::TestPrinter printer("storage-none");
    ASSERT_TRUE(printer.Ok());
    SetPrinterText(printer.Handle(), u"PrinterStorage", u"");
    SetPrinterText(printer.Handle(), u"PrinterID", u"");
    EXPECT_EQ(Location(printer.Handle()), u"-");
    // A value of another type is no text.
    const DWORD number = 7;
    ASSERT_EQ(SetPrinterDataW(printer.Handle(), const_cast<LPWSTR>(u"PrinterID"), REG_DWORD,
                              reinterpret_cast<BYTE*>(const_cast<DWORD*>(&number)), sizeof number),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(ReadPrinterDataString(printer.Handle(), u"PrinterID"), nullptr);
    EXPECT_EQ(ReadPrinterDataString(printer.Handle(), u"NoSuchValue"), nullptr);
    EXPECT_EQ(ReadPrinterDataString(printer.Handle(), nullptr), nullptr);
}

TEST(Storage, DeletingThePrinterDeletesItsKey) {
    uitest::TestPrinter printer("storage-gone");
    ASSERT_TRUE(printer.Ok());
    const std::u16string storage = printer.Data(u"PrinterStorage");
    ASSERT_TRUE(uitest::KeyExists(HKEY_LOCAL_MACHINE, storage));
    // No event is sent by hand here: DeletePrinter itself has to lead to the driver's clean-up.
    // The handle stays open after the call and is closed by the TestPrinter destructor.
    ASSERT_TRUE(DeletePrinter(printer.Handle()));
    EXPECT_FALSE(uitest::KeyExists(HKEY_LOCAL_MACHINE, storage));
}

}  // namespace
