#include "TLSIdentity.h"
#include "TLSIdentityPins.h"
#include "WinRegistryKey.h"
#include "win32.h"

#include "ipp/Client.h"
#include "ipp/ClientException.h"
#include "ipp/ClientSettings.h"
#include "ipp/ClientTransport.h"
#include "ipp/IPPObject.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/Application.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string NameText(X509_NAME* name)
{
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        text += std::string(i ? "/" : "") + OBJ_nid2sn(nid) + "=" +
                std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                            static_cast<std::size_t>(ASN1_STRING_length(data)));
        // Text entries are UTF-8; the country code and the mail address keep the types that
        // certificates require of them.
        const int type = nid == NID_countryName    ? V_ASN1_PRINTABLESTRING
                         : nid == NID_pkcs9_emailAddress ? V_ASN1_IA5STRING
                                                      : V_ASN1_UTF8STRING;
        EXPECT_EQ(ASN1_STRING_type(data), type) << text;
    }
    return text;
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<X509, X509Free> LoadCertificate(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return nullptr;
    return std::unique_ptr<X509, X509Free>(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

std::unique_ptr<EVP_PKEY, KeyFree> LoadKey(const std::string& path, const std::string& passPhrase)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return nullptr;
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, const_cast<char*>(passPhrase.c_str())));
    ERR_clear_error();
    return key;
}

// A folder of its own under the temporary folder, removed with what it holds.
class Scratch {
public:
    Scratch() : m_path(Poco::TemporaryFile::tempName()) { ::mkdir(m_path.c_str(), 0700); }
    ~Scratch() { Poco::File(m_path).remove(true); }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Log lines written by the code under test.
class RecordingChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(message.getText());
    }
    std::vector<std::string> Lines()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST(TLSIdentity, KeyIsRSA2048OnlyUnderThePassPhraseAndFilesAreOwnerOnly)
{
    Scratch scratch;
    const std::string key = scratch / "key.pem", certificate = scratch / "cert.pem";
    const std::string& passPhrase = GetPassPhrase();
    ASSERT_TRUE(CreateSelfSignedIdentity(certificate, "node1", passPhrase, key));

    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(certificate), 0600u);
    const std::string keyText = ReadAll(key);
    EXPECT_NE(keyText.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(keyText.find(passPhrase), std::string::npos);

    const auto loaded = LoadKey(key, passPhrase);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(loaded.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(loaded.get()), 2048);
    EXPECT_EQ(LoadKey(key, passPhrase + "x"), nullptr);
    EXPECT_EQ(LoadKey(key, ""), nullptr);

    // The certificate carries the public half of that key and is signed by it.
    const auto cert = LoadCertificate(certificate);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_verify(cert.get(), loaded.get()), 1);
    EXPECT_EQ(X509_check_private_key(cert.get(), loaded.get()), 1);
}

TEST(TLSIdentity, CertificateFields)
{
    Scratch scratch;
    const std::string key = scratch / "key.pem", certificate = scratch / "cert.pem";
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(CreateSelfSignedIdentity(certificate, "Drucker-B\xc3\xbcro", GetPassPhrase(), key));
    const std::time_t after = std::time(nullptr);
    const auto cert = LoadCertificate(certificate);
    ASSERT_NE(cert, nullptr);

    EXPECT_EQ(X509_get_version(cert.get()), 2);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(NameText(X509_get_subject_name(cert.get())),
              "CN=Drucker-B\xc3\xbcro/emailAddress=support@velmont-systems.example/OU=Corvani Mobile");
    EXPECT_EQ(NameText(X509_get_issuer_name(cert.get())),
              "C=US/ST=California/L=San Jose/O=Velmont Systems/OU=Corvani Mobile/"
              "CN=www.velmont-systems.example/emailAddress=support@velmont-systems.example");

    // Serial: the low 32 bits of the microsecond clock as a signed number, in thousands.
    const long serial = ASN1_INTEGER_get(X509_get_serialNumber(cert.get()));
    EXPECT_GE(serial, -2147483L);
    EXPECT_LE(serial, 2147483L);

    std::tm tm {};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &tm), 1);
    const std::time_t notBefore = timegm(&tm);
    EXPECT_GE(notBefore, before);
    EXPECT_LE(notBefore, after);
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm), 1);
    const std::time_t notAfter = timegm(&tm);
    EXPECT_GE(notAfter, 2147483640);
    EXPECT_LE(notAfter, 2147483640 + (after - before));

    EXPECT_EQ(X509_get_key_usage(cert.get()),
              static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT |
                                         KU_DATA_ENCIPHERMENT | KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    int critical = 0;
    void* usage = X509_get_ext_d2i(cert.get(), NID_key_usage, &critical, nullptr);
    ASN1_BIT_STRING_free(static_cast<ASN1_BIT_STRING*>(usage));
    EXPECT_EQ(critical, 1);
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_TRUE(constraints->ca);
    EXPECT_EQ(critical, 1);
    BASIC_CONSTRAINTS_free(constraints);
    EXPECT_EQ(X509_get_ext_count(cert.get()), 2);
}

TEST(TLSIdentity, ExtensionThatCannotBeMadeIsNotAdded)
{
    std::unique_ptr<X509, X509Free> cert(X509_new());
    EXPECT_FALSE(AddCertificateExtension("no such usage", cert.get(), NID_key_usage));
    EXPECT_EQ(X509_get_ext_count(cert.get()), 0);
    EXPECT_TRUE(AddCertificateExtension("critical,CA:TRUE", cert.get(), NID_basic_constraints));
    EXPECT_EQ(X509_get_ext_count(cert.get()), 1);
}

TEST(TLSIdentity, PassPhraseIsStableWithinTheRunAndPrintable)
{
    const std::string first = GetPassPhrase();
    EXPECT_EQ(&GetPassPhrase(), &GetPassPhrase());
    EXPECT_EQ(GetPassPhrase(), first);
    EXPECT_GE(first.size(), 32u);
    for (char c : first)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << first;

    KeyHandler handler;
    std::string handed;
    handler.onPrivateKeyRequested(nullptr, handed);
    EXPECT_EQ(handed, first);
}

TEST(TLSIdentity, FilesInTheWayAreReplacedNotFollowed)
{
    Scratch scratch;
    const std::string key = scratch / "key.pem", certificate = scratch / "cert.pem";
    const std::string victim = scratch / "victim";
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(::symlink(victim.c_str(), key.c_str()), 0);
    std::ofstream(certificate) << "old";
    ::chmod(certificate.c_str(), 0644);

    ASSERT_TRUE(CreateSelfSignedIdentity(certificate, "n", GetPassPhrase(), key));
    EXPECT_EQ(ReadAll(victim), "keep me");
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(certificate), 0600u);
    EXPECT_NE(LoadCertificate(certificate), nullptr);

    EXPECT_THROW(CreateSelfSignedIdentity(scratch / "missing/cert.pem", "n", GetPassPhrase(),
                                          scratch / "missing/key.pem"),
                 Poco::FileException);
}

TEST(TLSIdentity, HolderDeletesBothFilesOnEveryWayOut)
{
    Scratch scratch;
    const std::string key = scratch / "key.pem", certificate = scratch / "cert.pem";
    {
        TLSIdentityFiles files(key, certificate);
        ASSERT_TRUE(CreateSelfSignedIdentity(files.CertificatePath(), "n", GetPassPhrase(), files.KeyPath()));
        ASSERT_TRUE(Exists(key) && Exists(certificate));
    }
    EXPECT_FALSE(Exists(key));
    EXPECT_FALSE(Exists(certificate));

    try {
        TLSIdentityFiles files(key, certificate);
        ASSERT_TRUE(CreateSelfSignedIdentity(files.CertificatePath(), "n", GetPassPhrase(), files.KeyPath()));
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(Exists(key));
    EXPECT_FALSE(Exists(certificate));

    // Fresh names in a folder of the holder's own inside the user's temporary folder of the
    // machine root (never TMPDIR), which goes with the holder; nothing is made there until the
    // identity is written.
    WCHAR own[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, own);
    ASSERT_GT(length, 0u);
    const std::string userTemp(own, own + length);
    std::string folder;
    {
        TLSIdentityFiles fresh;
        EXPECT_NE(fresh.KeyPath(), fresh.CertificatePath());
        folder = Poco::Path(fresh.KeyPath()).parent().toString();
        EXPECT_EQ(Poco::Path(fresh.CertificatePath()).parent().toString(), folder);
        EXPECT_EQ(Poco::Path(folder).parent().toString(), userTemp);
        struct stat st { };
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(Exists(fresh.KeyPath()));
        ASSERT_TRUE(CreateSelfSignedIdentity(fresh.CertificatePath(), "n", GetPassPhrase(), fresh.KeyPath()));
        ASSERT_EQ(::lstat(fresh.KeyPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(Exists(folder));
}

// One run's application, for its configuration and logger.
class IdentityApplication : public Poco::Util::Application {
public:
    IdentityApplication() { setLogger(Poco::Logger::get("TLSIdentityTest")); }
};

class TLSSetUp : public testing::Test {
protected:
    void SetUp() override
    {
        m_app = new IdentityApplication;
        m_channel = new RecordingChannel;
        Poco::Logger::get("TLSIdentityTest").setChannel(m_channel);
    }
    void TearDown() override
    {
        IPP::Client::SetPeerCertificateCheck(nullptr);
        Poco::Logger::get("TLSIdentityTest").setChannel(nullptr);
        m_app = nullptr;
    }

    Poco::AutoPtr<IdentityApplication> m_app;
    Poco::AutoPtr<RecordingChannel> m_channel;
    Scratch m_scratch;
};

TEST_F(TLSSetUp, FailureSaysErrorOnStandardError)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetUpTLSIdentity(*m_app, m_scratch / "missing/key.pem", m_scratch / "missing/cert.pem"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error\n");
}

// The server end of the printer's upgrade to TLS, with its own certificate; it records what
// it learns from the handshake and whether anything arrived after it.
class UpgradingPrinter {
public:
    UpgradingPrinter(const std::string& keyPath, const std::string& certificatePath)
        : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0)), m_context(SSL_CTX_new(TLS_server_method()))
    {
        SSL_CTX_set_default_passwd_cb(m_context, [](char* buffer, int size, int, void*) {
            const std::string& phrase = GetPassPhrase();
            const int length = std::min(size, static_cast<int>(phrase.size()));
            std::copy_n(phrase.data(), length, buffer);
            return length;
        });
        EXPECT_EQ(SSL_CTX_use_certificate_file(m_context, certificatePath.c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_context, keyPath.c_str(), SSL_FILETYPE_PEM), 1);
        // Asks for the client's certificate and takes any.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        m_thread = std::thread([this] { Serve(); });
    }
    ~UpgradingPrinter()
    {
        Finish();
        SSL_CTX_free(m_context);
    }

    std::string Uri() const
    {
        return "ipp://127.0.0.1:" + std::to_string(m_listener.address().port()) + "/ipp/print";
    }

    // Filled when the connection has ended.
    void Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string clientCommonName;
    std::vector<int> offeredGroups;
    std::string afterHandshake; // what the client sent over TLS after the OPTIONS answer

private:
    void Serve()
    {
        Poco::Net::StreamSocket plain;
        if (!m_listener.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ))
            return;
        plain = m_listener.acceptConnection();
        plain.setReceiveTimeout(Poco::Timespan(10, 0));
        std::string request;
        char c;
        while (request.find("\r\n\r\n") == std::string::npos && plain.receiveBytes(&c, 1) == 1)
            request.push_back(c);
        const std::string switching =
            "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0, HTTP/1.1\r\n\r\n";
        plain.sendBytes(switching.data(), static_cast<int>(switching.size()));

        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, plain.impl()->sockfd());
        if (SSL_accept(ssl) == 1) {
            if (X509* peer = SSL_get1_peer_certificate(ssl)) {
                char name[256] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
                clientCommonName = name;
                X509_free(peer);
            }
            const int groups = SSL_get1_groups(ssl, nullptr);
            if (groups > 0) {
                offeredGroups.resize(static_cast<std::size_t>(groups));
                SSL_get1_groups(ssl, offeredGroups.data());
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            char buffer[4096];
            int got;
            while (afterHandshake.find("\r\n\r\n") == std::string::npos &&
                   (got = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                afterHandshake.append(buffer, static_cast<std::size_t>(got));
            const std::string refusal = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SSL_write(ssl, refusal.data(), static_cast<int>(refusal.size()));
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
        SSL_free(ssl);
    }

    Poco::Net::ServerSocket m_listener;
    SSL_CTX* m_context;
    std::thread m_thread;
};

IPP::Request AttributesRequest(const std::string& uri)
{
    IPP::Request request;
    request.SetRequestId(1);
    request.SetOperationId(IPP::GetPrinterAttributes);
    request.GetGroup(IPP::OperationAttributes, false).GetAttributes().emplace_back("printer-uri", Value(uri));
    return request;
}

// Sends one request with credentials over TLS.
void Contact(const std::string& uri)
{
    IPP::Response response;
    try {
        IPP::Client::SendRequest(AttributesRequest(uri), response, "ann", uri, "secret-pw", true, nullptr);
    } catch (const IPP::Client::Exception&) {
        // This printer never gives a usable answer; what it received is what is checked.
    }
}

TEST_F(TLSSetUp, ClientPresentsItsIdentityAndPinsEachPrinterOnFirstUse)
{
    m_app->config().setString("system.nodeName", "qmx-node");
    TLSIdentityFiles client(m_scratch / "client.key", m_scratch / "client.pem");
    ASSERT_TRUE(SetUpTLSIdentity(*m_app, client.KeyPath(), client.CertificatePath()));
    const std::string pinsKey = "HKEY_CURRENT_USER\\Software\\NOX\\PinTest";
    InstallCertificatePinning(Poco::Logger::get("TLSIdentityTest"), pinsKey);

    const std::string first[2] = {m_scratch / "a.key", m_scratch / "a.pem"};
    const std::string second[2] = {m_scratch / "b.key", m_scratch / "b.pem"};
    ASSERT_TRUE(CreateSelfSignedIdentity(first[1], "printer", GetPassPhrase(), first[0]));
    ASSERT_TRUE(CreateSelfSignedIdentity(second[1], "printer", GetPassPhrase(), second[0]));

    std::string uri;
    {
        UpgradingPrinter printer(first[0], first[1]);
        uri = printer.Uri();
        Contact(uri);
        printer.Finish();
        EXPECT_EQ(printer.clientCommonName, "qmx-node");
        EXPECT_EQ(printer.offeredGroups, std::vector<int>({NID_X25519, NID_X9_62_prime256v1}));
        EXPECT_EQ(printer.afterHandshake.rfind("POST ", 0), 0u) << printer.afterHandshake;
        EXPECT_NE(printer.afterHandshake.find("Authorization: Basic"), std::string::npos);
    }
    const auto pinned = LoadCertificate(first[1]);
    unsigned char* der = nullptr;
    const int size = i2d_X509(pinned.get(), &der);
    const std::string fingerprint = TLSCertificatePins::Fingerprint(std::string(reinterpret_cast<char*>(der), size));
    OPENSSL_free(der);
    EXPECT_EQ(WinRegistryKey(pinsKey, true).getString(uri), fingerprint);

    // Each printer is pinned by its own URI.
    {
        UpgradingPrinter other(second[0], second[1]);
        Contact(other.Uri());
        other.Finish();
        EXPECT_NE(other.afterHandshake.find("Authorization: Basic"), std::string::npos);
    }

    // The same URI later shows another certificate: refused, no credentials, a clear log line.
    // A fresh listener takes a new port, so the URI of the first printer is pinned here by hand
    // under the new printer's URI.
    {
        UpgradingPrinter impostor(second[0], second[1]);
        WinRegistryKey(pinsKey).setString(impostor.Uri(), fingerprint);
        IPP::Response response;
        EXPECT_THROW(IPP::Client::SendRequest(AttributesRequest(impostor.Uri()), response, "ann",
                                              impostor.Uri(), "secret-pw", true, nullptr),
                     IPP::Client::Exception);
        impostor.Finish();
        EXPECT_EQ(impostor.afterHandshake, "");
        EXPECT_EQ(WinRegistryKey(pinsKey, true).getString(impostor.Uri()), fingerprint);
        bool logged = false;
        for (const std::string& line : m_channel->Lines()) {
            logged = logged || (line.find(impostor.Uri()) != std::string::npos &&
                                line.find("has changed") != std::string::npos);
            EXPECT_EQ(line.find("secret-pw"), std::string::npos) << line;
            EXPECT_EQ(line.find(GetPassPhrase()), std::string::npos) << line;
        }
        EXPECT_TRUE(logged);
    }
    WinRegistryKey(pinsKey).deleteKey();
}

TEST(TLSCertificatePins, CheckTable)
{
    const std::string key = "HKEY_CURRENT_USER\\Software\\NOX\\PinTable";
    const TLSCertificatePins pins(key);
    Poco::Logger& logger = Poco::Logger::get("TLSPinTable");
    struct Case {
        const char* uri;
        const char* der;
        bool accepted;
    };
    const Case cases[] = {
        {"ipps://a.local:631/ipp/print", "cert-one", true},  // first use pins
        {"ipps://a.local:631/ipp/print", "cert-one", true},  // the same again
        {"ipps://a.local:631/ipp/print", "cert-two", false}, // changed
        {"ipps://a.local:631/ipp/print", "", false},         // none shown
        {"ipps://a.local:631/ipp/other", "cert-two", true},  // another URI, its own pin
        {"ipps://b.local/ipp/print", "", false},             // none shown, nothing to pin
        {"ipps://b.local/ipp/print", "cert-one", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " " + c.der);
        EXPECT_EQ(pins.Check(c.uri, c.der, logger), c.accepted);
    }
    // A refusal never replaces the first pin.
    EXPECT_EQ(WinRegistryKey(key, true).getString("ipps://a.local:631/ipp/print"),
              TLSCertificatePins::Fingerprint("cert-one"));
    EXPECT_EQ(TLSCertificatePins::Fingerprint(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    WinRegistryKey(key).deleteKey();
}

} // namespace
