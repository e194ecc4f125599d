// What the driver plug-ins take from the substitute besides the spooler and the registry: UUIDs,
// interface ids, the devmode's layout, the spooler's module "spoolss.dll" and its client
// impersonation, activation contexts and special folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "TestText.h"
#include "printoem.h"
#include "win32.h"
#include "winsplp.h"
#include "tests/support/MachineRoot.h"
#include "tests/support/ScopedSettings.h"

namespace {

// Copies the text out as UTF-8 before releasing the string that UuidToStringW allocated.
// RpcStringFreeW takes the address of the pointer because it must also set it to null, which the
// last check holds it to.
std::string UuidText(const UUID& u) {
    RPC_WSTR text = nullptr;
    EXPECT_EQ(UuidToStringW(&u, &text), RPC_S_OK);
    std::string out = w32test::ToUtf8(text);
    EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
    EXPECT_EQ(text, nullptr);
    return out;
}

TEST(Uuid, NewUuidsAreVersion4InLowerCaseText) {
    // The pattern fixes the version and the variant: the third group starts with 4, and the fourth
    // with 8, 9, a or b, the digits whose top two bits are 10. Upper-case digits do not match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u;
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        std::string text = UuidText(u);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
        UUID back;
        // UuidFromStringW takes a pointer to writable text, so the parse gets a copy of its own.
        std::u16string wide = w32test::FromUtf8(text);
        ASSERT_EQ(UuidFromStringW(wide.data(), &back), RPC_S_OK);
        EXPECT_TRUE(back == u);
    }
    // The set drops duplicates, so a size of 100 means that no two of the hundred UUIDs were
    // equal.
    EXPECT_EQ(seen.size(), 100u);
    // The text follows the fields' numeric order, as Windows writes it.
    const UUID known = {0x1B4E28BA, 0x2FA1, 0x11D2, {0x88, 0x3F, 0x00, 0x16, 0xD3, 0xCC, 0xA4, 0x27}};
    // The first three fields print as numbers, while the eight bytes of the last print in array
    // order with a dash after the second: 0x88, 0x3F, 0x00 becomes 883f-00.
    EXPECT_EQ(UuidText(known), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    UUID parsed;
    // Parsing accepts upper-case digits, although the text is written in lower case.
    std::u16string upper = u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    ASSERT_EQ(UuidFromStringW(upper.data(), &parsed), RPC_S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, known));
    // The parser takes the bare 36-character form and nothing near it: a digit short, braces, a
    // trailing character, a space for a dash or a digit beyond f is refused.
    for (const char16_t* bad : {u"1b4e28ba-2fa1-11d2-883f-0016d3cca42", u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}",
                                u"1b4e28ba-2fa1-11d2-883f-0016d3cca427x", u"1b4e28ba 2fa1-11d2-883f-0016d3cca427",
                                u"1b4e28ba-2fa1-11d2-883f-0016d3cca4g7", u""}) {
        std::u16string text = bad;
        EXPECT_EQ(UuidFromStringW(text.data(), &parsed), RPC_S_INVALID_STRING_UUID) << w32test::ToUtf8(text);
    }
}

TEST(Com, InterfaceIdsCompareByValue) {
    const IID copy = IID_IPrintCoreUI2;
    EXPECT_TRUE(copy == IID_IPrintCoreUI2);
    EXPECT_TRUE(IsEqualIID(IID_IUnknown, IID_IUnknown));
    EXPECT_TRUE(IID_IUnknown != IID_IClassFactory);
    EXPECT_FALSE(IsEqualCLSID(CLSID_OEMUI, CLSID_OEMRENDER));
    // Comparing the constants with each other would pass for many wrong values, so their text pins
    // the real ones.
    EXPECT_EQ(UuidText(CLSID_OEMUI), "abce80d7-9f46-11d1-882a-00c04fb961ec");
    EXPECT_EQ(UuidText(IID_IPrintOemUI2), "292515f9-b54b-489b-9275-bab56821395e");
}

// The offsets that drivers address in a devmode directly.
TEST(Devmode, PublicPartLayout) {
    // The numbers follow from the field sizes with 16-bit characters. For example, dmFormName
    // starts at 102 and its 32 characters take 64 bytes, then two bytes of dmLogPixels bring
    // dmBitsPerPel to 168. The last row holds the size of the whole record in place of an offset.
    struct {
        size_t offset, expected;
    } cases[] = {{offsetof(DEVMODEW, dmSpecVersion), 64}, {offsetof(DEVMODEW, dmDriverExtra), 70},
                 {offsetof(DEVMODEW, dmPaperSize), 78},   {offsetof(DEVMODEW, dmCopies), 86},
                 {offsetof(DEVMODEW, dmCollate), 100},    {offsetof(DEVMODEW, dmFormName), 102},
                 {offsetof(DEVMODEW, dmBitsPerPel), 168}, {sizeof(DEVMODEW), 220}};
    for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected);
}

TEST(SpoolerModule, SpoolssAndKernel32AreTheSubstitute) {
    // The module that contains GetLastError is the substitute itself, and the names below must
    // lead to this handle.
    HMODULE self = W32ModuleFromAddress(reinterpret_cast<const void*>(&GetLastError));
    for (const char16_t* name : {u"spoolss.dll", u"SPOOLSS.DLL", u"KERNEL32", u"kernel32.dll"}) {
        // LoadLibraryW takes a reference that FreeLibrary gives back at the end of the round.
        // GetModuleHandleW takes none, so its result is not freed.
        HMODULE m = LoadLibraryW(name);
        EXPECT_EQ(m, self) << w32test::ToUtf8(name);
        EXPECT_EQ(GetModuleHandleW(name), self);
        FreeLibrary(m);
    }
    HMODULE spoolss = LoadLibraryW(u"spoolss.dll");
    // A driver that looks the function up by name must reach the same function that this program
    // is linked to.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(spoolss, "RevertToPrinterSelf")),
              reinterpret_cast<void*>(&RevertToPrinterSelf));
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"KERNEL32"), "CreateActCtxW"), nullptr);
    FreeLibrary(spoolss);
}

// Without a client to impersonate, the thread stays as its process through the scope.
TEST(SpoolerModule, RevertWithoutClientKeepsTheProcess) {
    // The handle is not null even without a client, because a caller takes null for failure and
    // has to hand the handle back later.
    HANDLE client = RevertToPrinterSelf();
    ASSERT_NE(client, nullptr);
    HANDLE thread = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
    ASSERT_TRUE(ImpersonatePrinterClient(client));
    // Handing the handle back must not leave a token on a thread that had none before.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    EXPECT_FALSE(ImpersonatePrinterClient(client));  // the token was closed
}

TEST(ActivationContext, ManifestOfAModule) {
    const std::u16string module = w32test::FromUtf8(W32_FIXTURE_MODULE);
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    // Without this flag lpResourceName is not looked at, so the resource number below would have
    // no effect.
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = module.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(2);
    HANDLE h = CreateActCtxW(&ctx);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ReleaseActCtx(h);
    ReleaseActCtx(INVALID_HANDLE_VALUE);  // ignored

    // Each row departs from the call that worked above in one respect, its size, its resource or
    // its source, so the error belongs to that change.
    struct {
        const char* name;
        DWORD size;
        LPCWSTR source;
        LPCWSTR resource;
        DWORD error;
    } cases[] = {{"wrong size", 52, module.c_str(), MAKEINTRESOURCEW(2), ERROR_INVALID_PARAMETER},
                 {"no manifest of that id", sizeof ctx, module.c_str(), MAKEINTRESOURCEW(3), ERROR_SXS_CANT_GEN_ACTCTX},
                 {"no module", sizeof ctx, u"/nonexistent/module.so", MAKEINTRESOURCEW(2), ERROR_FILE_NOT_FOUND}};
    // The record is used again with its flags kept, and the three fields that a row names are set
    // anew in each round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.cbSize = c.size;
        ctx.lpSource = c.source;
        ctx.lpResourceName = c.resource;
        EXPECT_EQ(CreateActCtxW(&ctx), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(SpecialFolder, DocumentsFolderIsMadeWhenAsked) {
    // The process id in the name keeps runs apart, so the folder is not there yet and the first
    // call has nothing to find.
    const std::string docs = TestSupport::ScratchFolder() + "/docs-" + std::to_string(::getpid());
    const TestSupport::ScopedVariable documents("XDG_DOCUMENTS_DIR", docs);
    WCHAR path[MAX_PATH];
    // Without the create flag a missing folder is an error and is not made. HRESULT_FROM_WIN32
    // wraps the Win32 code 2 as 0x80070002.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(w32test::ToUtf8(path), docs);
    struct stat st;
    ASSERT_EQ(::stat(docs.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type, so the new folder must be open
    // to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

}  // namespace
