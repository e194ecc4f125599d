// String soups: interned UTF-16 texts named by slots, and their compact image.
#pragma once

#include "driver/support/AutoMutex.h"
#include "driver/framework/ByteLayout.h"
#include "driver/framework/SoupSlotID.h"
#include "driver/framework/WellKnownKeywordTable.h"
#include "w32types.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The image of a soup (little-endian, packed): a header, a table of 32-bit offsets from the
// image's start, one per slot (0 for a text left out, which reads as empty), then the texts in
// UTF-8 in slot order, each ended by a zero byte.
struct SoupImageLayout {
    using TableOffset = PPDParser::LEField<DWORD, 0>;  // written as kHeaderSize
    using TableBytes = PPDParser::LEField<DWORD, 4>;
    using ImageSize = PPDParser::LEField<DWORD, 8>;
    using Count = PPDParser::LEField<DWORD, 12>;
    using Reserved = PPDParser::ReservedBytes<16, 32>;
    static constexpr DWORD kHeaderSize = 48;
    static_assert(PPDParser::Tiles<TableOffset, TableBytes, ImageSize, Count, Reserved>(0, kHeaderSize));
    // The table, wherever TableOffset puts it.
    using Table = PPDParser::LEArray<DWORD, 0>;
};

// A store of interned UTF-16 texts. Each text is kept once, in its own buffer, and named by its
// slot (its index in the store); the settings model passes slots around in place of texts. A
// soup can be written into an image and read back with the same slots, and it resolves the
// well-known keywords to its own slots and remembers them.
//
// Find, Add, FindOrAdd, GetString, Count, GetWellKnown, Serialize, Deserialize, Clear and
// CopyFrom lock the soup's mutex, which its owning thread may take again. A text handed out by
// GetString stays valid until the soup is cleared, refilled or destroyed.
class CBaseSoup {
public:
    CBaseSoup();
    virtual ~CBaseSoup();

    CBaseSoup(const CBaseSoup&) = delete;
    CBaseSoup& operator=(const CBaseSoup&) = delete;

    // The text's slot, added when the soup does not hold it yet; -1 for a null text. Finding and
    // adding happen under one lock, so one text never gets two slots from concurrent callers.
    virtual SoupSlotID FindOrAdd(const WCHAR* text);
    // The stored text of a slot; null for a slot out of range.
    virtual const WCHAR* GetString(SoupSlotID slot);
    // As FindOrAdd(text); the flag makes no difference.
    virtual SoupSlotID FindOrAdd(const std::u16string& text, bool flag);
    virtual SoupSlotID FindOrAdd(const std::u16string& text);
    // As FindOrAdd(text) of the text up to its first zero unit, if any. hash is the text's
    // HashText (driver/framework/TextHash.h), as a caller that has just looked the text up in an
    // index of its own already holds it: a soup hashed the same way takes it as it is.
    virtual SoupSlotID FindOrAdd(std::u16string_view text, uint32_t hash);
    // This soup's slot of a well-known keyword (ids 5000 to 5134); -1 for any other id. When the
    // soup does not hold the keyword, add decides whether it is added (else -1). The answer is
    // remembered until the soup is cleared, refilled or copied into.
    virtual SoupSlotID GetWellKnown(int32_t id, BOOL add);
    // Writes the image into buffer when it is given and large enough for the header and the
    // offset table. Answers the size of the image: without a buffer the size needed, with a
    // buffer below the header and table size that size (nothing written), else the bytes
    // written. Strings that do not fit in size are left out with offset 0 (read as empty).
    virtual DWORD Serialize(void* buffer, DWORD size);
    // Replaces the soup's texts by those of an image of at most size bytes, each in its slot.
    // An image whose header, offsets or terminators lie outside its bounds is refused with FALSE
    // and the soup is left as it was.
    virtual BOOL Deserialize(const void* image, DWORD size);
    // Drops every text (and the remembered well-known slots).
    virtual void Clear();
    // The number of slots.
    virtual int Count();
    // The slot of an equal text (unit for unit), or -1.
    virtual SoupSlotID Find(const WCHAR* text) = 0;
    // Stores a copy of the text in a new slot without looking for an equal text first (an image
    // read back keeps its slots that way); -1 for a null text or when memory runs out.
    virtual SoupSlotID Add(const WCHAR* text) = 0;

    // Makes this soup a copy of source, with the same slots.
    void CopyFrom(CBaseSoup& source);

    // Holds the soup's lock over a run of calls, such as the thousands of FindOrAdd of a table
    // writer: each call then takes it again as its owner, which costs far less than taking a
    // free lock.
    class Batch {
    public:
        explicit Batch(CBaseSoup& soup) : m_guard(soup.m_lock) {}

    private:
        AutoMutexLock m_guard;
    };

    // Size of the image header, which is also the offset of its offset table.
    static constexpr DWORD kImageHeaderSize = SoupImageLayout::kHeaderSize;

protected:
    // Appends a copy of a text of length units as the next slot and answers that slot (-1 when
    // memory runs out: the soup is then as it was).
    SoupSlotID Append(const WCHAR* text, size_t length);

    // The texts of the slots, terminated, in the blocks below: a soup of thousands of texts
    // costs a few allocations.
    std::vector<const WCHAR*> m_strings;
    AutoMutex m_lock;
    size_t m_total = 0;  // UTF-16 units stored, terminators included
    std::array<SoupSlotID, WellKnownKeywordTable::kCount> m_wellKnown;

private:
    // Small blocks: a soup holds a few thousand short texts.
    static constexpr size_t kBlockUnits = 2048;
    std::vector<std::unique_ptr<WCHAR[]>> m_blocks;
    WCHAR* m_next = nullptr;
    size_t m_left = 0;
};

// Orders texts by their UTF-16 units as unsigned values, a text before a longer one that starts
// with it: an exact, case-sensitive order.
struct LessSensitive {
    bool operator()(const WCHAR* a, const WCHAR* b) const;
    // The same order's equality (unit for unit) and a hash that agrees with it, for the
    // soup's index.
    struct Hash {
        size_t operator()(std::u16string_view text) const;
    };
    // Hash is HashText: a caller's HashText of a text serves the index as it is.
    static constexpr bool kHashIsTextHash = true;
    using Equal = std::equal_to<std::u16string_view>;
};

// A soup with an index from each stored text to its slot, texts equal unit for unit, hashed by
// Traits::Hash (a text is found by one hash and, as a rule, one comparison).
template <class Traits>
class CStrSoupTmplt : public CBaseSoup {
public:
    CStrSoupTmplt() = default;
    ~CStrSoupTmplt() override;

    SoupSlotID Find(const WCHAR* text) override;
    SoupSlotID Add(const WCHAR* text) override;
    // One search of the index: a text that is not there goes in where the search ended.
    SoupSlotID FindOrAdd(const WCHAR* text) override;
    SoupSlotID FindOrAdd(std::u16string_view text, uint32_t hash) override;
    using CBaseSoup::FindOrAdd;
    void Clear() override;

private:
    // One text of the open-addressed index (slot -1: a free cell); the text itself is the
    // soup's copy of the slot.
    struct Cell {
        uint32_t hash;  // the low bits of the text's hash
        int32_t slot;
    };
    // The cell of an equal text (unit for unit, text holding no zero unit), or the free cell
    // where it would go.
    Cell& Locate(std::u16string_view text, uint32_t hash);
    // FindOrAdd of a text holding no zero unit, with its Traits::Hash; under the lock.
    SoupSlotID FindOrAddLocked(std::u16string_view text, uint32_t hash);
    // Makes room for one more text; false when memory runs out.
    bool Reserve();

    std::vector<Cell> m_cells;  // a power of two of them (or none), at most half in use
    size_t m_used = 0;
};

extern template class CStrSoupTmplt<LessSensitive>;
