// The TLS client identity of one run of QMXPrint: a fresh RSA key and a self-signed certificate
// written into two temporary files readable by their owner only, and the process's default
// client TLS context built from them, which the IPP client uses for every secure connection.
#pragma once

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

#include <openssl/x509.h>

namespace Poco::Util {
class Application;
}

// Owns the two file names of the identity for one run: the names are made when the holder is,
// and whatever files carry them are deleted when it goes, on every way out of its scope.
class TLSIdentityFiles {
public:
    // Two names in a folder of the run's own ("tls.XXXXXX", made with mkdtemp, owner-only) in the
    // user's temporary folder of the machine root (GetTempPathW), which no other user can enter or
    // take a name in, whatever TMPDIR says; the folder goes with the holder. When the folder cannot
    // be made the names are empty, and writing the identity fails.
    TLSIdentityFiles();
    TLSIdentityFiles(std::string keyPath, std::string certificatePath);
    ~TLSIdentityFiles();

    TLSIdentityFiles(const TLSIdentityFiles&) = delete;
    TLSIdentityFiles& operator=(const TLSIdentityFiles&) = delete;

    const std::string& KeyPath() const { return m_keyPath; }
    const std::string& CertificatePath() const { return m_certificatePath; }

    // Deletes both files now (the names stay valid and may be written again).
    void Remove() noexcept;

private:
    std::string m_folder;
    std::string m_keyPath;
    std::string m_certificatePath;
};

// Makes the identity into the two files and installs the client context built from them as the
// process's default, with certificate pinning of printers (TLSIdentityPins.h). True when the
// context was installed; on failure "error" goes to the standard error stream.
bool SetUpTLSIdentity(Poco::Util::Application& application, const std::string& keyPath,
                      const std::string& certificatePath);

// Writes a new RSA-2048 key, encrypted under the pass phrase, into the key file and a
// self-signed SHA-256 certificate for it into the certificate file; both files are created
// readable and writable by their owner only. False when the key or certificate cannot be
// made; a file that cannot be written raises Poco::FileException.
bool CreateSelfSignedIdentity(const std::string& certificatePath, const std::string& commonName,
                              const std::string& passPhrase, const std::string& keyPath);

// Adds one extension (an OpenSSL NID such as NID_key_usage) made from its configuration text,
// with the certificate as its own issuer and subject. True when it was made and added.
bool AddCertificateExtension(const std::string& configurationText, X509* certificate,
                             int extensionId);

// Hands the pass phrase of the run to the TLS layer when it loads the key.
class KeyHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    KeyHandler();
    ~KeyHandler() override;

    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;
};

// The pass phrase of this process: random, made on first use and kept in memory only (never in
// a file, a log or the registry). Every call gives the same text.
const std::string& GetPassPhrase();
