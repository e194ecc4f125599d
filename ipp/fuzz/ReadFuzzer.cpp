// libFuzzer entry: any bytes given to Object::Read must give true or false, never a crash,
// a leak or a read outside the input; a refusal names its kind and an offset within the input.
// A message that decodes is encoded again, since the encoder must take whatever the decoder
// produced.
#include "ipp/IPPObject.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    IPP::Response response;
    response.SetURI(Poco::URI("ipp://localhost:631/printers/fuzz"));
    const bool read = response.Read(in);
    const IPP::ReadError& error = response.GetReadError();
    if (read != (error.code == IPP::ReadError::None) || error.offset > size || read != error.what.empty())
        std::abort();
    if (read) {
        std::ostringstream out;
        response.Write(out);
        std::ostringstream dump;
        response.Dump(dump);
    }
    return 0;
}
