// One service found by DNS-SD: the instance name under which every service map keeps it, where
// it lives (host name, IPv4 address, port) and its TXT record as the raw bytes received.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <Poco/URI.h>

class DNSServiceRecord {
public:
    DNSServiceRecord() = default;
    // port in host byte order; txtRecord the TXT record's bytes (length-prefixed items).
    DNSServiceRecord(std::string hostName, std::string hostAddress, std::string serviceName,
                     std::string domain, std::string txtRecord, uint16_t port);

    // The host target of the resolve reply.
    const std::string& GetHostName() const { return m_hostName; }
    // Dotted IPv4 text; empty when the address look-up gave none.
    const std::string& GetHostAddress() const { return m_hostAddress; }
    const std::string& GetServiceName() const { return m_serviceName; }
    const std::string& GetDomain() const { return m_domain; }
    const std::string& GetTXTRecord() const { return m_txtRecord; }
    uint16_t GetPort() const { return m_port; }

    void SetHostName(const std::string& hostName) { m_hostName = hostName; }
    void SetHostAddress(const std::string& hostAddress) { m_hostAddress = hostAddress; }
    void SetServiceName(const std::string& serviceName) { m_serviceName = serviceName; }
    void SetDomain(const std::string& domain) { m_domain = domain; }
    void SetTXTRecord(const std::string& txtRecord) { m_txtRecord = txtRecord; }
    void SetPort(uint16_t port) { m_port = port; }

    // The printer's address: "http", the host address, the port, and as path the TXT value of
    // txtKey ("rp" when txtKey is empty; an empty path when the item is missing or has no
    // value). The text form puts "/" before a path that lacks one and leaves out port 80.
    Poco::URI GetURI(const std::string& txtKey = std::string()) const;

    // Every readable TXT item as key -> value: an item without "=" or with nothing after it
    // gives an empty value, a later item with the same key replaces an earlier one, and an
    // item that cannot be read (no key, a key longer than 255 bytes, a length past the
    // record's end) is skipped.
    std::map<std::string, std::string> GetTXTRecords() const;

    // True when the TXT value of "air" is exactly "username,password": the printer wants
    // credentials.
    bool NeedsCredentials() const;

private:
    std::string m_hostName;
    std::string m_hostAddress;
    std::string m_serviceName;
    std::string m_domain;
    std::string m_txtRecord;
    uint16_t m_port = 0;
};
