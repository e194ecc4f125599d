/*
 * Contacts a local ippeveprinter over TLS with certificate pinning installed: the first request
 * leaves a pin in the registry under the printer's URI, and later requests pass or throw depending
 * on whether that pin still matches. The TLS identity and the pinning check are set up before the
 * first request. Changing the stored pin stands in for a changed certificate, so one printer
 * serves both cases.
 */
#include "TLSIdentity.h"
#include "TLSIdentityPins.h"
#include "WinRegistryKey.h"

#include "ipp/Client.h"
#include "ipp/ClientException.h"
#include "ipp/ClientSettings.h"
#include "tests/support/IppEvePrinter.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class PeerIdentityApp : public Poco::Util::Application {
public:
    // The test neither initialises nor runs the application, so the logger handed to the pinning
    // is named here.
    PeerIdentityApp() { setLogger(Poco::Logger::get("TLSIdentityPeerTest")); }
};

bool Exists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

TEST(TLSIdentityPeer, RealPrinterOverTLSIsPinnedAndRefusedWhenItsCertificateChanges)
{
    Poco::AutoPtr<PeerIdentityApp> app = new PeerIdentityApp;
    const std::string pinsKey = "HKEY_CURRENT_USER\\Software\\NOX\\PeerPins";
    // Declared outside the block so the paths outlive the identity files object, whose end must
    // have removed both files.
    std::string keyPath, certificatePath;
    {
        TLSIdentityFiles files;
        keyPath = files.KeyPath();
        certificatePath = files.CertificatePath();
        ASSERT_TRUE(SetUpTLSIdentity(*app, keyPath, certificatePath));
        InstallCertificatePinning(app->logger(), pinsKey);

        TestSupport::IppEvePrinter printer;
        {
            const IPP::Client::Printer handle(printer.Uri(), true, "", "");
            EXPECT_EQ(handle.GetAttributes({}).at("printer-name").ToString(), "TestPrinter");
        }
        const std::string pinned = WinRegistryKey(pinsKey, true).getString(printer.Uri());
        // The all-zero pin written below has this same length, so only its value differs.
        EXPECT_EQ(pinned.size(), 64u);
        // The same certificate again passes.
        EXPECT_NO_THROW(IPP::Client::Printer(printer.Uri(), true, "", "").GetAttributes({}));

        // Another certificate under the same URI: the operation fails and the pin stays.
        WinRegistryKey(pinsKey).setString(printer.Uri(), std::string(64, '0'));
        EXPECT_ANY_THROW(IPP::Client::Printer(printer.Uri(), true, "", "").GetAttributes({}));
        EXPECT_EQ(WinRegistryKey(pinsKey, true).getString(printer.Uri()), std::string(64, '0'));
        // The check is uninstalled before its registry key is deleted.
        IPP::Client::SetPeerCertificateCheck(nullptr);
        WinRegistryKey(pinsKey).deleteKey();
    }
    EXPECT_FALSE(Exists(keyPath));
    EXPECT_FALSE(Exists(certificatePath));
}

} // namespace
