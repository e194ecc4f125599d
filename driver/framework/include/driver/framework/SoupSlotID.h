// The slot of an interned text in a string soup.
#pragma once

#include <compare>
#include <cstdint>

// A signed 32-bit index into a string soup; every negative value means "no text". Tables and
// records keep slots in 16 bits, where -1 again means none.
class SoupSlotID {
public:
    constexpr SoupSlotID() = default;
    constexpr SoupSlotID(int32_t value) : m_value(value) {}

    constexpr int32_t Value() const { return m_value; }
    constexpr bool IsValid() const { return m_value >= 0; }
    constexpr bool IsInvalid() const { return m_value < 0; }

    friend constexpr bool operator==(SoupSlotID a, SoupSlotID b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(SoupSlotID a, SoupSlotID b) { return a.m_value != b.m_value; }
    friend constexpr std::strong_ordering operator<=>(SoupSlotID a, SoupSlotID b) {
        return a.m_value <=> b.m_value;
    }

private:
    int32_t m_value = -1;
};
