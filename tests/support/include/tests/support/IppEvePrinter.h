// A real IPP printer for the tests: starts `ippeveprinter` on a free loopback port with a
// private spool folder (documents kept), a private TLS key folder (so it answers the upgrade
// to TLS) and no DNS-SD advertisement, waits until it accepts connections, and ends it (and
// removes its folder) when destroyed. Run the tests inside scripts/testnet.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

class IppEvePrinter {
public:
    struct Options {
        std::string name = "TestPrinter";
        // -A: every job operation asks for HTTP Basic credentials.
        bool authentication = false;
        // Each job is processed by a command that waits this long, so that the tests can
        // watch the job's states; 0 ends processing at once.
        std::chrono::milliseconds processing{0};
        // Document formats that the printer accepts (-f); empty leaves the printer's own
        // (ippeveprinter refuses -f together with -a or -P).
        std::string formats = "application/pdf,application/postscript,image/jpeg";
        // A fixed port (inside the test network only); 0 takes a free one.
        int port = 0;
        // Advertise the printer by DNS-SD (the test network's avahi-daemon).
        bool advertise = false;
        // Further arguments, placed before the service name (-a file.conf, -P file.ppd, -2,
        // -V 1.1, ...).
        std::vector<std::string> extraArguments;
    };

    IppEvePrinter();
    explicit IppEvePrinter(const Options& options);
    ~IppEvePrinter();
    IppEvePrinter(const IppEvePrinter&) = delete;
    IppEvePrinter& operator=(const IppEvePrinter&) = delete;

    int Port() const { return m_port; }
    // "ipp://127.0.0.1:<port>/ipp/print"
    std::string Uri() const;
    // The same printer as an "http" URI.
    std::string HttpUri() const;
    const std::string& SpoolFolder() const { return m_spool; }

    // Path of the document that the printer kept for the job, empty when there is none.
    std::string KeptDocument(int jobId) const;
    // Its bytes (empty when there is none).
    std::string KeptDocumentBytes(int jobId) const;
    // What the printer wrote to its standard output and error so far.
    std::string Log() const;
    // False once the printer process has ended.
    bool Running();

    // Ends the printer (SIGTERM, then SIGKILL after a bounded wait). Called by the destructor.
    void Stop();

private:
    bool Start(const Options& options);

    std::string m_folder;
    std::string m_spool;
    std::string m_log;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace TestSupport
