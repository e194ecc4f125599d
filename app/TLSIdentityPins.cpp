#include "TLSIdentityPins.h"

#include "WinRegistryKey.h"

#include "ipp/ClientSettings.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>

#include <openssl/evp.h>

TLSCertificatePins::TLSCertificatePins(std::string registryKey)
    : m_registryKey(std::move(registryKey))
{
}

std::string TLSCertificatePins::Fingerprint(const std::string& certificateDer)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(certificateDer.data(), certificateDer.size(), digest, &size, EVP_sha256(),
                   nullptr) != 1)
        throw Poco::RuntimeException("SHA-256 is not available");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

bool TLSCertificatePins::Check(const std::string& printerUri, const std::string& certificateDer,
                               Poco::Logger& logger) const
{
    // Without a certificate there is nothing to recognise the printer by.
    if (certificateDer.empty()) {
        logger.error(Poco::format("Printer shows no TLS certificate (%s): nothing is sent to it",
                                  printerUri));
        return false;
    }
    const std::string seen = Fingerprint(certificateDer);
    std::string pinned;
    try {
        WinRegistryKey key(m_registryKey, true);
        if (key.exists() && key.exists(printerUri))
            pinned = key.getString(printerUri);
    } catch (const Poco::Exception& e) {
        logger.error(Poco::format("Pinned TLS certificate of %s cannot be read (%s): nothing is sent to it",
                                  printerUri, e.displayText()));
        return false;
    }
    if (pinned.empty()) {
        try {
            WinRegistryKey key(m_registryKey);
            key.setString(printerUri, seen);
            logger.information(Poco::format("TLS certificate of %s pinned (SHA-256 %s)", printerUri, seen));
        } catch (const Poco::Exception& e) {
            logger.warning(Poco::format("TLS certificate of %s cannot be pinned (%s)", printerUri,
                                        e.displayText()));
        }
        return true;
    }
    if (pinned == seen)
        return true;
    logger.error(Poco::format("TLS certificate of %s has changed (pinned SHA-256 %s, now %s): "
                              "nothing is sent to it",
                              printerUri, pinned, seen));
    return false;
}

void InstallCertificatePinning(Poco::Logger& logger, std::string registryKey)
{
    const TLSCertificatePins pins(std::move(registryKey));
    IPP::Client::SetPeerCertificateCheck(
        [pins, &logger](const std::string& printerUri, const std::string& certificateDer) {
            return pins.Check(printerUri, certificateDer, logger);
        });
}
