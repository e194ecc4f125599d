// JSON text of a Value: the compact writer and the lenient, never-throwing reader.
#include "value/Value.h"

#include "platform/utf/Utf.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <istream>
#include <locale>
#include <sstream>

using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

namespace {

void WriteJSONString(std::ostream& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for control
        // characters and index hex out of bounds. As unsigned they are written unchanged, which
        // keeps UTF-8 text intact.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case 0x08: out << "\\b"; break;
        case 0x09: out << "\\t"; break;
        case 0x0A: out << "\\n"; break;
        case 0x0C: out << "\\f"; break;
        case 0x0D: out << "\\r"; break;
        default:
            if (byte < 0x20)
                out << "\\u00" << hex[byte >> 4] << hex[byte & 0xF];
            else
                out.put(c);
        }
    }
    out.put('"');
}

} // namespace

// Writes without spaces and calls itself for nested values; map members come out in key order.
// Kinds not tested here, such as nil and pointers, become null. Numbers follow the stream's
// locale, so a caller passing its own stream must see to that, as ToJSON does.
void Value::WriteJSON(std::ostream& out) const
{
    if (auto flag = Get<bool>()) {
        out << (*flag ? "true" : "false");
    } else if (auto number = Get<int>()) {
        out << *number;
    } else if (auto number = Get<long long>()) {
        out << *number;
    } else if (auto number = Get<double>()) {
        // JSON has no infinity or NaN; null keeps the text readable.
        if (std::isfinite(*number))
            out << *number;
        else
            out << "null";
    } else if (std::string_view text; ViewText(text)) {
        WriteJSONString(out, text);
    } else if (auto list = Get<ValueList>()) {
        out.put('[');
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it != list->begin())
                out.put(',');
            it->WriteJSON(out);
        }
        out.put(']');
    } else if (auto map = Get<ValueMap>()) {
        out.put('{');
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (it != map->begin())
                out.put(',');
            WriteJSONString(out, it->first);
            out.put(':');
            it->second.WriteJSON(out);
        }
        out.put('}');
    } else {
        out << "null";
    }
}

std::string Value::ToJSON() const
{
    std::ostringstream out;
    // A locale with digit grouping could write 1000 as 1,000, which inside a list would read back
    // as two elements.
    out.imbue(std::locale::classic());
    WriteJSON(out);
    return out.str();
}

namespace {

// Raised inside the reader on any malformed or truncated text; ReadJSON turns it into nil.
struct JSONSyntaxError : std::exception {};

// Reads one JSON value character by character, leaving the first character after it in
// the stream. Recursion is bounded by Value::MaxJSONDepth.
class JSONReader {
public:
    explicit JSONReader(std::istream& in) : m_in(in) {}

    // Chooses the reader from the next character without consuming it. The depth counts the
    // containers around the value: in [[1]] the outer array is read at depth 1 and the inner at 2.
    // Any other character, and the end of the data, goes to ReadNumber, which fails unless a
    // number starts there.
    Value ReadValue(int depth)
    {
        SkipSpace();
        switch (Peek()) {
        case '"': return Value(ReadString());
        case '[': return ReadArray(depth + 1);
        case '{': return ReadObject(depth + 1);
        case 't': ReadWord("true"); return Value(true);
        case 'f': ReadWord("false"); return Value(false);
        // The cast selects the void* constructor; the one for const char* would turn a null
        // pointer into an empty text.
        case 'n': ReadWord("null"); return Value(static_cast<void*>(nullptr));
        default: return ReadNumber();
        }
    }

private:
    static constexpr int EndOfData = std::char_traits<char>::eof();
    static constexpr std::uint64_t LargestPositive = 9223372036854775807ULL;
    // The magnitude of the lowest long long, one more than the highest.
    static constexpr std::uint64_t LargestNegative = 9223372036854775808ULL;

    [[noreturn]] static void Fail() { throw JSONSyntaxError(); }

    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }

    int Peek() { return m_in.peek(); }

    // Consumes one character and fails at the end of the data, which is what ends the loop in
    // ReadString when the closing quote is absent.
    int Take()
    {
        const int c = m_in.get();
        if (c == EndOfData)
            Fail();
        return c;
    }

    // Accepts vertical tab and form feed too, which the JSON standard does not count as white
    // space.
    void SkipSpace()
    {
        for (;;) {
            const int c = Peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
                return;
            m_in.get();
        }
    }

    // Checks only the letters of the word. With "truex" the value is true and the x stays in the
    // stream, where an enclosing array or object then fails on it.
    void ReadWord(const char* word)
    {
        for (const char* p = word; *p; ++p)
            if (Take() != *p)
                Fail();
    }

    // Appends digit to number unless the result would exceed limit.
    static bool Accumulate(std::uint64_t& number, int digit, std::uint64_t limit)
    {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        // Tests before multiplying, so nothing can overflow. With the limit 9223372036854775807
        // and the number 922337203685477580, digit 7 gives (limit - 7) / 10 = 922337203685477580
        // and passes, while digit 8 gives 922337203685477579 and is refused. A refusal leaves the
        // number as it was.
        if (number > (limit - d) / 10)
            return false;
        number = number * 10 + d;
        return true;
    }

    // Reads exactly four hex digits, the highest first: 00e9 gives 14 * 16 + 9 = 233.
    unsigned ReadHexUnit()
    {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = Take();
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                Fail();
            unit = unit * 16 + digit;
        }
        return unit;
    }

    unsigned ReadEscapedCodePoint()
    {
        const unsigned unit = ReadHexUnit();
        // A low surrogate only ever ends a pair: alone it is no character.
        if (w32utf::IsLowSurrogate(unit)) Fail();
        if (!w32utf::IsHighSurrogate(unit)) return unit;
        if (Take() != '\\' || Take() != 'u')
            Fail();
        const unsigned low = ReadHexUnit();
        if (!w32utf::IsLowSurrogate(low)) Fail();
        const char16_t pair[] = {char16_t(unit), char16_t(low)};
        return w32utf::DecodeUtf16Char(std::u16string_view(pair, 2)).code;
    }

    std::string ReadString()
    {
        if (Take() != '"')
            Fail();
        std::string text;
        for (;;) {
            const int c = Take();
            if (c == '"')
                return text;
            // Bytes outside an escape are taken as they are, line breaks and multi-byte characters
            // included.
            if (c != '\\') {
                text += static_cast<char>(c);
                continue;
            }
            switch (const int escaped = Take()) {
            case '"':
            case '/':
            case '\\': text += static_cast<char>(escaped); break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'u':
                w32utf::AppendUtf8(text, ReadEscapedCodePoint());
                break;
            default: Fail();
            }
        }
    }

    // Collects integer, fraction and exponent apart and combines them at the end. A result with no
    // fraction and a zero exponent becomes a long long, anything else a double: 1.0 gives the
    // integer 1, 1e2 the double 100, and -12.5e1 is (12 + 0.5) * 10 with the sign put on last,
    // -125.
    Value ReadNumber()
    {
        bool negative = false;
        if (Peek() == '-') {
            Take();
            negative = true;
        }

        std::uint64_t integer = 0;
        const int first = Peek();
        // Nothing may follow a leading zero in the integer part: 012 is read as 0 with 12 left in
        // the stream.
        if (first == '0') {
            Take();
        } else if (first >= '1' && first <= '9') {
            // The sign decides the limit, so -9223372036854775808 is read while the same digits
            // without the minus fail. The limit holds for the integer part even when a fraction or
            // exponent follows.
            const std::uint64_t limit = negative ? LargestNegative : LargestPositive;
            while (IsDigit(Peek()))
                if (!Accumulate(integer, Take(), limit))
                    Fail();
        } else {
            Fail();
        }

        // Fraction digits beyond what 64 bits hold add nothing a double could keep.
        std::uint64_t fraction = 0;
        int fractionDigits = 0;
        if (Peek() == '.') {
            Take();
            if (!IsDigit(Peek()))
                Fail();
            // Once a digit has been refused, later ones must be dropped as well: a smaller digit
            // might still fit but would land in the wrong decimal place. They are consumed all the
            // same, so that reading goes on after the number.
            bool full = false;
            while (IsDigit(Peek())) {
                const int digit = Take();
                if (!full && Accumulate(fraction, digit, LargestPositive))
                    ++fractionDigits;
                else
                    full = true;
            }
        }

        long long exponent = 0;
        if (Peek() == 'e' || Peek() == 'E') {
            Take();
            bool negativeExponent = false;
            if (Peek() == '+' || Peek() == '-')
                negativeExponent = Take() == '-';
            if (!IsDigit(Peek()))
                Fail();
            std::uint64_t magnitude = 0;
            const std::uint64_t limit = negativeExponent ? LargestNegative : LargestPositive;
            while (IsDigit(Peek()))
                if (!Accumulate(magnitude, Take(), limit))
                    Fail();
            // Negating in unsigned arithmetic also covers the magnitude 9223372036854775808, which
            // has no positive long long.
            exponent = negativeExponent ? static_cast<long long>(0 - magnitude)
                                        : static_cast<long long>(magnitude);
        }

        // The digit count keeps leading zeros in effect: .05 has fraction 5 and two digits, so 5 /
        // 100.
        const double fractionValue =
            fractionDigits ? static_cast<double>(fraction) / std::pow(10.0, fractionDigits) : 0.0;
        if (fractionValue == 0.0 && exponent == 0) {
            return Value(negative ? static_cast<long long>(0 - integer)
                                  : static_cast<long long>(integer));
        }

        double number = static_cast<double>(integer) + fractionValue;
        // A zero mantissa stays zero whatever the exponent (no 0 * infinity).
        if (number != 0.0)
            number *= std::pow(10.0, static_cast<double>(exponent));
        // A number too large for a double, such as 1e400, fails the whole text; one too small,
        // such as 1e-400, becomes 0.
        if (!std::isfinite(number))
            Fail();
        return Value(negative ? -number : number);
    }

    // Called with '[' still unread. The depth is checked before any element is read, which bounds
    // the recursion. After a comma ReadValue must find a value, so [1,] fails.
    Value ReadArray(int depth)
    {
        if (depth > Value::MaxJSONDepth)
            Fail();
        Take();
        ValueList list;
        SkipSpace();
        if (Peek() == ']') {
            Take();
            return Value(std::move(list));
        }
        for (;;) {
            list.push_back(ReadValue(depth));
            SkipSpace();
            const int c = Peek();
            if (c == ',') {
                Take();
            } else if (c == ']') {
                Take();
                return Value(std::move(list));
            } else {
                Fail();
            }
        }
    }

    // Works as ReadArray does, with '{' still unread. Every round needs a quoted key, so a comma
    // right before the closing brace fails, whereas {"a", "b": 1} gives a map with b alone.
    Value ReadObject(int depth)
    {
        if (depth > Value::MaxJSONDepth)
            Fail();
        Take();
        ValueMap map;
        SkipSpace();
        if (Peek() == '}') {
            Take();
            return Value(std::move(map));
        }
        for (;;) {
            SkipSpace();
            std::string key = ReadString();
            SkipSpace();
            // A key without a colon is dropped and the text goes on after it.
            if (Peek() == ':') {
                Take();
                Value member = ReadValue(depth);
                // When a key appears twice, the later value wins.
                map.insert_or_assign(std::move(key), std::move(member));
                SkipSpace();
            }
            const int c = Peek();
            if (c == ',') {
                Take();
            } else if (c == '}') {
                Take();
                return Value(std::move(map));
            } else {
                Fail();
            }
        }
    }

    std::istream& m_in;
};

} // namespace

// Reads one value and leaves the rest of the stream unread, so values that follow one another can
// be read by repeated calls. After a failure the result is nil, never a partly filled container,
// and the characters read so far stay consumed.
Value Value::ReadJSON(std::istream& in)
{
    // The reader works on the stream's state bits alone; the caller's exception mask is
    // lifted meanwhile so that nothing escapes, and put back afterwards.
    const std::ios_base::iostate mask = in.exceptions();
    Value result;
    try {
        in.exceptions(std::ios_base::goodbit);
        result = JSONReader(in).ReadValue(0);
    } catch (...) {
        result = Value();
    }
    try {
        // Throws when the caller's mask covers a state bit the parse left set; the mask
        // is back in place all the same.
        in.exceptions(mask);
    } catch (...) {
    }
    return result;
}

// Text after the first value is ignored: "1 2" gives 1. The outer try also covers setting up the
// stream, which copies the text and can run out of memory.
Value Value::FromJSON(const std::string& text)
{
    try {
        std::istringstream in(text);
        return ReadJSON(in);
    } catch (...) {
        return Value();
    }
}
