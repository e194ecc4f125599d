/*
 * Reads lines and raw bytes from a memory block or from a plug-in source. ReadLine works on a
 * window whose unread bytes lie from m_index up to m_fill, and calls the derived class's Fill when
 * they run short. CMemIO lays the window straight over the caller's block, while CFunctIO owns a
 * buffer, moves the unread bytes to its front and reads more from its source behind them. Reading
 * and seeking need the state kReady, and a failed Fill leaves the object in kFailed. The Read
 * methods go past the window, so a Seek belongs between reading lines and reading raw bytes.
 */
#include "driver/support/BaseIO.h"

#include "driver/support/BaseIOPlugIn.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PPDParser {

namespace {

constexpr BYTE kCR = 0x0D;
constexpr BYTE kLF = 0x0A;

// Offset of the first CR or LF in [from, to), or -1: sixteen bytes a step, as lines of a PPD
// are short and two library searches a line cost more than the search.
int FindLineEnd(const BYTE* from, const BYTE* to) {
    const size_t size = static_cast<size_t>(to - from);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        // The mask has one bit per byte, the lowest for the first byte. CR at byte 5 and LF at
        // byte 6 give 0x60, whose lowest set bit is 5, so the earlier of the two wins.
        const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr)));
        if (ends) return static_cast<int>(i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends))));
    }
#endif
    // Takes the last bytes, fewer than sixteen, one at a time, so that no load reaches past the
    // end of the range; without SSE2 it does the whole search.
    for (; i < size; ++i) {
        if (from[i] == kLF || from[i] == kCR) return static_cast<int>(i);
    }
    return -1;
}

// Copies n bytes into units when every one is below 0x80; false (output partly written) when
// one is not.
bool WidenAscii(const BYTE* bytes, int n, WCHAR* units) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto widen16 = [&](int at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        // The mask gathers the top bit of each byte, so it is zero only when all sixteen are below
        // 0x80.
        if (_mm_movemask_epi8(block)) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + at), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + at + 8), _mm_unpackhi_epi8(block, zero));
        return true;
    };
    // A length that is no multiple of sixteen ends with an overlapping step: for n = 20 the loop
    // widens bytes 0 to 15 and the last step bytes 4 to 19. Nothing outside the n bytes is read or
    // written.
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) {
            if (!widen16(i)) return false;
        }
        // The last bytes as the last sixteen, some of them widened again.
        return i == n || widen16(n - 16);
    }
    if (n >= 8) {
        auto widen8 = [&](int at) {
            const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
            if (_mm_movemask_epi8(block)) return false;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(units + at), _mm_unpacklo_epi8(block, zero));
            return true;
        };
        // The two steps overlap as above: for n = 11 they cover bytes 0 to 7 and 3 to 10.
        return widen8(0) && widen8(n - 8);
    }
#endif
    for (; i < n; ++i) {
        if (bytes[i] >= 0x80) return false;
        units[i] = static_cast<WCHAR>(bytes[i]);
    }
    return true;
}

}  // namespace

// Reading starts again at the front of the memory, so a caller that wants to keep unread bytes
// must have moved them there and counted them in fill.
void CBaseIO::Attach(BYTE* memory, int capacity, int fill) {
    m_window = memory;
    m_capacity = capacity;
    m_fill = fill;
    m_index = 0;
}

// Forgets the window's content and the end mark, but leaves the state and the last error for the
// caller to set.
void CBaseIO::Reset() {
    m_end = 0;
    m_index = 0;
    m_fill = 0;
    m_position = 0;
}

// Makes room behind the unread bytes: with m_index 10 and m_fill 14, four bytes move to the front
// and m_fill becomes 4. The source position stays, as nothing is consumed.
void CBaseIO::Compact() {
    const int left = m_fill - m_index;
    if (left > 0 && m_index > 0) std::memmove(m_window, m_window + m_index, static_cast<size_t>(left));
    m_fill = std::max(left, 0);
    m_index = 0;
}

// Takes CR LF or LF CR as one line end, but two equal characters as two, so that blank lines
// survive. The caller must stand on the line end; at the end of the data there is nothing to skip
// and that is a success.
BOOL CBaseIO::SkipLineEnd() {
    m_lastError = kNoError;
    if (m_index >= m_fill) return 1;
    const BYTE c = m_window[m_index];
    ++m_index;
    ++m_position;
    // The second half of a pair may still be in the source. Without the refill, the LF of a split
    // CR LF would be read as an empty line.
    if (m_index >= m_fill) {
        if (m_end) return 1;
        if (!Fill()) return 0;
    }
    if (m_index < m_fill) {
        const BYTE d = m_window[m_index];
        if ((c == kCR && d == kLF) || (c == kLF && d == kCR)) {
            ++m_index;
            ++m_position;
        }
    }
    return 1;
}

// The buffer holds count units with the closing zero. lineLength gets the bytes of the line
// without its line end, while the output keeps the line end where it fits. After a line that is
// too long the call fails with kLineTooLong, but the next call goes on with the following line.
BOOL CBaseIO::ReadLine(WCHAR* output, int count, int* lineLength, UINT codePage) {
    m_lastError = kNotReady;
    if (m_state != kReady) return 0;
    m_lastError = kNothing;
    if (!output || count < 2) return 0;
    int n = count - 1;
    if (!m_end && m_fill - m_index < n) {
        if (!Fill()) return 0;
    }
    // A window that cannot hold the longest line the caller takes limits lines to what it holds.
    if (!m_end && n > m_capacity - 2) n = std::max(m_capacity - 2, 1);

    const int remaining = m_fill - m_index;
    const int look = std::min(remaining, n);
    if (look <= 0) return 0;
    int length = FindLineEnd(m_window + m_index, m_window + m_index + look);

    // Fewer than n bytes before the end of the data are a last line without a line end. With count
    // 10, n is 9: eight such bytes are a line, nine are too long.
    if (length < 0 && (remaining >= n || !m_end)) {
        // Too long: skip to the line end, however many refills away it is.
        for (;;) {
            const int at = FindLineEnd(m_window + m_index, m_window + m_fill);
            if (at >= 0) {
                m_index += at;
                m_position += at;
                break;
            }
            m_position += m_fill - m_index;
            m_index = m_fill;
            if (m_end) break;
            if (!Fill()) return 0;
        }
        if (!SkipLineEnd()) return 0;
        // Set only after SkipLineEnd, which overwrites the last error.
        m_lastError = kLineTooLong;
        return 0;
    }
    if (length < 0) length = look;

    // Keep the line and the byte after its line end in the window, so that skipping the line end
    // never refills over the line's own bytes.
    if (!m_end && m_index + length + 1 >= m_fill) {
        if (!Fill()) return 0;
    }
    // Taken after the refill above, because Fill may move the bytes and put m_index back to 0.
    const BYTE* line = m_window + m_index;
    if (lineLength) *lineLength = length;
    m_position += length;
    m_index += length;
    const int before = m_index;
    if (!SkipLineEnd()) return 0;
    const int ends = m_index - before;

    // Converts the whole line end if it leaves room, otherwise its first character only. For "ab"
    // with CR LF, n = 5 gives four units and n = 4 gives three, the LF being dropped.
    const int convert = length + ends < n ? length + ends : length + 1;
    int units = 0;
    // Most lines are plain ASCII: widened here, the converter is asked only for the others.
    if (convert > 0 && AsciiIsItself(codePage) && WidenAscii(line, convert, output)) units = convert;
    // If the conversion fails, the output is an empty string, yet the call succeeds and lineLength
    // still tells the line's bytes.
    if (convert > 0 && units == 0) {
        units = MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(line), convert, output, convert);
    }
    output[units > 0 ? units : 0] = 0;
    m_lastError = kNoError;
    return 1;
}

// Converts all 128 ASCII bytes at once and keeps the answer with its code page. ReadLine may widen
// bytes without the converter only where each of them maps to its own value.
bool CBaseIO::CheckAscii(UINT codePage) {
    char bytes[0x80];
    WCHAR units[0x80];
    for (int i = 0; i < 0x80; ++i)
        bytes[i] = char(i);
    const int count = MultiByteToWideChar(codePage, 0, bytes, 0x80, units, 0x80);
    bool same = count == 0x80;
    for (int i = 0; same && i < 0x80; ++i)
        same = units[i] == WCHAR(i);
    m_asciiCodePage = codePage;
    m_asciiChecked = true;
    m_asciiIsItself = same;
    return same;
}

// ---------------------------------------------------------------------------------------------

CMemIO::CMemIO(const void* block, int size) {
    // A null block or a negative size leaves the object in this state. The block is not copied, so
    // it must outlive the object.
    m_state = kFailed;
    m_lastError = kBeingMade;
    if (block && size >= 0) {
        m_block = static_cast<const BYTE*>(block);
        m_size = size;
        // The window is only read: Compact, the one operation that writes it, does nothing here.
        Attach(const_cast<BYTE*>(m_block), m_size, 0);
        m_state = kReady;
        m_lastError = kNoError;
    }
}

void CMemIO::Compact() {}

// The first call shows the whole rest of the block, so the end is marked at once; another Fill
// without a Seek in between is an error that fails the object.
BOOL CMemIO::Fill() {
    if (m_state != kReady || m_end) {
        m_state = kFailed;
        m_lastError = kFillFailed;
        return 0;
    }
    if (m_fill - m_index <= 0) {
        Attach(const_cast<BYTE*>(m_block) + m_offset, m_size - m_offset, m_size - m_offset);
        m_offset = m_size;
    }
    m_end = 1;
    return 1;
}

BOOL CMemIO::Read(void* buffer, int size, int* count) {
    m_lastError = kNotReady;
    if (m_state != kReady || !buffer || size <= 0) return 0;
    m_lastError = kNothing;
    const int left = m_size - m_offset;
    const int copied = std::min(size, left);
    if (copied > 0) std::memcpy(buffer, m_block + m_offset, static_cast<size_t>(copied));
    m_offset += copied;
    if (count) *count = copied;
    // A short read that copied something returns 1 but leaves kNothing as the last error, by which
    // the plug-ins recognise the end.
    if (copied < size) {
        m_end = 1;
        return left > 0;
    }
    m_lastError = kNoError;
    return 1;
}

// The old window is dropped even when the offset is refused. An offset equal to the size is
// refused too, so an empty block has no valid offset.
BOOL CMemIO::Seek(int offset) {
    m_lastError = kNotReady;
    if (m_state != kReady) return 0;
    m_lastError = kNothing;
    Reset();
    if (offset < 0 || offset >= m_size) return 0;
    m_offset = offset;
    m_position = offset;
    m_lastError = kNoError;
    return 1;
}

// ---------------------------------------------------------------------------------------------

CFunctIO::CFunctIO(CBaseIOPlugIn* source) : m_source(source) {
    m_state = kFailed;
    m_lastError = kBeingMade;
    m_memory = new (std::nothrow) BYTE[kWindowSize];
    if (!m_memory) return;
    Attach(m_memory, kWindowSize, 0);
    m_state = kMade;
    m_lastError = kNoError;
    // Opening belongs to construction: afterwards the object is either kReady or kFailed, and its
    // maker has to look at the state.
    Open();
    if (m_state == kFailed) {
        // Open has closed the source already; the failure and its cause stay as they are.
        delete[] m_memory;
        // The null pointer also tells the destructor not to close the source again.
        m_memory = nullptr;
        Attach(nullptr, 0, 0);
    }
}

CFunctIO::~CFunctIO() {
    if (m_memory) Close();
    delete[] m_memory;
}

BOOL CFunctIO::CloseSource() {
    const BOOL closed = m_source ? m_source->Close() : 0;
    Reset();
    return closed;
}

// Opens only from kMade. On a ready object it closes the source and fails with kBadOpen; an object
// that had failed before keeps its earlier error.
BOOL CFunctIO::Open() {
    if (m_state == kMade) {
        if (m_source && m_source->Open(CBaseIOPlugIn::kRead)) {
            m_state = kReady;
            m_lastError = kNoError;
            return 1;
        }
        CloseSource();
        m_state = kFailed;
        m_lastError = kOpenFailed;
        return 0;
    }
    CloseSource();
    if (m_state == kReady) m_lastError = kBadOpen;
    m_state = kFailed;
    return 0;
}

BOOL CFunctIO::Close() {
    const BOOL closed = m_source ? m_source->Close() : 0;
    if (closed) {
        m_state = kReady;
        m_lastError = kNoError;
    } else {
        m_state = kFailed;
        m_lastError = kCloseFailed;
    }
    Reset();
    return closed;
}

BOOL CFunctIO::Fill() {
    if (m_state != kReady || m_end || !m_memory) {
        m_state = kFailed;
        m_lastError = kFillFailed;
        return 0;
    }
    Compact();
    const int wanted = kWindowSize - m_fill;
    // A window full of unread bytes is a success without a read.
    if (wanted <= 0) return 1;
    const int got = m_source->Read(m_memory + m_fill, wanted);
    Attach(m_memory, kWindowSize, m_fill + std::max(got, 0));
    if (got < wanted) m_end = 1;
    // No bytes at the end of the source is a success, as with an empty file; no bytes anywhere
    // else is a read failure.
    if (got > 0 || m_source->AtEnd()) return 1;
    m_state = kFailed;
    m_lastError = kFillFailed;
    return 0;
}

// Continues where the source stands, which is behind whatever Fill has already taken into the
// window.
BOOL CFunctIO::Read(void* buffer, int size, int* count) {
    m_lastError = kNotReady;
    if (m_state != kReady || !buffer || size <= 0) return 0;
    m_lastError = kNothing;
    const int got = m_source->Read(buffer, size);
    if (got <= 0 && !m_source->AtEnd()) return 0;
    if (count) *count = std::max(got, 0);
    if (got == size) {
        m_lastError = kNoError;
        return 1;
    }
    m_end = 1;
    return got > 0;
}

BOOL CFunctIO::Seek(int offset) {
    m_lastError = kNotReady;
    if (m_state != kReady) return 0;
    m_lastError = kNothing;
    Reset();
    if (!m_source->Seek(offset)) return 0;
    m_position = offset;
    m_lastError = kNoError;
    return 1;
}

}  // namespace PPDParser
