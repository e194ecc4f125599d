// libFuzzer entry of the TXT record reading of a discovered printer: any record bytes, as a
// printer on the network may announce them, must give its items, its printer URI, whether it
// asks for credentials and whether it carries the maker's marks, without a crash, an exception,
// a leak or undefined behaviour.
#include "discovery/DNSMakerMarks.h"
#include "discovery/DNSServiceRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DNSServiceRecord record("printer.local.", "192.0.2.7", "Printer", "local.",
                                  std::string(reinterpret_cast<const char*>(data), size), 631);
    const auto items = record.GetTXTRecords();
    record.GetURI().toString();
    record.GetURI("adminurl").toString();
    record.NeedsCredentials();
    DNSMakerMarks::IsMakerPrinter(items);
    return 0;
}
