/*
 * Makes a TLS server context with a fresh key and a certificate signed by that same key. Both are
 * built in memory with OpenSSL, written to a temporary folder of this call's own, loaded by POCO
 * from there and removed.
 */
#include "tests/support/SelfSignedContext.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace TestSupport {

Poco::Net::Context::Ptr MakeSelfSignedServerContext(const std::string& commonName)
{
    namespace fs = std::filesystem;
    // Together with the process id this gives every call its own folder, also when threads or
    // programs run at the same time.
    static std::atomic<int> made{0};
    // POCO loads the key and certificate from files; they go again at once.
    const fs::path folder =
        fs::temp_directory_path() / ("test-tls-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    fs::create_directories(folder);
    const std::string keyPath = (folder / "key.pem").string();
    const std::string certPath = (folder / "cert.pem").string();

    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("no key or certificate for the test server");
    // Versions are counted from zero in the encoding, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now on for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The first -1 has OpenSSL measure the string, the second appends the entry at the end of the
    // name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    // Signing comes last because the signature covers the fields set above. It returns the
    // signature's length, so zero or less is a failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("certificate not signed");

    bool written = false;
    if (FILE* file = std::fopen(keyPath.c_str(), "w")) {
        written = PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        // fclose stands first so that it runs even after a failed write; its own result counts
        // too, since buffered data may reach the disk only then.
        written = std::fclose(file) == 0 && written;
    }
    if (FILE* file = std::fopen(certPath.c_str(), "w")) {
        written = PEM_write_X509(file, cert.get()) == 1 && written;
        written = std::fclose(file) == 0 && written;
    }
    Poco::Net::Context::Ptr context;
    if (written)
        context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyPath, certPath, "",
                                         Poco::Net::Context::VERIFY_NONE);
    // The context has read its files by now, so the folder can go.
    fs::remove_all(folder);
    if (!context) throw std::runtime_error("the test server's key and certificate could not be written");
    return context;
}

}  // namespace TestSupport
