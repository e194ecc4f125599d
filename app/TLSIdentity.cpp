#include "TLSIdentity.h"

#include "TLSIdentityPins.h"

#include "win32.h"
#include "platform/utf/Utf.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/Application.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace {

const int KeyBits = 2048;
const std::size_t PassPhraseBytes = 32;
// The end of validity: 2038-01-19 03:14:00 UTC, the last whole minute a signed 32-bit time holds.
const std::time_t NotAfterSeconds = 2147483640;

const char* const OrganisationalUnit = "Corvani Mobile";
const char* const Organisation = "Velmont Systems";
const char* const MakerCity = "San Jose";
const char* const MakerWebAddress = "www.velmont-systems.example";
const char* const MakerContactAddress = "support@velmont-systems.example";

const char* const KeyUsage =
    "critical,digitalSignature,keyEncipherment,dataEncipherment,keyCertSign,cRLSign";
const char* const BasicConstraints = "critical,CA:TRUE";

const char* const CipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
// Fewer key shares to offer and compute in each handshake.
const char* const EcdhGroups = "X25519:P-256";

// Keeps the pass phrase for the life of the process and wipes it at the end.
struct PassPhraseState {
    std::string text;
    ~PassPhraseState() { OPENSSL_cleanse(text.data(), text.size()); }
};

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens a new file that only its owner may read or write. A file of that name is removed
// first; one that cannot be removed (someone else's) makes the open fail rather than be reused.
std::unique_ptr<std::FILE, FileCloser> CreateOwnerOnly(const std::string& path)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw Poco::CreateFileException(path);
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        throw Poco::CreateFileException(path);
    }
    return std::unique_ptr<std::FILE, FileCloser>(file);
}

void CloseWritten(std::unique_ptr<std::FILE, FileCloser> file, const std::string& path)
{
    std::FILE* raw = file.release();
    if (std::fflush(raw) != 0 || ::fsync(::fileno(raw)) != 0) {
        std::fclose(raw);
        throw Poco::WriteFileException(path);
    }
    if (std::fclose(raw) != 0)
        throw Poco::WriteFileException(path);
}

bool AddNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                      -1, 0) == 1;
}

} // namespace

TLSIdentityFiles::TLSIdentityFiles()
{
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH)
        return;
    std::string folder = w32utf::Utf16ToUtf8(std::u16string_view(buffer, length));
    if (folder.back() != '/')
        folder += '/';
    folder += "tls.XXXXXX";
    if (!::mkdtemp(folder.data()))
        return;
    m_folder = folder;
    m_keyPath = m_folder + "/client.key";
    m_certificatePath = m_folder + "/client.pem";
}

TLSIdentityFiles::TLSIdentityFiles(std::string keyPath, std::string certificatePath)
    : m_keyPath(std::move(keyPath)), m_certificatePath(std::move(certificatePath))
{
}

TLSIdentityFiles::~TLSIdentityFiles()
{
    Remove();
    if (!m_folder.empty())
        ::rmdir(m_folder.c_str());
}

void TLSIdentityFiles::Remove() noexcept
{
    for (const std::string* path : {&m_keyPath, &m_certificatePath}) {
        if (!path->empty())
            ::unlink(path->c_str());
    }
}

const std::string& GetPassPhrase()
{
    static PassPhraseState state = [] {
        unsigned char random[PassPhraseBytes];
        if (RAND_bytes(random, sizeof random) != 1)
            throw Poco::RuntimeException("no random bytes for the key's pass phrase");
        // Printable, so that every TLS layer takes it as a text.
        static const char digits[] = "0123456789abcdef";
        PassPhraseState made;
        made.text.reserve(2 * sizeof random);
        for (unsigned char byte : random) {
            made.text.push_back(digits[byte >> 4]);
            made.text.push_back(digits[byte & 0x0F]);
        }
        OPENSSL_cleanse(random, sizeof random);
        return made;
    }();
    return state.text;
}

KeyHandler::KeyHandler() : Poco::Net::PrivateKeyPassphraseHandler(false) {}

KeyHandler::~KeyHandler() = default;

void KeyHandler::onPrivateKeyRequested(const void*, std::string& privateKey)
{
    privateKey = GetPassPhrase();
}

bool AddCertificateExtension(const std::string& configurationText, X509* certificate,
                             int extensionId)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, extensionId, configurationText.c_str());
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool CreateSelfSignedIdentity(const std::string& certificatePath, const std::string& commonName,
                              const std::string& passPhrase, const std::string& keyPath)
{
    std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
    if (!certificate)
        return false;

    const Poco::Timestamp clock;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_RSA_gen(KeyBits));
    if (!key)
        return false;

    {
        auto file = CreateOwnerOnly(keyPath);
        if (PEM_write_PrivateKey(file.get(), key.get(), EVP_aes_256_cbc(),
                                 reinterpret_cast<const unsigned char*>(passPhrase.data()),
                                 static_cast<int>(passPhrase.size()), nullptr, nullptr) != 1)
            throw Poco::WriteFileException(keyPath);
        CloseWritten(std::move(file), keyPath);
    }

    X509* cert = certificate.get();
    if (X509_set_version(cert, 2) != 1)
        return false;
    // The low 32 bits of the clock in microseconds, as a signed number, in thousands.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(clock.epochMicroseconds()));
    if (ASN1_INTEGER_set(X509_get_serialNumber(cert), low / 1000) != 1)
        return false;
    if (!X509_gmtime_adj(X509_getm_notBefore(cert), 0))
        return false;
    const std::time_t elapsed = std::time(nullptr) - clock.epochTime();
    if (!ASN1_TIME_set(X509_getm_notAfter(cert), NotAfterSeconds + elapsed))
        return false;
    if (X509_set_pubkey(cert, key.get()) != 1)
        return false;

    X509_NAME* subject = X509_get_subject_name(cert);
    if (!AddNameEntry(subject, "CN", commonName) ||
        !AddNameEntry(subject, "emailAddress", MakerContactAddress) ||
        !AddNameEntry(subject, "OU", OrganisationalUnit))
        return false;
    X509_NAME* issuer = X509_get_issuer_name(cert);
    if (!AddNameEntry(issuer, "C", "US") || !AddNameEntry(issuer, "ST", "California") ||
        !AddNameEntry(issuer, "L", MakerCity) || !AddNameEntry(issuer, "O", Organisation) ||
        !AddNameEntry(issuer, "OU", OrganisationalUnit) ||
        !AddNameEntry(issuer, "CN", MakerWebAddress) ||
        !AddNameEntry(issuer, "emailAddress", MakerContactAddress))
        return false;

    // An extension that cannot be made is left out; the certificate serves without it.
    AddCertificateExtension(KeyUsage, cert, NID_key_usage);
    AddCertificateExtension(BasicConstraints, cert, NID_basic_constraints);

    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0)
        return false;

    auto file = CreateOwnerOnly(certificatePath);
    if (PEM_write_X509(file.get(), cert) != 1)
        throw Poco::WriteFileException(certificatePath);
    CloseWritten(std::move(file), certificatePath);
    return true;
}

bool SetUpTLSIdentity(Poco::Util::Application& application, const std::string& keyPath,
                      const std::string& certificatePath)
{
    try {
        // Pinning holds even when the identity cannot be made: connections then fail anyway.
        InstallCertificatePinning(application.logger());

        const std::string commonName = application.config().getString("system.nodeName", "localhost");
        if (!CreateSelfSignedIdentity(certificatePath, commonName, GetPassPhrase(), keyPath)) {
            std::cerr << "error" << std::endl;
            return false;
        }

        // The handler answers the pass phrase request that loading the key makes below.
        Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr handler(new KeyHandler);

        Poco::Net::Context::Params params;
        params.privateKeyFile = keyPath;
        params.certificateFile = certificatePath;
        params.caLocation = "";
        params.verificationMode = Poco::Net::Context::VERIFY_NONE;
        params.verificationDepth = 9;
        params.loadDefaultCAs = false;
        params.cipherList = CipherList;
        params.ecdhCurve = EcdhGroups;
        Poco::Net::Context::Ptr context(
            new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params));

        Poco::Net::SSLManager::instance().initializeClient(handler, nullptr, context);
        return true;
    } catch (...) {
        std::cerr << "error" << std::endl;
        return false;
    }
}
