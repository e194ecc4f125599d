// The INF store: copies under names of the store's own, found again by their bytes, with the
// buffer and existence answers that an installer's removal relies on.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using w32test::ToUtf8;
using w32test::Wide;

namespace {

// Each test writes its INFs to a scratch folder of its own, but the store under W32_ROOT is not
// emptied between tests. Checks therefore compare names with each other or by prefix and do not
// assume that the first copy gets a particular number.
class InfStore : public testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / TestSupport::UniqueName("infs");
        fs::create_directories(m_folder);
        // W32_ROOT must be set before the fixture runs, since a path cannot be built from a null
        // pointer.
        m_store = fs::path(std::getenv("W32_ROOT")) / "inf";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::u16string Write(const std::string& name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the bytes are in the
        // file before its path reaches the store.
        std::ofstream(m_folder / name, std::ios::binary) << text;
        return Wide((m_folder / name).string());
    }
    // The copy's file name as the store answers it, or the error.
    std::string Copy(const std::u16string& inf, DWORD style, DWORD* error) {
        WCHAR name[1024] = {};
        DWORD needed = 0;
        PWSTR component = nullptr;
        *error = SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, style, name, 1024, &needed, &component)
                     ? ERROR_SUCCESS
                     : GetLastError();
        // The test is on the component, not on the error: a call refused with ERROR_FILE_EXISTS
        // still names the copy it found, and that name has to be returned.
        if (!component) return {};
        // The size counts the terminating null: a path of 20 characters answers 21.
        EXPECT_EQ(needed, std::u16string(name).size() + 1);
        EXPECT_EQ(fs::path(ToUtf8(name)).parent_path(), m_store);
        return ToUtf8(component);
    }

    fs::path m_folder, m_store;
};

}  // namespace

TEST_F(InfStore, CopiesAreNamedByTheStoreAndFoundAgainByTheirBytes) {
    const std::u16string first = Write("a.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    const std::u16string second = Write("b.inf", "[Version]\r\nClass=Printer\r\n");
    DWORD error = 0;
    // Nothing with these bytes is stored yet, so replace-only has nothing to replace and must not
    // add a copy.
    EXPECT_EQ(Copy(first, SP_COPY_REPLACEONLY, &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    const std::string firstName = Copy(first, 0, &error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    const std::string secondName = Copy(second, 0, &error);
    // rfind from position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(firstName.rfind("oem", 0), 0u);
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(Copy(first, 0, &error), firstName);
    // The call fails, yet it gives the same name as the plain copy before it.
    EXPECT_EQ(Copy(first, SP_COPY_NOOVERWRITE, &error), firstName);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Copy(second, SP_COPY_REPLACEONLY, &error), secondName);
    EXPECT_EQ(error, ERROR_SUCCESS);
    // A name freed is taken again by the next new INF.
    EXPECT_TRUE(SetupUninstallOEMInfW(Wide(firstName).c_str(), 0, nullptr));
    // The bytes differ from those of a.inf, so getting the same name shows that the freed name was
    // reused, not that an old copy was found.
    EXPECT_EQ(Copy(Write("c.inf", "[Version]\r\nClass=Other\r\n"), 0, &error), firstName);

    const std::u16string missing = Wide((m_folder / "missing.inf").string());
    EXPECT_EQ(Copy(missing, 0, &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(InfStore, RemovalFindsTheCopysNameAsAnInstallerDoes) {
    const std::u16string inf = Write("pkg.inf", "[Version]\r\nProvider=NOX\r\n");
    ASSERT_TRUE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr));

    // Present: replacing works; a one-character buffer learns the name's size, nothing copied.
    EXPECT_TRUE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_REPLACEONLY, nullptr, 0, nullptr, nullptr));
    // The marker character shows whether a call that fails for lack of room writes into the buffer
    // anyway.
    WCHAR probe[1] = {u'x'};
    DWORD needed = 0;
    EXPECT_FALSE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, probe, 1, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(probe[0], u'x');
    // The next call overwrites needed, so the probed size is kept to compare the two answers.
    const DWORD probed = needed;
    std::u16string name(needed, u'\0');
    // As in the Win32 call, this points into name, which must stay alive and unchanged until the
    // uninstall below has used it.
    PWSTR component = nullptr;
    EXPECT_FALSE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, name.data(), needed, &needed,
                                  &component));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(needed, probed);
    // name holds needed characters, the terminating null among them; going through c_str() cuts
    // the text at that null.
    const std::string stored = ToUtf8(name.c_str());
    EXPECT_EQ(fs::path(stored).parent_path(), m_store);
    EXPECT_EQ(fs::path(stored).filename().string(), ToUtf8(component));
    EXPECT_EQ(ToUtf8(component).rfind("oem", 0), 0u);

    // Names with path parts, an empty name and an unknown flag bit are bad parameters, even with
    // force-delete. A plain file name that the store does not hold is a file not found instead.
    struct Case {
        const char16_t* name;
        DWORD flags;
        DWORD error;
    } refused[] = {
        {u"../inf/oem0.inf", SUOI_FORCEDELETE, ERROR_INVALID_PARAMETER},
        {u"oem0.inf\\x", SUOI_FORCEDELETE, ERROR_INVALID_PARAMETER},
        {u"..", SUOI_FORCEDELETE, ERROR_INVALID_PARAMETER},
        {u"", 0, ERROR_INVALID_PARAMETER},
        {u"oem0.inf", 0x100, ERROR_INVALID_PARAMETER},
        {u"oem999.inf", SUOI_FORCEDELETE, ERROR_FILE_NOT_FOUND},
        {u"other.inf", SUOI_FORCEDELETE, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(SetupUninstallOEMInfW(r.name, r.flags, nullptr)) << ToUtf8(r.name);
        EXPECT_EQ(GetLastError(), r.error) << ToUtf8(r.name);
    }
    // None of the refused calls may have touched the real copy.
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_TRUE(SetupUninstallOEMInfW(component, SUOI_FORCEDELETE, nullptr)) << GetLastError();
    EXPECT_FALSE(fs::exists(stored));
    // With the copy gone, the same bytes are unknown again and replace-only fails, which is how an
    // installer can tell that the removal worked.
    EXPECT_FALSE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_REPLACEONLY, nullptr, 0, nullptr, nullptr));
}
