// Small string classes that never allocate. Each keeps a length next to NUL-terminated text in
// storage it does not grow; every writing operation cuts what does not fit, keeps the text
// terminated and tells whether it was cut (false). A class is one layout plus two facts: where
// its characters are (Str) and how many bytes its buffer holds (BufferSpace, terminator
// included); the operations are written once over those two facts (_StringOps).
//
//   nox::_StringAny        read-only view of any text (every class converts to it)
//   nox::StringFixed       writable view of existing text, no room to grow
//   nox::_StringBufferAny  a caller's buffer of a size given at run time
//   nox::StringBuffer<N>   a caller's buffer of N bytes
//   nox::StringMax<N>      its own inline buffer of N bytes
//   AlertText              the message and title of an alert or assertion report, one record
//   nox::ProcessStringArgs splits a writable text into arguments in place
//
// Broken invariants are reported ("Corrupt nox string length!", "Corrupt nox string buffer!")
// and the operation goes on without writing outside the buffer.
#pragma once

#include "nox_strings.h"

#ifdef __cplusplus

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "nox_export.h"
#include "nox_report.h"

namespace nox {

class _StringAny;

// A list of up to C texts, joined or NUL-separated into a string by AssignList.
template <unsigned C = 4>
class StringList {
public:
  StringList() : count_(0), items_{} {}

  // Adds text as item `index`, which must be the next one.
  bool Add(unsigned index, const char *text) {
    if (index != count_ || index >= C) {
      nox_Assert(__LINE__, "nox_string", "StringList<>::Add(): bad index!");
      return false;
    }
    items_[index] = text;
    count_ = index + 1;
    return true;
  }
  unsigned Count() const { return count_; }
  const char *Item(unsigned index) const { return index < count_ ? items_[index] : nullptr; }
  bool Validate() const {
    if (count_ <= C) return true;
    nox_Assert(__LINE__, "nox_string", "Invalid StringList<>!");
    return false;
  }
  unsigned CountFrom(unsigned pos) const {
    if (!Validate()) return 0;
    if (pos >= count_) {
      nox_Assert(__LINE__, "nox_string", "Bad pos!");
      return 0;
    }
    return count_ - pos;
  }
  // nox_StrLCatList of the items from pos on: the length they need.
  int CatInto(char *buffer, unsigned size, unsigned pos, unsigned flags) const {
    unsigned n = CountFrom(pos);
    if (n == 0) {
      if (buffer != nullptr && size != 0) buffer[0] = 0;
      return 0;
    }
    return nox_StrLCatList(buffer, static_cast<int>(size), const_cast<const char **>(items_ + pos),
                           static_cast<int>(n), flags);
  }

protected:
  uint32_t count_;
  const char *items_[C];
};

// A StringList made from two or four texts.
template <unsigned C = 4>
class _CatLst : public StringList<C> {
public:
  _CatLst(const char *a, const char *b) {
    if constexpr (C < 2) {
      nox_Assert(__LINE__, "nox_string", "_CatLst<>: too small!");
    } else {
      this->Add(0, a);
      this->Add(1, b);
    }
  }
  _CatLst(const char *a, const char *b, const char *c, const char *d) : _CatLst(a, b) {
    this->Add(2, c);
    this->Add(3, d);
  }
};

// The read operations of every string class. D gives Str(), BufferSpace(), _LenRef() and its
// report unit kUnit.
template <class D>
class _StringReadOps {
public:
  unsigned Length() const { return Self()._LenRef(); }
  const char *CStr() const { return Self().Str(); }
  const char *End() const { return Self().Str() + Length(); }
  const char *PtrAt(unsigned pos) const { return Self().Str() + pos; }

  bool IsIntact() const {
    const char *s = Self().Str();
    return s != nullptr && Length() < Self().BufferSpace() && s[Length()] == 0;
  }
  bool CheckLength() const {
    if (Length() < Self().BufferSpace()) return true;
    nox_Assert(__LINE__, D::kUnit, "Corrupt nox string length!");
    return false;
  }
  bool CheckBuffer() const {
    if (IsIntact()) return true;
    nox_Assert(__LINE__, D::kUnit, "Corrupt nox string buffer!");
    return false;
  }
  unsigned Space(unsigned atPos) const {
    if (atPos > Self().BufferSpace()) {
      nox_Assert(__LINE__, D::kUnit, "Space(): atPos not in buffer!");
      return 0;
    }
    return Self().BufferSpace() - atPos;
  }
  unsigned Available() const { return Space(Length()); }

  // Index of a pointer into the buffer; -1 for NULL (and, reported, for one outside it).
  int PosOf(const char *p) const {
    if (p == nullptr) return -1;
    const char *s = Self().Str();
    if (s == nullptr || p < s || p >= s + Self().BufferSpace()) {
      nox_Assert(__LINE__, D::kUnit, "PosOf(): not in buffer!");
      return -1;
    }
    return static_cast<int>(p - s);
  }
  // Index of the first c in the text (c = 0 finds the terminator), or -1.
  int Find(char c) const {
    CheckBuffer();
    const char *s = Self().Str();
    if (s == nullptr) return -1;
    size_t n = strnlen(s, Self().BufferSpace());
    if (n < Self().BufferSpace()) ++n;  // the terminator takes part, as in strchr
    return PosOf(static_cast<const char *>(std::memchr(s, c, n)));
  }

protected:
  const D &Self() const { return static_cast<const D &>(*this); }
};

// The writing operations of every writable string class.
template <class D>
class _StringOps : public _StringReadOps<D> {
  using Base = _StringReadOps<D>;

public:
  using Base::Available;
  using Base::CheckBuffer;
  using Base::CheckLength;
  using Base::Length;
  using Base::Space;
  using Base::End;
  using Base::PtrAt;

  char *PtrAt(unsigned pos) { return Str() + pos; }
  char *End() { return Str() + Length(); }

  // Sets the length without writing a terminator (after outside code wrote the text).
  unsigned SetLength(unsigned n) {
    if (n >= BufferSpace()) {
      nox_Assert(__LINE__, D::kUnit, "Length exceeds buffer space!");
      return Length();
    }
    Len() = n;
    return n;
  }
  char *Truncate(unsigned n) {
    unsigned length = SetLength(n);
    if (Str() == nullptr || length >= BufferSpace()) return End();
    Str()[length] = 0;
    return Str() + length;
  }
  D &Empty() {
    if (Str() == nullptr || BufferSpace() == 0) {
      nox_Assert(__LINE__, D::kUnit, "Empty(): no buffer!");
      return Me();
    }
    Len() = 0;
    Str()[0] = 0;
    return Me();
  }

  bool Assign(const char *text, unsigned n) {
    CheckBuffer();
    if (text == nullptr) {
      nox_Assert(__LINE__, D::kUnit, "Assign(): NULL text!");
      return false;
    }
    if (!Writable()) return false;
    bool fitted = true;
    if (n >= BufferSpace()) {
      n = BufferSpace() - 1;
      fitted = false;
    }
    std::memmove(Str(), text, n);
    Len() = n;
    Str()[n] = 0;
    return fitted;
  }
  bool AssignStr(const char *s) {
    if (s == nullptr) return Assign(s, 0);
    return Assign(s, Clamp(std::strlen(s)));
  }

  bool Append(const char *text, unsigned n) {
    if (text == nullptr) {
      nox_Assert(__LINE__, D::kUnit, "Append(): NULL text!");
      return false;
    }
    if (!CheckLength() || !Writable()) return false;
    unsigned length = Length();
    bool fitted = true;
    if (n >= BufferSpace() - length) {
      n = BufferSpace() - 1 - length;
      fitted = false;
    }
    std::memmove(Str() + length, text, n);
    Len() = length + n;
    Str()[length + n] = 0;
    return fitted;
  }
  bool Append(const char *s) {
    if (s == nullptr) return Append(s, 0);
    return Append(s, Clamp(std::strlen(s)));
  }
  bool AppendChar(char c) {
    if (!CheckLength() || !Writable()) return false;
    unsigned length = Length();
    if (length + 1 >= BufferSpace()) return false;
    Str()[length] = c;
    Str()[length + 1] = 0;
    Len() = length + 1;
    return true;
  }

  // Replaces the text by formatted output.
  bool VPrintf(const char *format, va_list args) {
    if (format == nullptr) {
      nox_Assert(__LINE__, D::kUnit, "VPrintf(): NULL format!");
      return false;
    }
    if (!Writable()) return false;
    const unsigned space = BufferSpace();
    int k = std::vsnprintf(Str(), space, format, args);
    if (k >= 0 && static_cast<unsigned>(k) < space) {
      Len() = static_cast<unsigned>(k);
      return true;
    }
    Str()[space - 1] = 0;
    Len() = space - 1;
    return false;
  }
  bool Printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    bool result = VPrintf(format, args);
    va_end(args);
    return result;
  }

  // Replaces the text from atPos on by formatted output; refused (false, nothing changed) when
  // atPos lies beyond the text.
  bool VPrintfAt(unsigned atPos, const char *format, va_list args) {
    CheckBuffer();
    if (format == nullptr || atPos >= BufferSpace()) {
      nox_Assert(__LINE__, D::kUnit, "Illegal parameter(s)!");
      return false;
    }
    if (atPos > Length() || Str() == nullptr) return false;
    const unsigned size = Space(atPos);
    int k = std::vsnprintf(Str() + atPos, size, format, args);
    bool fitted = true;
    if (k < 0 || static_cast<unsigned>(k) >= size) {
      k = static_cast<int>(size) - 1;
      Str()[atPos + k] = 0;
      fitted = false;
    }
    Len() = atPos + static_cast<unsigned>(k);
    return fitted;
  }
  bool PrintfAt(unsigned atPos, const char *format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    bool result = VPrintfAt(atPos, format, args);
    va_end(args);
    return result;
  }
  // Appends formatted output (PrintfAt at the end of the text).
  bool AppendPrintf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    bool result = VPrintfAt(Length(), format, args);
    va_end(args);
    return result;
  }

  // Takes the length of what outside code wrote from pos on: the characters measured.
  unsigned Measure(unsigned pos) {
    CheckLength();
    if (pos >= BufferSpace()) {
      nox_Assert(__LINE__, D::kUnit, "Measure(): bad position!");
      return 0;
    }
    unsigned m = Str() == nullptr ? 0 : static_cast<unsigned>(strnlen(Str() + pos, Space(pos)));
    Len() = pos + m;
    CheckBuffer();
    return m;
  }

  // Keeps at most n characters of the text from pos on, moved to the front.
  D &Extract(unsigned pos, unsigned n) {
    CheckBuffer();
    if (pos >= BufferSpace()) {
      nox_Assert(__LINE__, D::kUnit, "Not in buffer!");
      return Me();
    }
    if (!Writable()) return Me();
    unsigned k = 0;
    if (pos < Length()) {
      k = Length() - pos;
      if (k > n) k = n;
      std::memmove(Str(), Str() + pos, k);
    }
    Len() = k;
    Str()[k] = 0;
    return Me();
  }

  // The list's items from `from` on, joined (flags 0) or NUL-separated (flags bit 0).
  template <unsigned C>
  bool AssignList(const StringList<C> &list, unsigned from, unsigned flags) {
    if (!Writable()) return false;
    int needed = list.CatInto(Str(), BufferSpace(), from, flags);
    bool fitted = needed >= 0 && static_cast<unsigned>(needed) < BufferSpace();
    Len() = fitted ? static_cast<unsigned>(needed) : BufferSpace() - 1;
    Str()[Length()] = 0;
    return fitted;
  }

  _StringAny AsAny() const;

protected:
  char *Str() { return static_cast<D &>(*this).Str(); }
  unsigned BufferSpace() const { return this->Self().BufferSpace(); }
  uint32_t &Len() { return static_cast<D &>(*this)._LenRef(); }
  D &Me() { return static_cast<D &>(*this); }
  static unsigned Clamp(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n); }
  // A buffer that can take at least its terminator.
  bool Writable() {
    if (Str() != nullptr && BufferSpace() != 0) return true;
    nox_Assert(__LINE__, D::kUnit, "Corrupt nox string buffer!");
    return false;
  }
};

// Read-only view of any text.
class _StringAny : public _StringReadOps<_StringAny> {
public:
  static constexpr const char *kUnit = "nox_string";

  _StringAny() : length_(0), text_(const_cast<char *>("")) {}
  _StringAny(const char *s) : length_(0), text_(const_cast<char *>(s ? s : "")) {
    length_ = static_cast<uint32_t>(nox_StrLen(s));
  }
  _StringAny(const char *text, unsigned length) : length_(length), text_(const_cast<char *>(text)) {}
  _StringAny(const nox_StringInfo_t &info) : length_(info.length), text_(info.text) {
    if (info.text == nullptr || info.text[info.length] != 0)
      nox_Assert(__LINE__, kUnit, "Bad info.length!");
  }
  _StringAny(const nox_StringConstInfo_t &info)
      : length_(info.length), text_(const_cast<char *>(info.text)) {
    if (info.text == nullptr || info.text[info.length] != 0)
      nox_Assert(__LINE__, kUnit, "Bad info.length!");
  }

  const char *Str() const { return text_; }
  unsigned BufferSpace() const { return length_ + 1; }
  const uint32_t &_LenRef() const { return length_; }
  const _StringAny &AsAny() const {
    CheckBuffer();
    return *this;
  }

private:
  uint32_t length_;
  char *text_;
};

template <class D>
_StringAny _StringOps<D>::AsAny() const {
  this->CheckBuffer();
  return _StringAny(this->Self().Str(), this->Length());
}

// Writable view of existing text with no room to grow.
class StringFixed : public _StringOps<StringFixed> {
public:
  static constexpr const char *kUnit = "nox_string";

  explicit StringFixed(char *s) : length_(0), text_(s) {
    length_ = static_cast<uint32_t>(nox_StrLen(s));
    if (s == nullptr) text_ = s_empty;
  }
  StringFixed(char *s, unsigned length) : length_(length), text_(s) { CheckBuffer(); }
  explicit StringFixed(const nox_StringInfo_t &info) : length_(info.length), text_(info.text) {
    if (info.text == nullptr || info.text[info.length] != 0)
      nox_Assert(__LINE__, kUnit, "Bad info.length!");
  }

  // Views another text (usually a tail of this one).
  void UseBuffer(char *text, unsigned length) {
    if (text == nullptr) {
      nox_Assert(__LINE__, kUnit, "Bad useBuffer!");
      return;
    }
    text_ = text;
    length_ = length;
    CheckBuffer();
  }

  char *Str() { return text_; }
  const char *Str() const { return text_; }
  unsigned BufferSpace() const { return length_ + 1; }
  uint32_t &_LenRef() { return length_; }
  const uint32_t &_LenRef() const { return length_; }

private:
  static inline char s_empty[1] = {0};
  uint32_t length_;
  char *text_;
};

// A caller's buffer whose size is given at run time; it must hold a terminated text of the
// given length (usually empty).
class _StringBufferAny : public _StringOps<_StringBufferAny> {
public:
  static constexpr const char *kUnit = "nox_string";

  _StringBufferAny(char *buffer, unsigned size, unsigned length = 0)
      : length_(length), text_(buffer), size_(size) {
    CheckBuffer();
  }

  char *Str() { return text_; }
  const char *Str() const { return text_; }
  unsigned BufferSpace() const { return size_; }
  uint32_t &_LenRef() { return length_; }
  const uint32_t &_LenRef() const { return length_; }

private:
  uint32_t length_;
  char *text_;
  uint32_t size_;
};

// A caller's buffer of N bytes.
template <unsigned N>
class StringBuffer : public _StringOps<StringBuffer<N>> {
public:
  static constexpr const char *kUnit = "nox_string";

  StringBuffer(char *buffer, int length) : length_(0), text_(buffer) {
    if (length < 0)
      nox_Assert(__LINE__, kUnit, "StringBuffer<>: negative length!");
    else
      length_ = static_cast<uint32_t>(length);
    this->CheckBuffer();
  }

  char *Str() { return text_; }
  const char *Str() const { return text_; }
  static constexpr unsigned BufferSpace() { return N; }
  uint32_t &_LenRef() { return length_; }
  const uint32_t &_LenRef() const { return length_; }

private:
  uint32_t length_;
  char *text_;
};

// A string with its own buffer of N bytes.
template <unsigned N>
class StringMax : public _StringOps<StringMax<N>> {
public:
  static constexpr const char *kUnit = "nox_string";

  StringMax() : length_(0) { buf_[0] = 0; }
  explicit StringMax(const char *s) { _InitFrom(s); }

  void _InitFrom(const char *s) {
    length_ = 0;
    if constexpr (N == 0) {
      nox_Assert(__LINE__, kUnit, "StringMax<0>!");
    } else {
      if (s == nullptr) {
        nox_Assert(__LINE__, kUnit, "");
        s = "";
      }
      length_ = static_cast<uint32_t>(strnlen(s, N - 1));
      std::memcpy(buf_, s, length_);
      buf_[length_] = 0;
    }
  }

  char *Buf() { return buf_; }
  char *Str() { return buf_; }
  const char *Str() const { return buf_; }
  static constexpr unsigned BufferSpace() { return N; }
  uint32_t &_LenRef() { return length_; }
  const uint32_t &_LenRef() const { return length_; }

private:
  uint32_t length_;
  char buf_[N == 0 ? 1 : N];
};

// Splits a writable text into arguments in place: spaces separate them, quotes (' or ") enclose
// one with spaces, and each delimiter found is overwritten by a terminator. The view moves
// forward over the text still to be split.
class NOX_API ProcessStringArgs : public StringFixed {
public:
  explicit ProcessStringArgs(char *text);
  ProcessStringArgs(char *text, unsigned length);
  explicit ProcessStringArgs(const nox_StringInfo_t &info);
  ProcessStringArgs(const ProcessStringArgs &) = default;
  ProcessStringArgs &operator=(const ProcessStringArgs &other);

  // Steps over spaces and, unless keep, chooses the delimiter (0: a quote at hand, else a space)
  // and steps over it when it stands there; drops what was consumed from the view.
  char _SkipSpaceChooseDelimit(char delimiter, bool keep);
  char _SkipSpaces() { return _SkipSpaceChooseDelimit(0, true); }
  void _FindNextArg(char delimiter);

  // The next argument (text, length); length 0 means no valid argument. The record belongs to
  // the object and is overwritten by the next call.
  const nox_StringInfo_t &NextArgInfo(char delimiter = 0);
  // The text not yet split, without leading spaces.
  StringFixed &RemainingArgs();
  bool SkipArgChars(unsigned n);
  static bool InvalidArg(const nox_StringInfo_t &argument) { return argument.length == 0; }

  unsigned Position() const { return position_; }

private:
  nox_StringInfo_t arg_;
  uint32_t position_;
};

}  // namespace nox

// The text record of an alert or assertion report: the message from the start of one 3064-byte
// buffer, the title string (its length word, then its characters) at the title offset inside the
// same buffer, then the title offset, the kind byte and the level byte. One record of 3072 bytes
// that can be built on the stack and handed on whole.
class AlertText : public nox::_StringOps<AlertText> {
public:
  static constexpr const char *kUnit = "nox_internals";
  static constexpr unsigned kBufferSize = 3064;
  static constexpr unsigned kTitleEnd = kBufferSize - 4;  // title characters end here

  // Level bits: 0-3 magnitude, 6 remote origin, 7 level flag (sign).
  static constexpr uint8_t kLevelMask = 0x0F;
  static constexpr uint8_t kRemoteMark = 0x40;
  static constexpr uint8_t kLevelFlag = 0x80;

  // The title view: a string class over the title's place in the buffer.
  class Title : public nox::_StringOps<Title> {
  public:
    static constexpr const char *kUnit = "nox_internals";
    char *Str() { return text_; }
    const char *Str() const { return text_; }
    unsigned BufferSpace() const { return space_; }
    uint32_t &_LenRef() { return *length_; }
    const uint32_t &_LenRef() const { return *length_; }

  private:
    friend class AlertText;
    Title(uint32_t *length, char *text, unsigned space) : length_(length), text_(text), space_(space) {}
    uint32_t *length_;
    char *text_;
    unsigned space_;
  };

  AlertText(int level, unsigned maxTitleLength, uint8_t kind) : length_(0), kind_(kind), level_(0) {
    buffer_[0] = 0;
    if (reinterpret_cast<const char *>(&titleOffset_) != buffer_ + kBufferSize)
      nox_Assert(__LINE__, kUnit, "Bad array logic!");
    ResetTitleMax(maxTitleLength);
    SetLevel(level);
  }

  // A new split between message and title; both are emptied.
  void ResetTitleMax(unsigned maxTitleLength) {
    unsigned titleRoom = maxTitleLength > kBufferSize ? kBufferSize : (maxTitleLength + 8) & ~3u;
    if (titleRoom + 4 > kBufferSize) {
      nox_Assert(__LINE__, kUnit, "Bad maxTtlLen!");
      titleRoom = kBufferSize - 4;
    }
    titleOffset_ = static_cast<uint16_t>(kBufferSize - titleRoom);
    length_ = 0;
    buffer_[0] = 0;
    new (buffer_ + titleOffset_) uint32_t(0);
    buffer_[titleOffset_ + 4] = 0;
  }

  char *Str() { return buffer_; }
  const char *Str() const { return buffer_; }
  unsigned BufferSpace() const { return titleOffset_; }
  uint32_t &_LenRef() { return length_; }
  const uint32_t &_LenRef() const { return length_; }
  unsigned TitleOffset() const { return titleOffset_; }

  Title TitleString() { return Title(TitleLengthPtr(), buffer_ + titleOffset_ + 4, kTitleEnd - titleOffset_); }
  const char *TitleStr() const { return buffer_ + titleOffset_ + 4; }
  unsigned TitleLength() const { return *std::launder(reinterpret_cast<const uint32_t *>(buffer_ + titleOffset_)); }
  bool SetTitle(const char *text) { return TitleString().AssignStr(text); }
  bool SetTitleN(const char *text, unsigned n) { return TitleString().Assign(text, n); }
  bool TitleAppend(const char *text) { return TitleString().Append(text); }
  bool TitlePrintf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    bool result = TitleString().VPrintf(format, args);
    va_end(args);
    return result;
  }
  bool TitleAppendPrintf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    Title title = TitleString();
    bool result = title.VPrintfAt(title.Length(), format, args);
    va_end(args);
    return result;
  }
  // Replaces the title from pos on (when pos is within it) by n characters of text.
  bool TitleAppendAt(unsigned pos, const char *text, unsigned n) {
    Title title = TitleString();
    if (pos <= title.Length()) title.SetLength(pos);
    return title.Append(text, n);
  }

  unsigned Level() const { return level_ & kLevelMask; }
  int SignedLevel() const { return (level_ & kLevelFlag) ? -static_cast<int>(Level()) : static_cast<int>(Level()); }
  // Levels -9..9; a negative level sets the level flag. Bit 6 is kept.
  void SetLevel(int level) {
    unsigned magnitude = level < 0 ? static_cast<unsigned>(-level) : static_cast<unsigned>(level);
    if (magnitude > 9) {
      nox_Assert(__LINE__, kUnit, "Bad lvl!");
      return;
    }
    level_ = static_cast<uint8_t>((level_ & 0x70) | magnitude | (level < 0 ? kLevelFlag : 0));
  }
  // Bit 7 is set when flag is false (the text is then not logged again).
  void SetLevelFlag(bool flag) { level_ = static_cast<uint8_t>(flag ? (level_ & ~kLevelFlag) : (level_ | kLevelFlag)); }
  bool LevelFlag() const { return (level_ & kLevelFlag) != 0; }
  void SetRemoteMark(bool remote) { level_ = static_cast<uint8_t>(remote ? (level_ | kRemoteMark) : (level_ & ~kRemoteMark)); }
  bool RemoteMark() const { return (level_ & kRemoteMark) != 0; }
  uint8_t LevelByte() const { return level_; }
  uint8_t Kind() const { return kind_; }
  void SetKind(uint8_t kind) { kind_ = kind; }
  // 64 for a kind below 64, else the kind without its style bits 0-5.
  unsigned UrgencyClass() const { return kind_ < 64 ? 64u : (kind_ & 0xC0u); }

  // A record that can be shown: its offset, message, title and level are sound.
  bool IsValid() const {
    if (titleOffset_ % 4 != 0 || titleOffset_ < 4 || titleOffset_ >= kTitleEnd) return false;
    if (!IsIntact() || Level() > 9) return false;
    unsigned titleLength = TitleLength();
    return titleLength < kTitleEnd - titleOffset_ && TitleStr()[titleLength] == 0;
  }

private:
  uint32_t *TitleLengthPtr() { return std::launder(reinterpret_cast<uint32_t *>(buffer_ + titleOffset_)); }

  uint32_t length_;
  char buffer_[kBufferSize];
  uint16_t titleOffset_;
  uint8_t kind_;
  uint8_t level_;
};

static_assert(sizeof(AlertText) == 3072, "AlertText is one 3072-byte record");

#endif  // __cplusplus
