// The printed form of a configuration group or key: the text notation that cfg-conv.pl reads
// back (floats as "%g": a value printed with more digits than that comes back rounded).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "config_file_format.h"
#include "config_internal.h"
#include "nox_config.h"

using namespace cfg_internal;

namespace {

constexpr int kLineWidth = 72;
constexpr uint32_t kPrintBufferSize = cfg_VALUE_MAX;
constexpr const char kTooLong[] = " <too long to display>";

// One value buffer serves the whole recursion: Group prints each value before it reads the next
// one or descends into a subgroup, so nothing still needed is overwritten.
class Printer {
 public:
  Printer(cfg_Config_t *cfg, FILE *out) : cfg_(cfg), out_(out), buffer_(kPrintBufferSize) {}

  void Text(const char *text) { std::fputs(text, out_); }
  // Ends the current line and already indents the next, so indent_ has to be changed before the
  // call.
  void Newline() {
    std::fputc('\n', out_);
    for (int i = 0; i < indent_; ++i) std::fputc(' ', out_);
  }

  // The value text of a key whose read answered rc with this public type, size and bytes.
  void Value(int rc, int type, const unsigned char *bytes, uint32_t size) {
    // Indexed by the type number, so the order must follow the cfg_T_ values; the check below
    // comes first to keep the index inside the table.
    static const char *const kOpen[] = {"", "u8ar(", "ascii(", "u32ar(", "u32(", "Bool(", "float(", "f32ar("};
    if (type < cfg_T_u8ar || type > cfg_T_f32ar || (rc != 0 && rc != cfg_E_SIZE && rc != cfg_E_NO_DATA)) {
      CFG_REPORT("");
      return;
    }
    Text(kOpen[type]);
    if (rc == cfg_E_NO_DATA) {
      Text("None),");
      return;
    }
    if (rc == cfg_E_SIZE) {
      if (type == cfg_T_u8ar) std::fprintf(out_, "%s),", kTooLong);
      else if (type == cfg_T_Ascii) std::fprintf(out_, "'%s", kTooLong);
      else if (type == cfg_T_u32ar) Text(kTooLong);
      return;
    }
    switch (type) {
      case cfg_T_u8ar: {
        // 5 is the length of "u8ar(", already on the line. The bytes 01 02 ff come out as
        // u8ar(0x01,0x02,0xff),# 3.
        Elements(5, size, [&](uint32_t i, char *text) { return std::snprintf(text, 16, "0x%02x", bytes[i]); });
        std::fprintf(out_, "),# %li", static_cast<long>(size));
        return;
      }
      case cfg_T_u32ar: {
        // Elements are printed signed, so 0xffffffff appears as -1. The longest text, -2147483648,
        // takes 12 bytes with its NUL and fits the 16 given.
        Elements(6, size / 4, [&](uint32_t i, char *text) {
          int32_t v;
          std::memcpy(&v, bytes + 4 * i, 4);
          return std::snprintf(text, 16, "%li", static_cast<long>(v));
        });
        std::fprintf(out_, "),# %li", static_cast<long>(size / 4));
        return;
      }
      case cfg_T_Ascii: {
        // The stored size counts the closing NUL, which is not printed; a size of 0 must not wrap
        // around to a huge length.
        const uint32_t length = size > 0 ? size - 1 : 0;
        Text("'");
        uint32_t at = 0;
        // The first piece is shorter by the 7 characters of "ascii('". A text of 200 characters is
        // written as pieces of 65, 72 and 63, with line breaks inside the quotes but none after
        // the last piece.
        uint32_t piece = kLineWidth - 7;
        while (at < length) {
          const uint32_t n = length - at < piece ? length - at : piece;
          std::fwrite(bytes + at, 1, n, out_);
          at += n;
          if (at < length) std::fputc('\n', out_);
          piece = kLineWidth;
        }
        std::fprintf(out_, "'), # %li", static_cast<long>(length));
        return;
      }
      case cfg_T_u32: {
        int32_t v;
        std::memcpy(&v, bytes, 4);
        std::fprintf(out_, "%li),", static_cast<long>(v));
        return;
      }
      case cfg_T_Bool: {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        std::fprintf(out_, "%s),", v != 0 ? "Yes" : "No");
        return;
      }
      case cfg_T_Float: {
        float f;
        std::memcpy(&f, bytes, 4);
        char text[32];
        if (cfg_file::FormatFloat(text, sizeof text, f, 6) < 0) text[0] = '\0';
        std::fprintf(out_, "%s),", text);
        return;
      }
      default:  // f32ar: the elements are left out
        Text("),");
        return;
    }
  }

  // Prints keys first, then subgroups by recursion. A name starting with '/' marks the root, which
  // is printed without its name and closed by "};" instead of "},".
  void Group(cfg_Group_t *g) {
    if (g->name[0] == '/') Text("{");
    else std::fprintf(out_, "'%s' => {", g->name);
    // For an overlay the base supplies the lists of keys and subgroups, while g supplies the
    // values; for a plain group both are the same.
    cfg_Group_t *base = BaseOf(g);
    const std::vector<cfg_Key_t *> keys = Keys(base);
    if (!keys.empty()) indent_ += 2;
    for (cfg_Key_t *key : keys) {
      int type = cfg_T_None;
      // Set anew for each key, because the read takes the buffer's capacity in here and hands back
      // the value's size.
      uint32_t size = kPrintBufferSize;
      // Through the group, so that an overlay's own values win.
      const int rc = base == g ? ReadKey(key, &type, buffer_.data(), &size)
                               : GetValue(cfg_, g, key->name, &type, buffer_.data(), &size);
      Newline();
      std::fprintf(out_, "%s => ", key->name);
      Value(rc, type, buffer_.data(), size);
    }
    if (!keys.empty()) indent_ -= 2;
    const std::vector<cfg_Group_t *> subgroups = Subgroups(base);
    if (!subgroups.empty()) indent_ += 2;
    for (cfg_Group_t *sub : subgroups) {
      Newline();
      // The overlay's own subgroup of that name is preferred, so that its values win further down
      // too; without one, the base's subgroup is printed.
      cfg_Group_t *own = base == g ? nullptr : FindSubgroup(g, sub->name);
      Group(own != nullptr ? own : sub);
    }
    if (!subgroups.empty()) indent_ -= 2;
    // The indent is back at the group's own level here, which lines the closing brace up with the
    // line that opened the group.
    Newline();
    Text(g->name[0] == '/' ? "};" : "},");
  }

  unsigned char *Buffer() { return buffer_.data(); }

 private:
  // Elements joined by ","; the line breaks after the element that takes its count of printed
  // characters (the opening text included, the separators not) past the line width.
  template <class Format>
  void Elements(int opened, uint32_t count, Format format) {
    // With 4 characters per byte, a u8ar's first line breaks after 17 elements (5 + 68 = 73 > 72)
    // and later lines after 19 (76 > 72). The last element gets neither comma nor break.
    int width = opened;
    for (uint32_t i = 0; i < count; ++i) {
      char text[16];
      const int n = format(i, text);
      Text(text);
      width += n;
      if (i + 1 < count) {
        if (width > kLineWidth) {
          Text(",\n");
          width = 0;
        } else {
          Text(",");
        }
      }
    }
  }

  cfg_Config_t *cfg_;
  FILE *out_;
  std::vector<unsigned char> buffer_;
  int indent_ = 0;
};

}  // namespace

int cfg_PrintGroupOrKey(cfg_Handle_t h, const char *path, FILE *file) {
  // A zero handle succeeds and prints nothing, not even the final newline.
  if (h == 0) return 0;
  cfg_Group_t *g = nullptr;
  cfg_Config_t *cfg = nullptr;
  if (int rc = OpenHandle(h, &g, &cfg)) return rc;
  FILE *out = file != nullptr ? file : stdout;
  const int rc = Guarded([&] {
    int result = 0;
    // Built before the lock, so the value buffer is allocated without holding it, and the lock is
    // released before the buffer is freed.
    Printer printer(cfg, out);
    ConfigLock lock(cfg);
    if (path != nullptr) {
      Found found;
      result = ResolvePath(cfg, g, path, true, true, nullptr, &found);
      if (result != 0) {
        std::fprintf(out, "cfg_GroupPrint(): Unable to open group/key '%s'\n", path);
      } else if (found.key != nullptr) {
        std::fprintf(out, "Key '%s': ", path);
        int type = cfg_T_None;
        uint32_t size = kPrintBufferSize;
        // The read's code only decides what Value prints; once the path is resolved, the result
        // stays 0.
        const int read = ReadKey(found.key, &type, printer.Buffer(), &size);
        printer.Value(read, type, printer.Buffer(), size);
      } else {
        printer.Group(found.group);
      }
    } else {
      printer.Group(g);
    }
    return result;
  });
  // Written after a failed lookup as well, so the output ends its line either way.
  std::fputc('\n', out);
  return rc;
}
