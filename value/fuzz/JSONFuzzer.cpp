// libFuzzer entry of the JSON reader: any bytes must read as a value or as nil without a crash,
// a leak, undefined behaviour or unbounded time. A value that reads is written again, and that
// text must read as a value too.
#include "value/Value.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Value value = Value::FromJSON(std::string(reinterpret_cast<const char*>(data), size));
    if (value.IsNil())
        return 0;
    const std::string json = value.ToJSON();
    if (Value::FromJSON(json).IsNil())
        std::abort();
    value.ToString();
    return 0;
}
