// Dialog templates, DLGINIT data and bitmaps as the compiler writes them, and the errors of
// malformed dialog scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Parser.h"
#include "Preprocessor.h"
#include "ResourceSet.h"

namespace w32rc {
namespace {

// Compiles a script held in memory (named "dlg.rc" in a private folder that holds files).
class Compiler : public ::testing::Test {
protected:
    void SetUp() override {
        // In the program's own temporary folder (the test runner's).
        const char* tmp = std::getenv("TMPDIR");
        ASSERT_TRUE(tmp && *tmp == '/');
        std::string folder = std::string(tmp) + "/rescomp-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folder_ = folder;
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::vector<Resource> Compile(const std::string& script) {
        Preprocessor pp({});
        std::vector<Token> tokens = pp.RunText(script, folder_ + "/dlg.rc");
        ResourceSet set;
        Parser parser(pp, set, 0x0409);
        parser.Parse(tokens);
        return set.Finish();
    }
    // The error text of a script that must not compile.
    std::string Error(const std::string& script) {
        try {
            Compile(script);
        } catch (const CompileError& e) {
            return e.what();
        }
        return "(compiled)";
    }
    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
    }

    std::string folder_;
};

// Reads the binary template back: little-endian fields from a position.
struct Reader {
    const std::string& d;
    size_t at = 0;
    uint32_t W16() {
        EXPECT_LE(at + 2, d.size());
        if (at + 2 > d.size()) return 0;
        uint32_t v = uint8_t(d[at]) | uint32_t(uint8_t(d[at + 1])) << 8;
        at += 2;
        return v;
    }
    uint32_t W32() {
        uint32_t lo = W16();
        return lo | W16() << 16;
    }
    int16_t S16() { return int16_t(W16()); }
    std::u16string Text() {
        std::u16string s;
        for (uint32_t c; (c = W16()) != 0 && at <= d.size();) s += char16_t(c);
        return s;
    }
    // A name or ordinal as "#n" or the text.
    std::u16string Name() {
        uint32_t first = W16();
        if (first == 0xFFFF) {
            uint32_t n = W16();
            std::string s = "#" + std::to_string(n);
            return std::u16string(s.begin(), s.end());
        }
        if (first == 0) return u"";
        std::u16string s(1, char16_t(first));
        return s + Text();
    }
    void Align() {
        at = (at + 3) & ~size_t(3);
    }
};

struct Item {
    uint32_t style, exStyle;
    int16_t x, y, cx, cy;
    uint32_t id;
    std::u16string cls, text;
};

// The printer dialog and the credentials dialog as a program's script has them.
const char* const kScript = R"(#define IDC_BANNER 1010
#define IDC_PRINTERS 1001
106 DIALOGEX 0, 0, 262, 317
STYLE DS_SETFONT | DS_FIXEDSYS | DS_CONTROL | DS_SETFOREGROUND | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    CONTROL         "",IDC_BANNER,"Static",SS_BITMAP,8,8,247,25
    LTEXT           "Version 1.0",IDC_STATIC,218,6,37,8
    LTEXT           "Available Printers",1014,8,38,247,8
    LISTBOX         IDC_PRINTERS,8,49,247,195,LBS_SORT | LBS_NOTIFY | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP
    RTEXT           "",1015,113,252,142,8
    COMBOBOX        1006,15,263,40,48,CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
    CONTROL         "Remember password",1013,"Button",BS_AUTOCHECKBOX | WS_TABSTOP,9,298,83,10
    DEFPUSHBUTTON   "Print",IDOK,152,297,50,14
    PUSHBUTTON      "Cancel",IDCANCEL,205,297,50,14
END

104 DIALOG 0, 0, 160, 155
STYLE DS_MODALFRAME | WS_POPUP | WS_SYSMENU
CAPTION "Credentials"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "Username",-1,7,14,33,8
    EDITTEXT 1007,16,25,124,14,ES_AUTOHSCROLL
    EDITTEXT 1008,17,57,122,14,ES_PASSWORD | ES_AUTOHSCROLL | NOT WS_TABSTOP
    DEFPUSHBUTTON "OK",IDOK,43,134,50,14
END

1006 DLGINIT
BEGIN
    1006, 0x403, 4, 0
0x664f, 0x0066,
    1006, 0x403, 3, 0
0x6e4f, "\000"
    0
END
)";

const Resource& Find(const std::vector<Resource>& all, uint16_t type, uint16_t name) {
    for (const Resource& r : all)
        if (!r.type.isText && r.type.number == type && !r.name.isText && r.name.number == name) return r;
    throw std::runtime_error("resource missing");
}

TEST_F(Compiler, DialogExTemplateLayout) {
    const std::vector<Resource> all = Compile(kScript);
    const std::string& d = Find(all, kTypeDialog, 106).data;
    Reader r{d};
    EXPECT_EQ(r.W16(), 1u);       // version
    EXPECT_EQ(r.W16(), 0xFFFFu);  // signature
    EXPECT_EQ(r.W32(), 0u);       // help id
    EXPECT_EQ(r.W32(), 0x10000u);  // WS_EX_CONTROLPARENT
    EXPECT_EQ(r.W32(), 0x40000000u | 0x40 | 0x8 | 0x400 | 0x200);
    EXPECT_EQ(r.W16(), 9u);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 262);
    EXPECT_EQ(r.S16(), 317);
    EXPECT_EQ(r.Name(), u"");  // menu
    EXPECT_EQ(r.Name(), u"");  // class
    EXPECT_EQ(r.Text(), u"");  // title
    EXPECT_EQ(r.W16(), 8u);    // point size
    EXPECT_EQ(r.W16(), 400u);  // weight
    EXPECT_EQ(r.at, 36u);      // italic and charset bytes follow
    EXPECT_EQ(uint8_t(d[r.at]), 0);
    EXPECT_EQ(uint8_t(d[r.at + 1]), 1);
    r.at += 2;
    EXPECT_EQ(r.Text(), u"MS Shell Dlg");

    const uint32_t cv = 0x50000000;  // WS_CHILD | WS_VISIBLE
    const Item expected[] = {
        {cv | 0xE, 0, 8, 8, 247, 25, 1010, u"#130", u""},
        {cv | 0x20000, 0, 218, 6, 37, 8, 0xFFFFFFFF, u"#130", u"Version 1.0"},
        {cv | 0x20000, 0, 8, 38, 247, 8, 1014, u"#130", u"Available Printers"},
        {cv | 0x00800000 | 0x2 | 0x1 | 0x20 | 0x40 | 0x100 | 0x00200000 | 0x10000, 0, 8, 49, 247, 195, 1001, u"#131",
         u""},
        {cv | 0x20000 | 0x2, 0, 113, 252, 142, 8, 1015, u"#130", u""},
        {cv | 0x10000 | 0x3 | 0x00200000, 0, 15, 263, 40, 48, 1006, u"#133", u""},
        {cv | 0x3 | 0x10000, 0, 9, 298, 83, 10, 1013, u"#128", u"Remember password"},
        {cv | 0x1 | 0x10000, 0, 152, 297, 50, 14, 1, u"#128", u"Print"},
        {cv | 0x10000, 0, 205, 297, 50, 14, 2, u"#128", u"Cancel"},
    };
    for (const Item& e : expected) {
        SCOPED_TRACE(e.id);
        r.Align();
        EXPECT_EQ(r.W32(), 0u);  // help id
        EXPECT_EQ(r.W32(), e.exStyle);
        EXPECT_EQ(r.W32(), e.style);
        EXPECT_EQ(r.S16(), e.x);
        EXPECT_EQ(r.S16(), e.y);
        EXPECT_EQ(r.S16(), e.cx);
        EXPECT_EQ(r.S16(), e.cy);
        EXPECT_EQ(r.W32(), e.id);
        EXPECT_EQ(r.Name(), e.cls);
        EXPECT_EQ(r.Name(), e.text);
        EXPECT_EQ(r.W16(), 0u);  // no creation data
    }
    EXPECT_EQ(r.at, d.size());
}

TEST_F(Compiler, DialogTemplateLayout) {
    const std::vector<Resource> all = Compile(kScript);
    const std::string& d = Find(all, kTypeDialog, 104).data;
    Reader r{d};
    // CAPTION adds WS_CAPTION, FONT adds DS_SETFONT.
    EXPECT_EQ(r.W32(), 0x80 | 0x80000000u | 0x00080000 | 0x00C00000 | 0x40);
    EXPECT_EQ(r.W32(), 0u);
    EXPECT_EQ(r.W16(), 4u);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 160);
    EXPECT_EQ(r.S16(), 155);
    EXPECT_EQ(r.Name(), u"");
    EXPECT_EQ(r.Name(), u"");
    EXPECT_EQ(r.Text(), u"Credentials");
    EXPECT_EQ(r.W16(), 8u);  // no weight in a DIALOG's font
    EXPECT_EQ(r.Text(), u"MS Shell Dlg");
    struct {
        uint32_t style;
        uint16_t id;
        std::u16string cls, text;
    } expected[] = {
        {0x50020000, 0xFFFF, u"#130", u"Username"},
        {0x50810080, 1007, u"#129", u""},
        {0x508000A0, 1008, u"#129", u""},  // NOT WS_TABSTOP took the default away
        {0x50010001, 1, u"#128", u"OK"},
    };
    for (const auto& e : expected) {
        r.Align();
        EXPECT_EQ(r.at % 4, 0u);
        EXPECT_EQ(r.W32(), e.style) << e.id;
        EXPECT_EQ(r.W32(), 0u);
        r.at += 8;
        EXPECT_EQ(r.W16(), e.id);
        EXPECT_EQ(r.Name(), e.cls);
        EXPECT_EQ(r.Name(), e.text);
        EXPECT_EQ(r.W16(), 0u);
    }
    EXPECT_EQ(r.at, d.size());
}

TEST_F(Compiler, ShortFormsStartFromTheirStyles) {
    struct {
        const char* control;
        uint32_t style;
        const char* cls;
    } cases[] = {
        {"LTEXT \"a\", 5, 1, 2, 3, 4", 0x50020000, "#130"},
        {"CTEXT \"a\", 5, 1, 2, 3, 4", 0x50020001, "#130"},
        {"RTEXT \"a\", 5, 1, 2, 3, 4, SS_NOPREFIX", 0x50020082, "#130"},
        {"PUSHBUTTON \"a\", 5, 1, 2, 3, 4, WS_DISABLED", 0x58010000, "#128"},
        {"GROUPBOX \"a\", 5, 1, 2, 3, 4", 0x50000007, "#128"},
        {"CHECKBOX \"a\", 5, 1, 2, 3, 4", 0x50010002, "#128"},
        {"AUTOCHECKBOX \"a\", 5, 1, 2, 3, 4, NOT WS_TABSTOP", 0x50000003, "#128"},
        {"RADIOBUTTON \"a\", 5, 1, 2, 3, 4", 0x50010004, "#128"},
        {"AUTORADIOBUTTON \"a\", 5, 1, 2, 3, 4, WS_GROUP", 0x50030009, "#128"},
        {"EDITTEXT 5, 1, 2, 3, 4, ES_MULTILINE | (ES_READONLY + 0)", 0x50810804, "#129"},
        {"LISTBOX 5, 1, 2, 3, 4", 0x50800001, "#131"},
        {"COMBOBOX 5, 1, 2, 3, 4, CBS_DROPDOWN", 0x50010003, "#133"},
        {"ICON 108, 5, 1, 2", 0x50000003, "#130"},
        {"CONTROL \"a\", 5, \"button\", BS_OWNERDRAW, 1, 2, 3, 4", 0x5000000B, "#128"},
        {"CONTROL \"a\", 5, \"SysLink\", 0, 1, 2, 3, 4, WS_EX_CLIENTEDGE", 0x50000000, "SysLink"},
        {"CONTROL \"a\", 5, \"Static\", NOT WS_VISIBLE | SS_ICON, 1, 2, 3, 4", 0x40000003, "#130"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        const std::vector<Resource> all = Compile(std::string("1 DIALOG 0, 0, 10, 10\nBEGIN\n") + c.control + "\nEND\n");
        const std::string& d = Find(all, kTypeDialog, 1).data;
        Reader r{d};
        r.at = 18 + 6;  // header, three empty texts
        r.Align();
        EXPECT_EQ(r.W32(), c.style);
        r.at += 4 + 8 + 2;
        std::u16string cls(c.cls, c.cls + std::char_traits<char>::length(c.cls));
        EXPECT_EQ(r.Name(), cls);
    }
    // The ICON's text is the icon's resource number.
    const std::string icon = Find(Compile("1 DIALOG 0, 0, 10, 10\nBEGIN\nICON 108, 5, 1, 2\nEND\n"), kTypeDialog, 1).data;
    Reader r{icon};
    r.at = 24 + 18;
    r.Name();
    EXPECT_EQ(r.Name(), u"#108");
}

TEST_F(Compiler, DlgInitAndBitmaps) {
    const std::vector<Resource> all = Compile(kScript);
    const std::string& init = Find(all, kTypeDlgInit, 1006).data;
    const std::string expected("\xEE\x03\x03\x04\x04\x00\x00\x00Off\x00"
                               "\xEE\x03\x03\x04\x03\x00\x00\x00On\x00"
                               "\x00\x00",
                               25);
    EXPECT_EQ(init, expected);

    // A BMP file loses its 14-byte file header.
    std::string bmp = "BM" + std::string(12, '\0');
    std::string info(40, '\0');
    info[0] = 40;
    WriteFile("pic.bmp", bmp + info + "PIXELS");
    WriteFile("notbmp.bmp", "PNG?" + std::string(60, 'x'));
    std::string shortHeader = "BM" + std::string(12, '\0') + std::string("\xFF\x00\x00\x00", 4) + std::string(20, '\0');
    WriteFile("bad.bmp", shortHeader);
    const std::vector<Resource> pics = Compile("108 BITMAP \"pic.bmp\"\n");
    EXPECT_EQ(Find(pics, kTypeBitmap, 108).data, info + "PIXELS");
    EXPECT_NE(Error("108 BITMAP \"notbmp.bmp\"\n").find("dlg.rc:1: error: notbmp.bmp is not a BMP picture"),
              std::string::npos);
    EXPECT_NE(Error("108 BITMAP \"bad.bmp\"\n").find("bad.bmp is not a BMP picture"), std::string::npos);
    EXPECT_NE(Error("\n108 BITMAP \"none.bmp\"\n").find("dlg.rc:2: error: cannot find resource file none.bmp"),
              std::string::npos);
}

// An .ico file of `pictures` (width, height, bits, bytes of the picture), each picture's bytes a
// letter of its own.
std::string IconFile(const std::vector<std::array<int, 4>>& pictures) {
    auto put16 = [](std::string& s, int v) {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    };
    std::string head, body;
    put16(head, 0);
    put16(head, 1);
    put16(head, int(pictures.size()));
    size_t offset = 6 + 16 * pictures.size();
    char letter = 'a';
    for (const auto& p : pictures) {
        head += char(p[0] & 0xFF);
        head += char(p[1] & 0xFF);
        head += std::string(2, '\0');
        put16(head, 1);
        put16(head, p[2]);
        put16(head, p[3]);
        put16(head, 0);
        put16(head, int(offset & 0xFFFF));
        put16(head, int(offset >> 16));
        body += std::string(size_t(p[3]), letter++);
        offset += size_t(p[3]);
    }
    return head + body;
}

TEST_F(Compiler, IconsBecomePicturesAndAGroupNumberingThemInScriptOrder) {
    WriteFile("two.ico", IconFile({{16, 16, 32, 5}, {32, 32, 8, 3}}));
    WriteFile("one.ico", IconFile({{0, 0, 32, 2}}));  // 256 x 256
    const std::vector<Resource> all = Compile("102 ICON \"two.ico\"\nAPP ICON DISCARDABLE \"one.ico\"\n");
    const struct {
        uint16_t number;
        const char* bytes;
    } pictures[] = {{1, "aaaaa"}, {2, "bbb"}, {3, "aa"}};
    for (const auto& p : pictures) EXPECT_EQ(Find(all, kTypeIcon, p.number).data, p.bytes) << p.number;
    const std::string& group = Find(all, kTypeGroupIcon, 102).data;
    // The file's header, then its entries with the picture's number in place of the offset.
    const std::string expected("\0\0\1\0\2\0"
                               "\x10\x10\0\0\1\0\x20\0\5\0\0\0\1\0"
                               "\x20\x20\0\0\1\0\x08\0\3\0\0\0\2\0",
                               34);
    EXPECT_EQ(group, expected);
    bool named = false;
    for (const Resource& r : all)
        if (r.type == ResId::Number(kTypeGroupIcon) && r.name == ResId::Text(u"APP"))
            named = r.data == std::string("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0\2\0\0\0\3\0", 20);
    EXPECT_TRUE(named);

    WriteFile("empty.ico", IconFile({}));
    std::string outside = IconFile({{16, 16, 32, 4}});
    outside.resize(outside.size() - 1);
    WriteFile("cut.ico", outside);
    WriteFile("bmp.ico", "BM" + std::string(40, '\0'));
    const struct {
        const char* script;
        const char* message;
    } bad[] = {
        {"1 ICON \"empty.ico\"\n", "dlg.rc:1: error: empty.ico is not an icon file"},
        {"1 ICON \"bmp.ico\"\n", "dlg.rc:1: error: bmp.ico is not an icon file"},
        {"1 ICON \"cut.ico\"\n", "dlg.rc:1: error: cut.ico: picture 1 lies outside the file"},
        {"1 ICON \"none.ico\"\n", "dlg.rc:1: error: cannot find resource file none.ico"},
        {"1 ICON BEGIN END\n", "dlg.rc:1: error: ICON 1 needs a file name"},
    };
    for (const auto& c : bad) EXPECT_NE(Error(c.script).find(c.message), std::string::npos) << Error(c.script);
}

TEST_F(Compiler, MalformedDialogScriptsNameTheirPlace) {
    struct {
        std::string script;
        const char* message;
    } cases[] = {
        {"1 DIALOG 0, 0, 10\nBEGIN\nEND\n", "dlg.rc:2: error: ',' expected before the dialog's height"},
        {"1 DIALOG 0, 0, 10, 40000\nBEGIN\nEND\n", "dlg.rc:1: error: dialog height 40000 is out of range"},
        {"1 DIALOG 0, 0, 10, 10\nSTYLE WS_CHILD\nCOLOUR 5\nBEGIN\nEND\n", "dlg.rc:3: error: unknown dialog statement 'COLOUR'"},
        {"1 DIALOG 0, 0, 10, 10\nCAPTION 5\nBEGIN\nEND\n", "dlg.rc:2: error: CAPTION needs a quoted text"},
        {"1 DIALOG 0, 0, 10, 10\nFONT 8, \"A\", 700\nBEGIN\nEND\n", "dlg.rc:2: error: FONT of a DIALOG takes a size"},
        {"1 DIALOGEX 0, 0, 10, 10\nFONT 8, \"A\", 7000\nBEGIN\nEND\n", "dlg.rc:2: error: font weight 7000 is out of range"},
        {"1 DIALOG 0, 0, 10, 10\nSTYLE DS_SETFONT\nBEGIN\nEND\n", "dlg.rc:1: error: DS_SETFONT needs a FONT statement"},
        {"1 DIALOG 0, 0, 10, 10\nSTYLE WS_CHILD | WS_NOSUCH\nBEGIN\nEND\n", "dlg.rc:2: error: unknown name WS_NOSUCH"},
        {"1 DIALOG 0, 0, 10, 10\nSTYLE\nBEGIN\nEND\n", "dlg.rc:3: error: style expected, not 'BEGIN'"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 1, 2, 3, 4\nEND\n", "dlg.rc:4: error: ',' expected before the control's height"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 70000, 1, 2, 3, 4\nEND\n", "dlg.rc:3: error: control id 70000 is out of range"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  SLIDER 1, 1, 2, 3, 4\nEND\n", "dlg.rc:3: error: a control was expected, not 'SLIDER'"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  CONTROL \"a\", 1, \"Button\", WS_CHILD 1, 2, 3, 4\nEND\n",
         "dlg.rc:3: error: ',' expected before the control's x"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  PUSHBUTTON \"a\", 1, 1, 2, 3, 4\n", "dlg.rc:3: error: script ends in the middle"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 1, 1, 2, 3, 4, WS_CHILD | (1\nEND\n", "dlg.rc:3: error: missing ')'"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n1 DIALOGEX 0, 0, 5, 5\nBEGIN\nEND\n", "dlg.rc:4: error: resource 1 of type 5"},
        {"1 DLGINIT\nBEGIN\n 1, NOSUCH\nEND\n", "dlg.rc:3: error: unknown name NOSUCH"},
        {"1 CURSOR \"a.cur\"\n", "dlg.rc:1: error: CURSOR resources are not supported"},
        {"1 MENU\nBEGIN\nEND\n", "dlg.rc:1: error: MENU resources are not supported"},
        {"1 BITMAP\n", "dlg.rc:1: error: script ends in the middle"},
        {"1 BITMAP BEGIN END\n", "dlg.rc:1: error: BITMAP 1 needs a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string error = Error(c.script);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace w32rc
