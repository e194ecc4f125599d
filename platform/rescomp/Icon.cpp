// ICON resources: an .ico file becomes one RT_ICON resource per picture it holds, numbered in
// the order the script names them, and an RT_GROUP_ICON directory under the script's name that
// LoadIconW and LoadImageW choose a picture from.
#include <fstream>
#include <iterator>

#include "Parser.h"
#include "Text.h"
#include "platform/bytes/BinaryWriter.h"

namespace w32rc {

namespace {

uint32_t U16(const std::string& d, size_t at) { return w32bytes::LoadLE<uint16_t>(d.data() + at); }
uint32_t U32(const std::string& d, size_t at) { return w32bytes::LoadLE<uint32_t>(d.data() + at); }

}  // namespace

void Parser::IconResource(const ResId& name, const ResId& type, const Location& where) {
    Options o = ReadOptions();
    const Token& file = Next();
    if (file.kind != Token::String) throw CompileError(file.where, "ICON " + name.Describe() + " needs a file name");
    const std::string given = DecodeNarrow(file);
    const std::string path = files_.FindFile(given, file.where.file);
    if (path.empty()) throw CompileError(file.where, "cannot find resource file " + given);
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.bad()) throw CompileError(file.where, "cannot read " + path);
    filesNamed_.push_back(path);
    // The file: a 6-byte header (0, type 1, count) and 16-byte entries (width, height, colour
    // count, reserved, planes, bits per pixel, size, offset of the picture in the file). The
    // group keeps the entries with the picture's resource number in place of its offset.
    if (data.size() < 6 || U16(data, 0) != 0 || U16(data, 2) != 1 || U16(data, 4) == 0 ||
        data.size() - 6 < size_t(U16(data, 4)) * 16)
        throw CompileError(file.where, given + " is not an icon file");
    const uint32_t count = U16(data, 4);
    std::string group;
    w32bytes::StringBinaryWriter groupWriter(group);
    groupWriter.Write(uint16_t(0)).Write(uint16_t(1)).Write(uint16_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 6 + size_t(i) * 16;
        const uint32_t size = U32(data, entry + 8), offset = U32(data, entry + 12);
        if (size == 0 || offset > data.size() || size > data.size() - offset)
            throw CompileError(file.where, given + ": picture " + std::to_string(i + 1) + " lies outside the file");
        if (nextIconId_ == 0) throw CompileError(where, "too many icon pictures");
        Resource picture;
        picture.type = ResId::Number(kTypeIcon);
        picture.name = ResId::Number(nextIconId_);
        picture.language = o.language;
        picture.where = where;
        picture.data = data.substr(offset, size);
        out_.Add(std::move(picture));
        groupWriter.WriteBytes(data.data() + entry, 12);
        groupWriter.Write(uint16_t(nextIconId_));
        ++nextIconId_;
    }
    Resource r;
    r.type = type;
    r.name = name;
    r.language = o.language;
    r.where = where;
    r.data = std::move(group);
    out_.Add(std::move(r));
}

}  // namespace w32rc
