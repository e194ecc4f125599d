#include "PrintSettings.h"

#include "value/Value.h"

#include <charconv>
#include <map>

namespace {

const char* const kOneSided = "one-sided";
const char* const kTwoSidedLongEdge = "two-sided-long-edge";

// A whole decimal integer (optional minus sign, digits, nothing else) that fits an int.
bool ParseInt(const std::string& text, int& number)
{
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, number);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

}  // namespace

std::string PrintSettings::ToJSON(const PrintSettings& settings)
{
    std::map<std::string, Value> map;
    if (settings.sides == TwoSidedLongEdge) {
        map["sides"] = Value(kTwoSidedLongEdge);
    } else if (settings.sides == OneSided) {
        map["sides"] = Value(kOneSided);
    }
    map["copies"] = Value(settings.copies);
    map["printer"] = Value(settings.printerName);
    map["uri"] = Value(settings.printerURI);
    map["auth"] = Value(settings.auth);
    map["reqcreds"] = Value(settings.reqcreds);
    return Value(std::move(map)).ToJSON();
}

bool PrintSettings::FromJSON(const std::string& text, PrintSettings& settings)
{
    settings = PrintSettings();
    try {
        const std::map<std::string, Value> map = Value::FromJSON(text).ToMap();

        const std::string sides = LookupValue(map, "sides", Value()).ToString();
        if (sides == kOneSided) {
            settings.sides = OneSided;
        } else if (sides == kTwoSidedLongEdge) {
            settings.sides = TwoSidedLongEdge;
        }

        if (!ParseInt(LookupValue(map, "copies", Value()).ToString(), settings.copies)) {
            settings.copies = 1;
        }

        const auto present = [&map](const char* key) {
            const auto it = map.find(key);
            return it != map.end() && !it->second.IsNil() ? &it->second : nullptr;
        };
        if (const Value* printer = present("printer")) {
            settings.printerName = printer->ToString();
        }
        if (const Value* uri = present("uri")) {
            settings.printerURI = uri->ToString();
        }
        if (const Value* auth = present("auth")) {
            settings.auth = auth->IsTrue();
        }
        if (const Value* reqcreds = present("reqcreds")) {
            settings.reqcreds = reqcreds->IsTrue();
        }
    } catch (...) {
        return false;
    }
    return true;
}
