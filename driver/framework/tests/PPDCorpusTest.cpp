// Every PPD of Debian's openprinting-ppds archive: each is read and grouped without a crash, and
// its UI features, their choices, their defaults and its constraints are those libcups' PPD reader finds, but for
// differences that the PPD rules explain, each counted by name. The archive's PPDs come through
// a pipe from the script that unpacks it, and are read on all cores.
//
// The test runs only as its own ctest (PPD_CORPUS_EVERY names the share of the archive: 1 for
// every PPD); in the framework's test run it is skipped.
#include "driver/support/BaseIOPlugIn.h"
#include "driver/framework/PPDSettings.h"
#include "PPDTestUtil.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PPDParser;
using ppdtest::Narrow;

// A PPD held in memory, read through the settings as a named text is.
class MemoryText : public CBaseFileIOPlugIn {
public:
    explicit MemoryText(const std::string& bytes) : m_bytes(bytes) {}
    BOOL Open(int mode) override {
        m_at = 0;
        return mode == kRead;
    }
    BOOL Close() override { return 1; }
    int Read(void* buffer, int size) override {
        const size_t n = std::min(size_t(std::max(size, 0)), m_bytes.size() - m_at);
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        m_atEnd = int(n) < size;
        return int(n);
    }
    int Write(const void*, int) override { return 0; }
    BOOL Seek(int offset) override {
        if (offset < 0 || size_t(offset) > m_bytes.size())
            return 0;
        m_at = size_t(offset);
        return 1;
    }
    CBaseFileIOPlugIn* Create(const WCHAR*, WORD) const override { return new MemoryText(m_bytes); }
    void Release() override {}

private:
    const std::string& m_bytes;
    size_t m_at = 0;
};

// One reader's view of a PPD: feature keyword -> choices, and feature keyword -> default.
struct Features {
    std::map<std::string, std::vector<std::string>> choices;
    std::map<std::string, std::string> defaults;
    size_t constraints = 0;  // "*UIConstraints" and "*NonUIConstraints" statements
};

bool CupsFeatures(const std::string& bytes, Features& out) {
    // libcups reads from a descriptor: the PPD goes into an anonymous memory file.
    const int fd = memfd_create("ppd", 0);
    if (fd < 0)
        return false;
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return false;
    }
    cups_file_t* file = cupsFileOpenFd(fd, "r");
    if (!file) {
        close(fd);
        return false;
    }
    ppd_file_t* ppd = ppdOpen2(file);
    cupsFileClose(file);
    if (!ppd)
        return false;
    for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
        std::vector<std::string>& choices = out.choices[option->keyword];
        for (int i = 0; i < option->num_choices; ++i)
            choices.push_back(option->choices[i].choice);
        out.defaults[option->keyword] = option->defchoice;
    }
    out.constraints = size_t(ppd->num_consts);
    // libcups lists a custom option's "Custom" choice, which the PPD writes as a keyword of its
    // own ("*CustomPageSize True"); the entries keep it apart.
    for (auto& [keyword, choices] : out.choices) {
        const char* custom = keyword == "PageRegion" ? "PageSize" : keyword.c_str();
        if (ppdFindCustomOption(ppd, custom))
            choices.erase(std::remove(choices.begin(), choices.end(), "Custom"), choices.end());
    }
    ppdClose(ppd);
    return true;
}

// Our reading: the entries of the features that the PPD opens ("*OpenUI", "*JCLOpenUI").
int OurFeatures(const std::string& bytes, Features& out, std::vector<PPDReadProblem>& problems) {
    MemoryText prototype(bytes);
    CPPDSettings settings;
    const int result = settings.Read(u"corpus.ppd", &prototype);
    settings.BuildEntries(settings.Statements(), 1);
    problems = settings.Problems();
    for (int id : {kKwUIConstraints, kKwNonUIConstraints}) {
        if (const CPPDEntry* entry = settings.StructureEntry(id))
            out.constraints += entry->m_others.size();
    }
    std::map<std::string, const CPPDEntry*> entries;
    for (int category = 0; category < kCategoryCount; ++category) {
        for (const auto& entry : settings.Entries(category)) {
            if (entry->m_kind == kEntryOption && entry->m_name.size() > 1)
                entries.emplace(Narrow(entry->m_name.substr(1)), entry.get());
        }
    }
    for (const CPPDStatement* statement : settings.Statements()) {
        if ((statement->m_mainKeyword != u"*OpenUI" && statement->m_mainKeyword != u"*JCLOpenUI") ||
            statement->m_option.size() <= 1)
            continue;
        const std::string name = Narrow(statement->m_option.substr(1));
        std::vector<std::string>& choices = out.choices[name];
        const auto found = entries.find(name);
        if (found == entries.end())
            continue;
        choices.clear();
        for (const CPPDStatement* option : found->second->m_options)
            choices.push_back(Narrow(option->m_option));
        if (found->second->m_default)
            out.defaults[name] = Narrow(found->second->m_default->m_value);
    }
    return result;
}

// What was compared over the corpus, and the problems our reading met (PPDs by problem).
struct Tally {
    size_t features = 0;
    size_t choices = 0;
    size_t defaults = 0;
    size_t constraints = 0;
    std::map<int, size_t> problems;
};

// How a PPD's two readings compare: "same", or the name of a difference.
std::string Compare(const std::string& bytes, std::string& detail, Tally& tally) {
    Features ours, theirs;
    std::vector<PPDReadProblem> problems;
    const int read = OurFeatures(bytes, ours, problems);
    std::set<int> codes;
    for (const PPDReadProblem& problem : problems)
        codes.insert(problem.code);
    for (int code : codes)
        ++tally.problems[code];
    const bool cups = CupsFeatures(bytes, theirs);
    if (!read)
        return cups ? "we refuse, libcups reads" : "both refuse";
    if (!cups)
        return "libcups refuses";
    std::string kind;
    for (const auto& [name, choices] : theirs.choices) {
        const auto found = ours.choices.find(name);
        if (found == ours.choices.end()) {
            kind = "feature missing";
            detail = name;
            break;
        }
        if (found->second != choices) {
            kind = "choices differ";
            detail = name;
            break;
        }
    }
    if (kind.empty()) {
        for (const auto& [name, choices] : ours.choices) {
            if (!theirs.choices.count(name)) {
                kind = "feature only ours";
                detail = name;
                break;
            }
        }
    }
    if (kind.empty()) {
        for (const auto& [name, value] : ours.defaults) {
            const auto found = theirs.defaults.find(name);
            if (found == theirs.defaults.end())
                continue;
            ++tally.defaults;
            if (found->second != value) {
                kind = "default differs";
                detail = name + ": " + value + " / " + found->second;
                break;
            }
        }
    }
    if (kind.empty()) {
        for (const auto& [name, value] : theirs.defaults) {
            if (value.empty() || ours.defaults.count(name) || !ours.choices.count(name))
                continue;
            kind = "default missing";
            detail = name + ": " + value;
            break;
        }
    }
    if (kind.empty() && ours.constraints != theirs.constraints) {
        kind = "constraints differ";
        detail = std::to_string(ours.constraints) + " / " + std::to_string(theirs.constraints);
    }
    tally.constraints += theirs.constraints;
    tally.features += theirs.choices.size();
    for (const auto& [name, choices] : theirs.choices)
        tally.choices += choices.size();
    return kind.empty() ? "same" : kind;
}

// The PPDs from the unpacking script, one at a time, for several readers.
class Stream {
public:
    explicit Stream(FILE* pipe) : m_pipe(pipe) {}
    bool Next(std::string& name, std::string& bytes) {
        std::lock_guard lock(m_mutex);
        char line[4096];
        if (!fgets(line, sizeof line, m_pipe))
            return false;
        name.assign(line, strcspn(line, "\n"));
        if (!fgets(line, sizeof line, m_pipe))
            return false;
        bytes.resize(std::strtoull(line, nullptr, 10));
        return fread(bytes.data(), 1, bytes.size(), m_pipe) == bytes.size();
    }

private:
    std::mutex m_mutex;
    FILE* m_pipe;
};

TEST(PPDCorpus, EveryPpdReadsAsLibcupsReadsIt) {
    const char* every = std::getenv("PPD_CORPUS_EVERY");
    if (!every)
        GTEST_SKIP() << "run as the ctest driver_framework_ppd_corpus";
#ifndef PPD_ARCHIVE_PROGRAM
    GTEST_SKIP() << "openprinting-ppds is not installed";
#else
    const std::string command = std::string("python3 " PPD_CORPUS_SCRIPT " " PPD_ARCHIVE_PROGRAM " --stream ") + every;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Stream stream(pipe);

    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> outcomes;  // kind -> PPDs (with detail)
    Tally total;
    size_t count = 0;
    auto work = [&] {
        std::string name, bytes, detail;
        while (stream.Next(name, bytes)) {
            detail.clear();
            Tally tally;
            const std::string kind = Compare(bytes, detail, tally);
            std::lock_guard lock(mutex);
            ++count;
            total.features += tally.features;
            total.choices += tally.choices;
            total.defaults += tally.defaults;
            total.constraints += tally.constraints;
            for (const auto& [code, n] : tally.problems)
                total.problems[code] += n;
            outcomes[kind].push_back(name + (detail.empty() ? "" : " (" + detail + ")"));
        }
    };
    std::vector<std::thread> workers;
    const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(work);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(pclose(pipe), 0);

    std::cout << "[ corpus   ] " << count << " PPDs, " << total.features << " features, " << total.choices
              << " choices, " << total.defaults << " defaults, " << total.constraints
              << " constraints compared\n";
    for (const auto& [code, n] : total.problems)
        std::cout << "[ corpus   ] " << n << " PPDs with problem " << code << "\n";
    for (const auto& [kind, names] : outcomes) {
        std::cout << "[ corpus   ] " << names.size() << " " << kind << "\n";
        if (kind == "same")
            continue;
        for (size_t i = 0; i < std::min<size_t>(names.size(), 5); ++i)
            std::cout << "[ corpus   ]     " << names[i] << "\n";
    }
    EXPECT_GT(count, 0u);
    // Every difference would need a name that the PPD rules explain; the corpus has none left.
    static const std::set<std::string> kExplained = {"same"};
    for (const auto& [kind, names] : outcomes)
        EXPECT_TRUE(kExplained.count(kind)) << names.size() << " PPDs: " << kind << ", e.g. " << names.front();
#endif
}

}  // namespace

#pragma GCC diagnostic pop
