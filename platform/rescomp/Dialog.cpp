// Dialog templates, their statements in a script, and BITMAP resources.
#include "Dialog.h"

#include <fstream>
#include <iterator>
#include <map>

#include "Expr.h"
#include "Parser.h"
#include "Text.h"
#include "platform/bytes/BinaryWriter.h"

namespace w32rc {

namespace {

// Styles every control of a dialog has unless a NOT takes them away.
constexpr uint32_t kChild = 0x40000000u, kVisible = 0x10000000u;
constexpr uint32_t kTabStop = 0x00010000u, kGroup = 0x00020000u, kBorder = 0x00800000u;
constexpr uint32_t kPopup = 0x80000000u, kSysMenu = 0x00080000u, kCaption = 0x00C00000u;
constexpr uint32_t kSetFont = 0x40u;

const std::map<std::string, int64_t>& Names() {
    static const std::map<std::string, int64_t> names = {
        // window styles
        {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000}, {"WS_MINIMIZE", 0x20000000},
        {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000}, {"WS_CLIPSIBLINGS", 0x04000000},
        {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000},
        {"WS_BORDER", 0x00800000}, {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000},
        {"WS_HSCROLL", 0x00100000}, {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000},
        {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000}, {"WS_MINIMIZEBOX", 0x00020000},
        {"WS_MAXIMIZEBOX", 0x00010000}, {"WS_OVERLAPPEDWINDOW", 0x00CF0000}, {"WS_POPUPWINDOW", 0x80880000},
        // extended window styles
        {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_NOPARENTNOTIFY", 0x4}, {"WS_EX_TOPMOST", 0x8},
        {"WS_EX_ACCEPTFILES", 0x10}, {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_TOOLWINDOW", 0x80},
        {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200}, {"WS_EX_CONTEXTHELP", 0x400},
        {"WS_EX_RIGHT", 0x1000}, {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_STATICEDGE", 0x20000},
        {"WS_EX_APPWINDOW", 0x40000}, {"WS_EX_LAYERED", 0x80000}, {"WS_EX_NOACTIVATE", 0x08000000},
        // dialog styles
        {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8},
        {"DS_NOFAILCREATE", 0x10}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40}, {"DS_MODALFRAME", 0x80},
        {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200}, {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800},
        {"DS_CENTERMOUSE", 0x1000}, {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
        // static controls
        {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3}, {"SS_BLACKRECT", 0x4},
        {"SS_GRAYRECT", 0x5}, {"SS_WHITERECT", 0x6}, {"SS_BLACKFRAME", 0x7}, {"SS_GRAYFRAME", 0x8},
        {"SS_WHITEFRAME", 0x9}, {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_OWNERDRAW", 0xD},
        {"SS_BITMAP", 0xE}, {"SS_ETCHEDHORZ", 0x10}, {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12},
        {"SS_REALSIZECONTROL", 0x40}, {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200},
        {"SS_RIGHTJUST", 0x400}, {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000}, {"SS_EDITCONTROL", 0x2000},
        {"SS_ENDELLIPSIS", 0x4000}, {"SS_PATHELLIPSIS", 0x8000}, {"SS_WORDELLIPSIS", 0xC000},
        // buttons
        {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2}, {"BS_AUTOCHECKBOX", 0x3},
        {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5}, {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7},
        {"BS_USERBUTTON", 0x8}, {"BS_AUTORADIOBUTTON", 0x9}, {"BS_PUSHBOX", 0xA}, {"BS_OWNERDRAW", 0xB},
        {"BS_LEFTTEXT", 0x20}, {"BS_RIGHTBUTTON", 0x20}, {"BS_TEXT", 0x0}, {"BS_ICON", 0x40}, {"BS_BITMAP", 0x80},
        {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200}, {"BS_CENTER", 0x300}, {"BS_TOP", 0x400}, {"BS_BOTTOM", 0x800},
        {"BS_VCENTER", 0xC00}, {"BS_PUSHLIKE", 0x1000}, {"BS_MULTILINE", 0x2000}, {"BS_NOTIFY", 0x4000},
        {"BS_FLAT", 0x8000},
        // edit controls
        {"ES_LEFT", 0x0}, {"ES_CENTER", 0x1}, {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4}, {"ES_UPPERCASE", 0x8},
        {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80},
        {"ES_NOHIDESEL", 0x100}, {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000},
        {"ES_NUMBER", 0x2000},
        // list boxes
        {"LBS_NOTIFY", 0x1}, {"LBS_SORT", 0x2}, {"LBS_NOREDRAW", 0x4}, {"LBS_MULTIPLESEL", 0x8},
        {"LBS_OWNERDRAWFIXED", 0x10}, {"LBS_OWNERDRAWVARIABLE", 0x20}, {"LBS_HASSTRINGS", 0x40},
        {"LBS_USETABSTOPS", 0x80}, {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_MULTICOLUMN", 0x200},
        {"LBS_WANTKEYBOARDINPUT", 0x400}, {"LBS_EXTENDEDSEL", 0x800}, {"LBS_DISABLENOSCROLL", 0x1000},
        {"LBS_NODATA", 0x2000}, {"LBS_NOSEL", 0x4000}, {"LBS_COMBOBOX", 0x8000}, {"LBS_STANDARD", 0xA00003},
        // combo boxes
        {"CBS_SIMPLE", 0x1}, {"CBS_DROPDOWN", 0x2}, {"CBS_DROPDOWNLIST", 0x3}, {"CBS_OWNERDRAWFIXED", 0x10},
        {"CBS_OWNERDRAWVARIABLE", 0x20}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_OEMCONVERT", 0x80}, {"CBS_SORT", 0x100},
        {"CBS_HASSTRINGS", 0x200}, {"CBS_NOINTEGRALHEIGHT", 0x400}, {"CBS_DISABLENOSCROLL", 0x800},
        {"CBS_UPPERCASE", 0x2000}, {"CBS_LOWERCASE", 0x4000},
        // scroll bars
        {"SBS_HORZ", 0x0}, {"SBS_VERT", 0x1},
        // ids
        {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5}, {"IDYES", 6}, {"IDNO", 7},
        {"IDCLOSE", 8}, {"IDHELP", 9}, {"IDC_STATIC", -1},
    };
    return names;
}

int64_t ResolveKnown(const Token& name) {
    if (auto v = KnownName(name.text)) return *v;
    throw CompileError(name.where, "unknown name " + name.text + " (not #defined)");
}

class Out {
public:
    void W16(uint32_t v) { w32bytes::StringBinaryWriter(d_).Write(uint16_t(v)); }
    void W32(uint32_t v) { w32bytes::StringBinaryWriter(d_).Write(v); }
    void Byte(uint8_t v) { d_ += char(v); }
    void Text(const std::u16string& s) {
        for (char16_t c : s) W16(c);
        W16(0);
    }
    void Name(const NameOrOrdinal& n) {
        if (n.isOrdinal) {
            W16(0xFFFF);
            W16(n.ordinal);
        } else {
            Text(n.text);  // an empty text is the single zero unit of "none"
        }
    }
    void Align4() {
        while (d_.size() % 4) d_ += '\0';
    }
    std::string Take() { return std::move(d_); }

private:
    std::string d_;
};

}  // namespace

std::optional<int64_t> KnownName(const std::string& name) {
    auto it = Names().find(name);
    if (it == Names().end()) return std::nullopt;
    return it->second;
}

std::string WriteDialog(const DialogTemplate& t) {
    Out o;
    if (t.extended) {
        o.W16(1);
        o.W16(0xFFFF);
        o.W32(t.helpId);
        o.W32(t.exStyle);
        o.W32(t.style);
    } else {
        o.W32(t.style);
        o.W32(t.exStyle);
    }
    o.W16(uint32_t(t.items.size()));
    o.W16(uint16_t(t.x));
    o.W16(uint16_t(t.y));
    o.W16(uint16_t(t.cx));
    o.W16(uint16_t(t.cy));
    o.Name(t.menu);
    o.Name(t.cls);
    o.Text(t.title);
    if (t.style & kSetFont) {
        o.W16(t.pointSize);
        if (t.extended) {
            o.W16(t.weight);
            o.Byte(t.italic);
            o.Byte(t.charset);
        }
        o.Text(t.face);
    }
    for (const DialogItem& i : t.items) {
        o.Align4();
        if (t.extended) {
            o.W32(i.helpId);
            o.W32(i.exStyle);
            o.W32(i.style);
        } else {
            o.W32(i.style);
            o.W32(i.exStyle);
        }
        o.W16(uint16_t(i.x));
        o.W16(uint16_t(i.y));
        o.W16(uint16_t(i.cx));
        o.W16(uint16_t(i.cy));
        if (t.extended)
            o.W32(i.id);
        else
            o.W16(i.id & 0xFFFF);
        o.Name(i.cls);
        o.Name(i.text);
        o.W16(0);
    }
    return o.Take();
}

// ---- statements ---------------------------------------------------------------------------

int64_t Parser::ReadValue(const char* what, int64_t min, int64_t max) {
    const Token& first = Peek();
    if (!StartsExpr(*tokens_, pos_) && first.kind != Token::Identifier)
        throw CompileError(first.where, std::string(what) + " expected, not '" + first.text + "'");
    int64_t v = EvalExpr(*tokens_, pos_, ResolveKnown).value;
    if (v < min || v > max)
        throw CompileError(first.where, std::string(what) + " " + std::to_string(v) + " is out of range");
    return v;
}

void Parser::ExpectComma(const char* what) {
    const Token& t = Peek();
    if (!t.Is(",")) throw CompileError(t.where, std::string("',' expected before ") + what + ", not '" + t.text + "'");
    ++pos_;
}

bool Parser::SkipComma() {
    if (AtEnd() || !Peek().Is(",")) return false;
    ++pos_;
    return true;
}

uint32_t Parser::ReadStyle(uint32_t style) {
    for (;;) {
        bool clear = false;
        if (Peek().IsKeyword("NOT")) {
            clear = true;
            ++pos_;
        }
        // One term: operands joined by any operator but '|', which separates the terms.
        const Location where = Peek().where;
        if (Peek().IsKeyword("BEGIN") || Peek().IsKeyword("END"))
            throw CompileError(where, "style expected, not '" + Peek().text + "'");
        std::vector<Token> term;
        int depth = 0;
        bool operand = true;  // an operand is due next
        while (!AtEnd()) {
            const Token& t = Peek();
            if (depth == 0 && !operand && (t.Is("|") || t.kind != Token::Punct || t.Is(",") || t.Is("}") ||
                                           t.Is("(")))
                break;
            if (t.Is("(")) ++depth;
            if (t.Is(")")) {
                if (depth == 0) break;
                --depth;
            }
            term.push_back(t);
            ++pos_;
            if (depth > 0) continue;
            operand = t.kind == Token::Punct && !t.Is(")");
        }
        if (term.empty()) throw CompileError(where, "style expected, not '" + (AtEnd() ? std::string() : Peek().text) + "'");
        size_t at = 0;
        const int64_t v = EvalExpr(term, at, ResolveKnown).value;
        if (at != term.size()) throw CompileError(term[at].where, "malformed style near '" + term[at].text + "'");
        style = clear ? (style & ~uint32_t(v)) : (style | uint32_t(v));
        if (AtEnd() || !Peek().Is("|")) return style;
        ++pos_;
    }
}

NameOrOrdinal Parser::ReadTextOrOrdinal(const char* what) {
    NameOrOrdinal n;
    const Token& t = Peek();
    if (t.kind == Token::String) {
        ++pos_;
        n.text = DecodeText(t);
        return n;
    }
    n.isOrdinal = true;
    n.ordinal = uint16_t(ReadValue(what, -1, 0xFFFF) & 0xFFFF);
    return n;
}

void Parser::DialogResource(const ResId& name, const ResId&, const Location& where) { ReadDialog(name, where, false); }

void Parser::DialogExResource(const ResId& name, const ResId&, const Location& where) { ReadDialog(name, where, true); }

void Parser::ReadDialog(const ResId& name, const Location& where, bool extended) {
    Options o = ReadOptions();
    DialogTemplate d;
    d.extended = extended;
    d.x = int16_t(ReadValue("dialog x", -32768, 32767));
    ExpectComma("the dialog's y");
    d.y = int16_t(ReadValue("dialog y", -32768, 32767));
    ExpectComma("the dialog's width");
    d.cx = int16_t(ReadValue("dialog width", -32768, 32767));
    ExpectComma("the dialog's height");
    d.cy = int16_t(ReadValue("dialog height", -32768, 32767));
    if (extended && SkipComma()) d.helpId = uint32_t(ReadValue("help id", INT32_MIN, UINT32_MAX));

    // Without STYLE a dialog is a pop-up with a border and a system menu; CAPTION and FONT add
    // the styles they need to whatever STYLE says.
    uint32_t style = kPopup | kBorder | kSysMenu;
    bool caption = false;
    while (!OpenBlock()) {
        const Token& t = Next();
        if (t.IsKeyword("STYLE")) {
            style = ReadStyle(0);
        } else if (t.IsKeyword("EXSTYLE")) {
            d.exStyle = ReadStyle(0);
        } else if (t.IsKeyword("CAPTION")) {
            const Token& text = Next();
            if (text.kind != Token::String) throw CompileError(text.where, "CAPTION needs a quoted text");
            d.title = DecodeText(text);
            caption = true;
        } else if (t.IsKeyword("FONT")) {
            d.hasFont = true;
            d.pointSize = uint16_t(ReadValue("font size", 0, 0xFFFF));
            ExpectComma("the font's face");
            const Token& face = Next();
            if (face.kind != Token::String) throw CompileError(face.where, "FONT needs a quoted face name");
            d.face = DecodeText(face);
            if (SkipComma()) {
                if (!extended) throw CompileError(face.where, "FONT of a DIALOG takes a size and a face only");
                d.weight = uint16_t(ReadValue("font weight", 0, 1000));
                if (SkipComma()) d.italic = uint8_t(ReadValue("italic flag", 0, 255));
                if (SkipComma()) d.charset = uint8_t(ReadValue("character set", 0, 255));
            }
        } else if (t.IsKeyword("CLASS")) {
            d.cls = ReadTextOrOrdinal("class");
        } else if (t.IsKeyword("MENU")) {
            const Token& menu = Peek();
            if (menu.kind == Token::Identifier && !KnownName(menu.text)) {
                ++pos_;
                d.menu.text = Utf8ToUtf16(menu.text, menu.where);
            } else {
                d.menu = ReadTextOrOrdinal("menu");
            }
        } else if (t.IsKeyword("LANGUAGE")) {
            o.language = ReadLanguage();
        } else if (t.IsKeyword("VERSION") || t.IsKeyword("CHARACTERISTICS")) {
            ReadNumber(t.text.c_str(), 0, 0xFFFFFFFF);
        } else {
            throw CompileError(t.where, "unknown dialog statement '" + t.text + "' (BEGIN expected)");
        }
    }
    d.style = style | (caption ? kCaption : 0) | (d.hasFont ? kSetFont : 0);
    if (d.style & kSetFont && !d.hasFont) throw CompileError(where, "DS_SETFONT needs a FONT statement");
    while (!CloseBlock()) {
        if (!ReadControl(d)) throw CompileError(Peek().where, "a control was expected, not '" + Peek().text + "'");
        if (d.items.size() > 0xFFFF) throw CompileError(where, "dialog " + name.Describe() + " has too many controls");
    }
    Resource r;
    r.type = ResId::Number(kTypeDialog);
    r.name = name;
    r.language = o.language;
    r.where = where;
    r.data = WriteDialog(d);
    out_.Add(std::move(r));
}

bool Parser::ReadControl(DialogTemplate& d) {
    const Token& keyword = Peek();
    if (keyword.kind != Token::Identifier) return false;
    // The short forms: class, the styles they start from, whether they have a text.
    struct Form {
        const char* keyword;
        uint16_t atom;
        uint32_t style;
        bool text;
    };
    static const Form kForms[] = {
        {"LTEXT", kAtomStatic, 0x0 | kGroup, true},
        {"RTEXT", kAtomStatic, 0x2 | kGroup, true},
        {"CTEXT", kAtomStatic, 0x1 | kGroup, true},
        {"PUSHBUTTON", kAtomButton, 0x0 | kTabStop, true},
        {"DEFPUSHBUTTON", kAtomButton, 0x1 | kTabStop, true},
        {"GROUPBOX", kAtomButton, 0x7, true},
        {"CHECKBOX", kAtomButton, 0x2 | kTabStop, true},
        {"AUTOCHECKBOX", kAtomButton, 0x3 | kTabStop, true},
        {"RADIOBUTTON", kAtomButton, 0x4 | kTabStop, true},
        {"AUTORADIOBUTTON", kAtomButton, 0x9 | kTabStop, true},
        {"STATE3", kAtomButton, 0x5 | kTabStop, true},
        {"AUTO3STATE", kAtomButton, 0x6 | kTabStop, true},
        {"EDITTEXT", kAtomEdit, 0x0 | kBorder | kTabStop, false},
        {"LISTBOX", kAtomListBox, 0x1 | kBorder, false},
        {"COMBOBOX", kAtomComboBox, 0x1 | kTabStop, false},
        {"SCROLLBAR", kAtomScrollBar, 0x0, false},
        {"ICON", kAtomStatic, 0x3, true},
    };
    DialogItem item;
    const int64_t kIdMin = d.extended ? INT32_MIN : -32768, kIdMax = d.extended ? UINT32_MAX : 0xFFFF;
    auto readRect = [&]() {
        item.x = int16_t(ReadValue("control x", -32768, 32767));
        ExpectComma("the control's y");
        item.y = int16_t(ReadValue("control y", -32768, 32767));
        ExpectComma("the control's width");
        item.cx = int16_t(ReadValue("control width", -32768, 32767));
        ExpectComma("the control's height");
        item.cy = int16_t(ReadValue("control height", -32768, 32767));
    };
    auto readTail = [&]() {
        if (SkipComma()) item.exStyle = ReadStyle(0);
        if (d.extended && SkipComma()) item.helpId = uint32_t(ReadValue("help id", INT32_MIN, UINT32_MAX));
    };
    if (keyword.IsKeyword("CONTROL")) {
        ++pos_;
        item.text = ReadTextOrOrdinal("control text");
        ExpectComma("the control's id");
        item.id = uint32_t(ReadValue("control id", kIdMin, kIdMax));
        ExpectComma("the control's class");
        const Token& cls = Peek();
        if (cls.kind == Token::String) {
            ++pos_;
            std::u16string name = DecodeText(cls);
            std::string upper;
            for (char16_t c : name) upper += char(c < 0x80 ? std::toupper(int(c)) : '?');
            static const std::pair<const char*, uint16_t> kClasses[] = {
                {"BUTTON", kAtomButton},   {"EDIT", kAtomEdit},           {"STATIC", kAtomStatic},
                {"LISTBOX", kAtomListBox}, {"SCROLLBAR", kAtomScrollBar}, {"COMBOBOX", kAtomComboBox}};
            item.cls.text = name;
            for (const auto& c : kClasses)
                if (upper == c.first) item.cls = NameOrOrdinal{true, c.second, {}};
        } else {
            item.cls = ReadTextOrOrdinal("control class");
        }
        ExpectComma("the control's style");
        item.style = ReadStyle(kChild | kVisible);
        ExpectComma("the control's x");
        readRect();
        readTail();
        d.items.push_back(std::move(item));
        return true;
    }
    const Form* form = nullptr;
    for (const Form& f : kForms)
        if (keyword.IsKeyword(f.keyword)) form = &f;
    if (!form) return false;
    ++pos_;
    item.cls = NameOrOrdinal{true, form->atom, {}};
    if (form->text) {
        item.text = ReadTextOrOrdinal("control text");
        ExpectComma("the control's id");
    }
    item.id = uint32_t(ReadValue("control id", kIdMin, kIdMax));
    ExpectComma("the control's x");
    if (keyword.IsKeyword("ICON")) {
        // ICON text, id, x, y [, cx, cy [, style [, exstyle]]]
        item.x = int16_t(ReadValue("control x", -32768, 32767));
        ExpectComma("the control's y");
        item.y = int16_t(ReadValue("control y", -32768, 32767));
        if (SkipComma()) {
            item.cx = int16_t(ReadValue("control width", -32768, 32767));
            ExpectComma("the control's height");
            item.cy = int16_t(ReadValue("control height", -32768, 32767));
        }
    } else {
        readRect();
    }
    item.style = form->style | kChild | kVisible;
    if (SkipComma()) item.style = ReadStyle(item.style);
    readTail();
    d.items.push_back(std::move(item));
    return true;
}

void Parser::BitmapResource(const ResId& name, const ResId& type, const Location& where) {
    Options o = ReadOptions();
    const Token& file = Next();
    if (file.kind != Token::String) throw CompileError(file.where, "BITMAP " + name.Describe() + " needs a file name");
    std::string given = DecodeNarrow(file);
    std::string path = files_.FindFile(given, file.where.file);
    if (path.empty()) throw CompileError(file.where, "cannot find resource file " + given);
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.bad()) throw CompileError(file.where, "cannot read " + path);
    filesNamed_.push_back(path);
    // A BMP file: a 14-byte file header ("BM", sizes, offset of the pixels), then the bitmap as
    // the resource holds it: the information header (12 bytes or more), colours and pixels.
    auto u32 = [&](size_t at) { return w32bytes::LoadLE<uint32_t>(data.data() + at); };
    if (data.size() < 14 + 12 || data[0] != 'B' || data[1] != 'M' || u32(14) < 12 || u32(14) > data.size() - 14)
        throw CompileError(file.where, given + " is not a BMP picture");
    Resource r;
    r.type = type;
    r.name = name;
    r.language = o.language;
    r.where = where;
    r.data = data.substr(14);
    out_.Add(std::move(r));
}

}  // namespace w32rc
