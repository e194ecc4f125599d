// Trust on first use of printers' certificates: the first certificate a printer URI shows over
// TLS is remembered in the registry beside the application's settings, and a later connection
// to that URI that shows another certificate is refused before anything more is sent to it,
// credentials included.
#pragma once

#include <string>

namespace Poco {
class Logger;
}

class TLSCertificatePins {
public:
    // The application's settings key, under which the subkey of pinned certificates lives.
    static constexpr const char* DefaultKey =
        "HKEY_CURRENT_USER\\Software\\NOX\\IppPrinting\\PinnedCertificates";

    explicit TLSCertificatePins(std::string registryKey = DefaultKey);

    // True when the certificate (DER) is the one pinned for the printer URI, or when none was
    // pinned yet (it is then pinned). False when it differs, or when the pin cannot be read.
    bool Check(const std::string& printerUri, const std::string& certificateDer,
               Poco::Logger& logger) const;

    // Lowercase hexadecimal SHA-256 of the certificate (DER).
    static std::string Fingerprint(const std::string& certificateDer);

private:
    std::string m_registryKey;
};

// Makes the IPP client check every printer's certificate against the pins after the TLS
// handshake; a refusal is logged with the printer URI.
void InstallCertificatePinning(Poco::Logger& logger,
                               std::string registryKey = TLSCertificatePins::DefaultKey);
