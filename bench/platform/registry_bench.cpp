// The registry's common calls on HKEY_LOCAL_MACHINE, the SQLite hive of a machine root that the
// program makes for itself in the temporary folder (private to its user, removed at the end with
// its object folder, whatever W32_ROOT says):
//   read         RegQueryValueExW of a short REG_SZ value, on a key opened once;
//   open/close   RegOpenKeyExW + RegCloseKey of a key three levels down;
//   write        RegSetValueExW of a REG_DWORD, on a key opened once.
// The three take turns within each round, over many rounds after one warm-up round; each prints
// the median time per call over the rounds with the 10th and 90th percentile and the lowest and
// highest round. No goal: the figures are compared with those of other builds, run in turn on
// one core (alternate_runs.py beside this file).
#include "win32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "tests/support/MachineRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 41;
// Calls per round, so that each operation takes some milliseconds of a round.
constexpr long kReads = 500;
constexpr long kOpens = 400;
constexpr long kWrites = 200;

constexpr const WCHAR* kKeyPath = u"Software\\NOX\\QMX_Printing";
constexpr const WCHAR* kReadName = u"InstallDir";
constexpr const WCHAR* kReadText = u"/opt/nox/qmxprint/bin";
constexpr const WCHAR* kWriteName = u"JobCounter";

struct Operation {
    const char* name;
    long calls;
    // Makes `calls` calls; the first failing call's error, else ERROR_SUCCESS.
    std::function<LONG()> round;
    std::vector<double> microseconds;  // per call, one entry per round
};

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * (values.size() - 1) + 0.5)];
}

// The key read and written, with its REG_SZ value; the key stays open for the program's life.
LONG Prepare(HKEY* key) {
    if (LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, key, nullptr))
        return err;
    const DWORD bytes = static_cast<DWORD>((std::char_traits<WCHAR>::length(kReadText) + 1) * sizeof(WCHAR));
    return RegSetValueExW(*key, kReadName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kReadText), bytes);
}

int Measure(HKEY key) {
    std::vector<Operation> operations = {
        {"read (RegQueryValueExW, REG_SZ)",
         kReads,
         [key] {
             WCHAR text[64];
             for (long i = 0; i < kReads; ++i) {
                 DWORD type = 0, bytes = sizeof text;
                 if (LONG err = RegQueryValueExW(key, kReadName, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes))
                     return err;
             }
             return LONG{ERROR_SUCCESS};
         },
         {}},
        {"open/close (RegOpenKeyExW + RegCloseKey)",
         kOpens,
         [] {
             for (long i = 0; i < kOpens; ++i) {
                 HKEY opened = nullptr;
                 if (LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &opened)) return err;
                 if (LONG err = RegCloseKey(opened)) return err;
             }
             return LONG{ERROR_SUCCESS};
         },
         {}},
        {"write (RegSetValueExW, REG_DWORD)",
         kWrites,
         // A new number at each call, so that every write changes the hive.
         [key, counter = DWORD{0}]() mutable {
             for (long i = 0; i < kWrites; ++i) {
                 ++counter;
                 if (LONG err = RegSetValueExW(key, kWriteName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter),
                                               sizeof counter))
                     return err;
             }
             return LONG{ERROR_SUCCESS};
         },
         {}},
    };
    for (int round = -1; round < kRounds; ++round) {
        for (Operation& operation : operations) {
            const auto start = Clock::now();
            if (LONG err = operation.round()) {
                std::fprintf(stderr, "%s failed: error %ld\n", operation.name, static_cast<long>(err));
                return 1;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (round >= 0) operation.microseconds.push_back(seconds * 1e6 / operation.calls);
        }
    }
    std::printf("registry calls on HKEY_LOCAL_MACHINE, us per call over %d rounds:\n", kRounds);
    std::printf("  %-42s %9s %9s %9s %9s %9s\n", "", "median", "p10", "p90", "lowest", "highest");
    for (const Operation& operation : operations) {
        const std::vector<double>& us = operation.microseconds;
        std::printf("  %-42s %9.3f %9.3f %9.3f %9.3f %9.3f\n", operation.name, Percentile(us, 0.5), Percentile(us, 0.1),
                    Percentile(us, 0.9), *std::min_element(us.begin(), us.end()),
                    *std::max_element(us.begin(), us.end()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
    // The substitute reads W32_ROOT at its first call, so the root is named before any.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/w32bench-registry.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror(("cannot make a machine root at " + folder).c_str());
        return 1;
    }
    ::setenv("W32_ROOT", folder.c_str(), 1);
    HKEY key = nullptr;
    int code = 1;
    if (LONG err = Prepare(&key)) {
        std::fprintf(stderr, "cannot make the key read and written: error %ld\n", static_cast<long>(err));
    } else {
        code = Measure(key);
        RegCloseKey(key);
    }
    TestSupport::RemoveWithObjects(folder);
    return code;
}
