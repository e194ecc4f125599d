// The job header: "%%QMX" key lines at the very start of a spooled PostScript job.
#pragma once

#include "win32.h"

#include <map>
#include <string>

// Writes and parses the job header that the rendering plug-in puts in front of each job and
// that the port monitor and QMXPrint read back. Each line is "key: value\n" in UTF-8; the
// first three lines are the kind tag, the header's byte size and a checksum of the other
// lines, as eight upper-case hexadecimal digits each; the remaining keys follow in the order
// of their UTF-16 code units. Nothing throws.
class CQMXPrintHeader {
public:
    // Parse states. A newly built header is complete, so that it can be written.
    static constexpr int kComplete = 0;
    static constexpr int kInvalid = 1;
    static constexpr int kIncomplete = 2;

    static constexpr const WCHAR* kKeyPrefix = u"%%QMX";
    static constexpr int kKeyPrefixLength = 5;
    static constexpr const WCHAR* kIdKey = u"%%QMXID";
    static constexpr const WCHAR* kHeaderSizeKey = u"%%QMXHeaderSize";
    static constexpr const WCHAR* kCheckSumKey = u"%%QMXCheckSum";
    // The value of kIdKey: the kind tag of this header format.
    static constexpr const WCHAR* kTag = u"6DBB9AA9-A7A3-4cda-B004-797F7726D078";

    // Limits of one parsed line: the key with its prefix, the value, and the line's bytes
    // with its line end.
    static constexpr int kMaxKeyLength = 127;
    static constexpr int kMaxValueLength = 4095;
    static constexpr int kMaxLineBytes = 4095;

    CQMXPrintHeader();
    virtual ~CQMXPrintHeader();

    // Reads a header from the start of a block of job bytes and sets the state: complete when
    // the lines add up to exactly the stated header size and the kind tag and checksum match;
    // invalid for a line that is not a header line, a foreign tag, more bytes than the stated
    // size or a wrong checksum; incomplete when the block ends first. A header completes only
    // within one call; the entries read stay stored whatever the state. The bytes after the
    // header are never looked at.
    void Parse(const void* data, DWORD length);
    int GetState() const { return m_state; }

    // The stored value, or null when the key is absent or null. The pointer stays valid until
    // the entry changes or the header is destroyed.
    const WCHAR* GetValue(const WCHAR* key) const;
    // The value read as a hexadecimal number (leading blanks and a sign allowed, reading stops
    // at the first other character, 0xFFFFFFFF on overflow); 0 when the key is absent.
    DWORD GetHexValue(const WCHAR* key) const;
    bool HasKey(const WCHAR* key) const;

    // Stores or replaces an entry. Refused (false, nothing changes) for a null key, a key that
    // does not begin with "%%QMX", a null value, or a value holding CR or LF, which would
    // inject header lines.
    bool SetValue(const WCHAR* key, const WCHAR* value);
    // Stores the number as eight upper-case hexadecimal digits, under the rules of SetValue.
    bool SetHexValue(const WCHAR* key, DWORD number);

    // Serialises a complete header into buffer and ends it with a NUL. Returns the header's
    // byte count plus one; a null buffer, or one whose capacity is below that count, only
    // measures and is not touched. Returns 0 when the header is not complete (nothing is
    // written then). The size and checksum lines are made afresh on every call.
    DWORD Write(char* buffer, DWORD capacity);

    // True when the key is non-null and begins with "%%QMX".
    static bool IsHeaderKey(const WCHAR* key);

    // The header's checksum folded over more bytes: h = h * 9 XOR b for each byte b taken as
    // a signed 8-bit value, modulo 2^32.
    static DWORD Checksum(const void* bytes, size_t count, DWORD start = 0);

protected:
    using Entries = std::map<std::u16string, std::u16string>;

    int m_state = kComplete;
    Entries m_entries;
};
