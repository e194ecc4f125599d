#include "discovery/DNSServiceRecord.h"

#include <algorithm>
#include <utility>

#include <dns_sd.h>

#include "DNSCompat.h"

namespace {

// TXT records travel with a 16-bit length; anything past that cannot be a TXT record's byte.
uint16_t TXTLength(const std::string& txt) {
    PrepareCompatibilityLibrary();
    return static_cast<uint16_t>(std::min<size_t>(txt.size(), 0xFFFF));
}

// The value of the first item named key; empty when the item is missing or has no value.
std::string TXTValue(const std::string& txt, const char* key) {
    uint8_t length = 0;
    const void* data = TXTRecordGetValuePtr(TXTLength(txt), txt.data(), key, &length);
    return data ? std::string(static_cast<const char*>(data), length) : std::string();
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A resource path as a printer announces it, ready for Poco::URI::setPath, which decodes escapes
// and throws on a '%' that begins none: such a '%' stands for itself (a queue named "50%"), so it
// becomes the escape of a '%'. Every other text is left as it is.
std::string WithStrayPercentsEscaped(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == '%' && !(i + 2 < path.size() && IsHexDigit(path[i + 1]) && IsHexDigit(path[i + 2])))
            out += "25";
    }
    return out;
}

}  // namespace

DNSServiceRecord::DNSServiceRecord(std::string hostName, std::string hostAddress,
                                   std::string serviceName, std::string domain,
                                   std::string txtRecord, uint16_t port)
    : m_hostName(std::move(hostName)),
      m_hostAddress(std::move(hostAddress)),
      m_serviceName(std::move(serviceName)),
      m_domain(std::move(domain)),
      m_txtRecord(std::move(txtRecord)),
      m_port(port) {}

Poco::URI DNSServiceRecord::GetURI(const std::string& txtKey) const {
    const std::string path = TXTValue(m_txtRecord, txtKey.empty() ? "rp" : txtKey.c_str());
    Poco::URI uri;
    uri.setScheme("http");
    uri.setHost(m_hostAddress);
    uri.setPort(m_port);
    uri.setPath(WithStrayPercentsEscaped(path));
    return uri;
}

std::map<std::string, std::string> DNSServiceRecord::GetTXTRecords() const {
    std::map<std::string, std::string> items;
    const uint16_t length = TXTLength(m_txtRecord);
    const uint16_t count = TXTRecordGetCount(length, m_txtRecord.data());
    for (uint16_t index = 0; index < count; ++index) {
        char key[256];
        uint8_t valueLength = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, m_txtRecord.data(), index, sizeof(key), key,
                                    &valueLength, &value) != kDNSServiceErr_NoError ||
            key[0] == '\0')
            continue;
        items[key] = value ? std::string(static_cast<const char*>(value), valueLength)
                           : std::string();
    }
    return items;
}

bool DNSServiceRecord::NeedsCredentials() const {
    return TXTValue(m_txtRecord, "air") == "username,password";
}
