// Text conversion between UTF-16 and the multibyte code pages, into buffers that the
// receiver owns and frees with delete[].
#pragma once

#include "win32.h"

#include <type_traits>

// Converts and copies texts into new buffers. Every operation writes the new buffer through
// its output pointer and answers the count it describes; on any failure the output pointer
// is left untouched and the answer is 0. Nothing throws.
class StrConvert {
public:
    explicit StrConvert(int codePage = CP_THREAD_ACP) : m_codePage(codePage) {}

    // Multibyte text in this object's code page to UTF-16. A length of 0 converts up to and
    // including the terminator, which the count then includes. With testSignature, a text
    // that starts with the UTF-8 signature is read as UTF-8 and the result keeps U+FEFF.
    int ToWide(WCHAR** out, const char* text, int length, bool testSignature) const;

    // UTF-16 text to this object's code page; the mirror of ToWide (a leading U+FEFF makes
    // the conversion UTF-8 and the result starts with the UTF-8 signature).
    int ToNarrow(char** out, const WCHAR* text, int length, bool testSignature) const;

    // Copy of length units (0: the whole text with its terminator), terminated.
    static int CopyWide(WCHAR** out, const WCHAR* text, int length);

    // Copy of the whole text; the count includes the terminator.
    static int CopyNarrow(char** out, const char* text);

protected:
    int m_codePage;
};

// A converted text owned by a local holder, in one of four kinds:
//   StrUtil<WCHAR, char>   multibyte to UTF-16   (text, code page, length) or (text, length)
//   StrUtil<char, WCHAR>   UTF-16 to multibyte   (text, code page, length) or (text, length)
//   StrUtil<WCHAR, WCHAR>  copy of a UTF-16 text (text, length)
//   StrUtil<char, char>    copy of a narrow text (text)
// A holder made without a code page uses the thread's ANSI code page. The conversions test
// for a signature (see StrConvert). After a failure GetStr is null and GetLength 0.
template <class TO, class FROM>
class StrUtil : public StrConvert {
    static constexpr bool kToWide = std::is_same_v<TO, WCHAR> && std::is_same_v<FROM, char>;
    static constexpr bool kToNarrow = std::is_same_v<TO, char> && std::is_same_v<FROM, WCHAR>;
    static constexpr bool kCopyWide = std::is_same_v<TO, WCHAR> && std::is_same_v<FROM, WCHAR>;
    static constexpr bool kCopyNarrow = std::is_same_v<TO, char> && std::is_same_v<FROM, char>;
    static_assert(kToWide || kToNarrow || kCopyWide || kCopyNarrow,
                  "StrUtil converts only between char and WCHAR");

public:
    StrUtil(const FROM* text, int codePage, int length)
        requires(kToWide || kToNarrow)
        : StrConvert(codePage) {
        Convert(text, length);
    }
    StrUtil(const FROM* text, int length)
        requires(kToWide || kToNarrow || kCopyWide)
    {
        Convert(text, length);
    }
    explicit StrUtil(const FROM* text)
        requires kCopyNarrow
    {
        m_length = CopyNarrow(&m_text, text);
    }

    virtual ~StrUtil() { delete[] m_text; }

    StrUtil(const StrUtil&) = delete;
    StrUtil& operator=(const StrUtil&) = delete;

    // The converted text, null after a failed conversion; the holder keeps it.
    TO* GetStr() const { return m_text; }
    // The count that the conversion answered.
    int GetLength() const { return m_length; }

private:
    void Convert(const FROM* text, int length) {
        if constexpr (kToWide)
            m_length = ToWide(&m_text, text, length, true);
        else if constexpr (kToNarrow)
            m_length = ToNarrow(&m_text, text, length, true);
        else if constexpr (kCopyWide)
            m_length = CopyWide(&m_text, text, length);
    }

    TO* m_text = nullptr;
    int m_length = 0;
};
