// Buffered line readers of the PPD reader: lines of a code page delivered as UTF-16.
#pragma once

#include "win32.h"

namespace PPDParser {

class CBaseIOPlugIn;

// Reads lines from a window of buffered bytes. A line ends at CR, LF, CR LF or LF CR; the
// delivered text keeps its line end. Nothing throws; a reader that failed stays failed.
class CBaseIO {
public:
    // States.
    static constexpr int kReady = 0;
    static constexpr int kMade = 1;
    static constexpr int kFailed = 2;

    // Last errors.
    static constexpr int kNoError = 0;
    static constexpr int kBeingMade = 1;
    static constexpr int kBadOpen = 2;
    static constexpr int kOpenFailed = 3;
    static constexpr int kNotReady = 4;
    static constexpr int kCloseFailed = 5;
    static constexpr int kFillFailed = 6;
    static constexpr int kNothing = 7;    // after ReadLine: the normal end of the text
    static constexpr int kLineTooLong = 8;

    CBaseIO() = default;

    CBaseIO(const CBaseIO&) = delete;
    CBaseIO& operator=(const CBaseIO&) = delete;

    // Consumes one line end at the read index (CR LF and LF CR count as one); 0 when a refill
    // failed.
    virtual BOOL SkipLineEnd();
    virtual void Attach(BYTE* memory, int capacity, int fill);
    // Forgets the window's bytes, the end flag and the position.
    virtual void Reset();
    // Moves the unconsumed bytes to the start of the window.
    virtual void Compact();
    virtual BOOL Fill() = 0;
    virtual ~CBaseIO() = default;
    virtual BOOL Seek(int offset) = 0;

    // Delivers the next line into output (count units with the terminator), converted from the
    // code page, and its byte length without the line end into *lineLength (may be null).
    // Lines of up to count - 2 bytes keep their whole line end; a line of count - 1 bytes keeps
    // only the first unit of it. Answers 1 for a line, else 0 with the last error telling why:
    // kNothing at the end of the text; kLineTooLong when a line longer than count - 1 bytes was
    // skipped whole, after which reading goes on with the next line; anything else is a failure.
    virtual BOOL ReadLine(WCHAR* output, int count, int* lineLength, UINT codePage);

    // Bytes from the current read offset of the data, not through the window.
    virtual BOOL Read(void* buffer, int size, int* count) = 0;

    int State() const { return m_state; }
    int LastError() const { return m_lastError; }
    // Offset in the source of the next byte to consume.
    int Position() const { return m_position; }

protected:
    int m_state = kFailed;
    int m_lastError = kBeingMade;
    int m_end = 0;
    int m_position = 0;
    BYTE* m_window = nullptr;
    int m_fill = 0;
    int m_index = 0;
    int m_capacity = 0;

private:
    // True when the code page turns every byte below 0x80 into the same code unit, as the
    // converter itself answers (asked once per code page and reader): a line of such bytes is
    // then widened without it.
    bool AsciiIsItself(UINT codePage) {
        return m_asciiChecked && m_asciiCodePage == codePage ? m_asciiIsItself : CheckAscii(codePage);
    }
    // Asks the converter whether the code page maps ASCII to itself, and remembers the answer.
    bool CheckAscii(UINT codePage);

    UINT m_asciiCodePage = 0;
    bool m_asciiChecked = false;
    bool m_asciiIsItself = false;
};

// A reader over a memory block owned by the caller, which must outlive the reader. A null block
// makes a failed reader.
class CMemIO : public CBaseIO {
public:
    CMemIO(const void* block, int size);

    // The window is the caller's block and is never moved.
    void Compact() override;
    BOOL Fill() override;
    BOOL Seek(int offset) override;
    BOOL Read(void* buffer, int size, int* count) override;

private:
    const BYTE* m_block = nullptr;
    int m_size = 0;
    int m_offset = 0;
};

// A reader over any byte source through a window of kWindowSize bytes. It opens the source for
// reading when made; a source that cannot be opened leaves it failed with kOpenFailed. The
// source is not owned: the caller deletes it after the reader. Whatever the caller's buffer,
// a line must fit the window with its line end: longer ones (over kWindowSize - 3 bytes before
// the last window of the text) are skipped as too long.
class CFunctIO : public CBaseIO {
public:
    static constexpr int kWindowSize = 10240;

    explicit CFunctIO(CBaseIOPlugIn* source);
    ~CFunctIO() override;

    BOOL Fill() override;
    BOOL Seek(int offset) override;
    BOOL Read(void* buffer, int size, int* count) override;
    virtual BOOL Open();
    virtual BOOL Close();

private:
    BOOL CloseSource();

    CBaseIOPlugIn* m_source;
    BYTE* m_memory = nullptr;
};

}  // namespace PPDParser
