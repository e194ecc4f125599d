// The settings model of a PPD and its ".PBJ" cache: built from the fixture PPD and its extension
// module, read back by a second process without a rebuild, rebuilt when the PPD changes or the
// cache is damaged, left sound by processes building at once, and the whole set-up PostScript of
// a model run by Ghostscript.
#include "driver/framework/CfgSettings.h"
#include "driver/framework/DrvState.h"
#include "FeaturePS.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/PPDKeyTable.h"
#include "PPDTestUtil.h"
#include "platform/cutcopy/CutCopyName.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ppdtest::Wide;
using PPDParser::ReadLE32;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string BufferBytes(CfgSettings* model, int n) {
    DWORD size = 0;
    const BYTE* data = model->GetBuffer(n, &size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// The fixture PPD, its included text and its extension module copied into a private folder.
struct FixtureCopy {
    FixtureCopy() {
        for (const char* name : {"fixture.ppd", "fixture-include.ppd", "fixture.UI"})
            fs::copy_file(fs::path(PPD_FIXTURE_MODEL_DIR) / name, folder.Root() / name);
        ppd = folder.Path("fixture.ppd");
        cache = folder.Path("fixture.PBJ");
    }
    ppdtest::TextFolder folder;
    std::string ppd;
    std::string cache;
};

// A model made without the manager, with byte sources of its own, so that a test can make as
// many fresh models of one PPD as it needs within one process.
struct DirectModel {
    explicit DirectModel(const std::string& ppdPath) : cacheFile(nullptr) {
        const std::string base = ppdPath.substr(0, ppdPath.rfind('.'));
        cacheFile.Init(Wide(base + ".PBJ").c_str());
        resource.Init(Wide(base + ".UI").c_str(), nullptr, u"PPD", nullptr, 0);
        model = std::make_unique<CfgSettings>(Wide(ppdPath).c_str(), &prototype, &cacheFile, u"IDR_PPDEXTENSIONS",
                                              &resource);
    }
    PPDParser::CFileIOPlugIn prototype;
    PPDParser::CFileIOPlugIn cacheFile;
    PPDParser::CResIOPlugIn resource;
    std::unique_ptr<CfgSettings> model;
};

// The defaults of a model as a blob in the order of key table 5, made afresh from its defaults.
std::string DefaultsBlob(CfgSettings* model) {
    if (!model->GetBuffer(5, nullptr) || !model->GetDefaults())
        return {};
    std::string blob(model->WriteSettingsBlob(model->GetDefaults(), 5, nullptr, 0), '\0');
    model->WriteSettingsBlob(model->GetDefaults(), 5, reinterpret_cast<BYTE*>(blob.data()), DWORD(blob.size()));
    return blob;
}

TEST_CHILD(cfg_load_defaults) {
    // args: PPD path, output file. Writes buffer 9 and the defaults blob made from the loaded
    // defaults, each preceded by its size.
    ResourceModuleExtension(u"UI");
    const std::u16string path = Wide(args.at(0));
    CfgSettings* model = GetCfgSettings(nullptr, path.c_str());
    if (!model)
        return 1;
    const std::string buffer = BufferBytes(model, 9);
    const std::string blob = DefaultsBlob(model);
    ReleaseCfgSettings(nullptr, path.c_str(), model);
    if (buffer.empty() || blob.empty())
        return 2;
    WriteBytes(args.at(1), std::to_string(buffer.size()) + "\n" + buffer + std::to_string(blob.size()) + "\n" + blob);
    return 0;
}

TEST_CHILD(cfg_build_rounds) {
    // args: PPD path, rounds. Each round builds a fresh model and writes the cache.
    for (int round = 0; round < std::stoi(args.at(1)); ++round) {
        DirectModel m(args.at(0));
        if (!m.model->Build() || !m.model->SaveCache())
            return 1;
    }
    return 0;
}

TEST_CHILD(cfg_threads) {
    // args: PPD path. Threads ask for the model of one PPD at once; all must get the one model,
    // each in turn.
    ResourceModuleExtension(u"UI");
    const std::u16string path = Wide(args.at(0));
    std::vector<CfgSettings*> got(8, nullptr);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            CfgSettings* model = GetCfgSettings(nullptr, path.c_str());
            if (!model)
                return;
            overlap = overlap || inside.fetch_add(1) != 0;
            if (model->GetDefaults())
                got[i] = model;
            inside.fetch_sub(1);
            ReleaseCfgSettings(nullptr, path.c_str(), model);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (CfgSettings* model : got)
        if (!model || model != got[0])
            return 1;
    return overlap ? 2 : 0;
}

TEST_CHILD(cfg_default_extension) {
    return std::u16string(ResourceModuleExtension(nullptr)) == u"LAN" ? 0 : 1;
}

class CfgSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ResourceModuleExtension(u"UI"); }
    FixtureCopy f;
};

// A first demand builds the model from the PPD and its extension text and writes the cache: a
// 318-byte header whose directory runs back to back from 318 to the file's end, carrying the
// PPD's time; buffer 15 is never present; the stored defaults blob is the defaults written anew.
TEST_F(CfgSettingsTest, BuildsFromThePpdAndWritesTheCache) {
    const std::u16string path = Wide(f.ppd);
    CfgSettings* model = GetCfgSettings(nullptr, path.c_str());
    ASSERT_NE(model, nullptr);
    ASSERT_GT(model->GetBufferSize(9), 0u);
    KVCache* defaults = model->GetDefaults();
    ASSERT_NE(defaults, nullptr);
    CBaseSoup* soup = model->GetSoup();
    // Keys from the PPD and from the extension text.
    for (const char16_t* keyword : {u"*PageSize", u"*Resolution", u"*NXScale", u"*DAKTemplateName"})
        EXPECT_NE(defaults->Find(soup->Find(keyword)), nullptr) << ppdtest::Narrow(keyword);
    const CKeySetting* pageSize = defaults->Find(soup->Find(u"*PageSize"));
    ASSERT_NE(pageSize, nullptr);
    EXPECT_EQ(pageSize->GetOptionID(), soup->Find(u"Letter"));
    EXPECT_EQ(std::u16string(soup->GetString(model->GetLanguageSlot())), u"en");

    const std::string file = ReadBytes(f.cache);
    ASSERT_GE(file.size(), CfgCacheFile::kHeaderSize);
    const BYTE* header = reinterpret_cast<const BYTE*>(file.data());
    EXPECT_EQ(PPDParser::ReadLE16(header), 0);
    EXPECT_EQ(ReadLE32(header + 2), 42u);
    EXPECT_EQ(ReadLE32(header + 6), file.size());
    EXPECT_EQ(ReadLE32(header + 10), 16u);
    EXPECT_EQ(std::memcmp(header, model->GetHeader(), CfgCacheFile::kHeaderSize), 0);
    EXPECT_EQ(int64_t(ReadLE32(header + 234)) | (int64_t(ReadLE32(header + 238)) << 32),
              CfgSettings::FileTime(path.c_str()));
    DWORD next = CfgCacheFile::kHeaderSize;
    for (int n = 0; n < 16; ++n) {
        const BYTE* entry = header + 42 + 12 * n;
        SCOPED_TRACE(n);
        if (n == 15 || (n >= 7 && n <= 9 && ReadLE32(entry + 8) == 0)) {
            EXPECT_EQ(ReadLE32(entry) | ReadLE32(entry + 4) | ReadLE32(entry + 8), 0u);
            continue;
        }
        EXPECT_EQ(ReadLE32(entry), DWORD(n));
        EXPECT_EQ(ReadLE32(entry + 4), next);
        EXPECT_EQ(ReadLE32(entry + 8), model->GetBufferSize(n));
        EXPECT_EQ(file.substr(next, ReadLE32(entry + 8)), BufferBytes(model, n));
        next += ReadLE32(entry + 8);
    }
    EXPECT_EQ(next, file.size());
    EXPECT_EQ(BufferBytes(model, 9), DefaultsBlob(model));

    EXPECT_EQ(model->GetBufferSize(15), 0u);
    EXPECT_EQ(model->GetBuffer(15, nullptr), nullptr);
    EXPECT_EQ(model->GetBufferSize(16), 0u);
    EXPECT_EQ(model->GetBuffer(-1, nullptr), nullptr);
    ReleaseCfgSettings(nullptr, path.c_str(), model);
}

// Another process takes the model from the cache, without rebuilding (the cache file stays the
// same file), and makes the same defaults blob from it.
TEST_F(CfgSettingsTest, SecondProcessLoadsTheSameDefaultsFromTheCache) {
    DirectModel first(f.ppd);
    const std::string stored = BufferBytes(first.model.get(), 9);
    const std::string made = DefaultsBlob(first.model.get());
    ASSERT_FALSE(stored.empty());
    const ino_t cacheFile = Inode(f.cache);
    ASSERT_NE(cacheFile, 0u);

    PROCESS_INFORMATION pi;
    const std::string out = f.folder.Path("child.out");
    ASSERT_TRUE(TestSupport::StartChild("cfg_load_defaults", {f.ppd, out}, &pi));
    ASSERT_EQ(TestSupport::EndChild(pi), 0u);
    std::istringstream in(ReadBytes(out));
    std::string line;
    std::getline(in, line);
    std::string buffer(std::stoul(line), '\0');
    in.read(buffer.data(), std::streamsize(buffer.size()));
    std::getline(in, line);
    std::string blob(std::stoul(line), '\0');
    in.read(blob.data(), std::streamsize(blob.size()));
    EXPECT_EQ(buffer, stored);
    EXPECT_EQ(blob, made);
    EXPECT_EQ(Inode(f.cache), cacheFile) << "the second process rewrote the cache";
}

// A PPD with a new modification time makes the next demand for a buffer that is not in memory
// rebuild and rewrite the cache; a buffer in memory stays in use.
TEST_F(CfgSettingsTest, TouchingThePpdForcesARebuild) {
    DirectModel first(f.ppd);
    ASSERT_NE(first.model->GetBuffer(3, nullptr), nullptr);
    DirectModel second(f.ppd);
    ASSERT_EQ(second.model->LoadCachedBuffer(3), 1);
    const ino_t before = Inode(f.cache);

    fs::last_write_time(f.ppd, fs::last_write_time(f.ppd) + std::chrono::seconds(100));
    EXPECT_EQ(second.model->LoadCachedBuffer(4), 0);
    EXPECT_NE(second.model->GetBuffer(3, nullptr), nullptr);
    EXPECT_EQ(Inode(f.cache), before);
    EXPECT_NE(second.model->GetBuffer(9, nullptr), nullptr);
    EXPECT_NE(Inode(f.cache), before);
    EXPECT_EQ(int64_t(ReadLE32(second.model->GetHeader() + 234)), CfgSettings::FileTime(Wide(f.ppd).c_str()));

    DirectModel third(f.ppd);
    EXPECT_EQ(third.model->LoadCachedBuffer(9), 1);
}

// A damaged cache is refused before anything in it is used, and the model is rebuilt into the
// very cache a sound build writes.
TEST_F(CfgSettingsTest, DamagedCachesAreRejectedAndRebuilt) {
    std::string good;
    std::string blob;
    {
        DirectModel m(f.ppd);
        blob = BufferBytes(m.model.get(), 9);
        good = ReadBytes(f.cache);
    }
    ASSERT_GT(good.size(), CfgCacheFile::kHeaderSize);
    const BYTE* header = reinterpret_cast<const BYTE*>(good.data());
    auto offsetOf = [&](int n) { return size_t(ReadLE32(header + 42 + 12 * n + 4)); };
    auto put32 = [](std::string& s, size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = char(v >> (8 * i));
    };
    struct Case {
        const char* name;
        int buffer;  // the buffer whose load must fail
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"short header", 0, good.substr(0, 100)});
    cases.push_back({"file cut short", 0, good.substr(0, good.size() - 1)});
    cases.push_back({"byte appended", 0, good + "x"});
    cases.push_back({"empty file", 9, std::string()});
    std::string c = good;
    c[0] = 1;
    cases.push_back({"tag", 2, c});
    c = good;
    put32(c, 42 + 4, ReadLE32(header + 46) + 1);
    cases.push_back({"directory offset moved", 0, c});
    c = good;
    put32(c, 42 + 12 * 10 + 8, 0);
    cases.push_back({"soup size zero", 10, c});
    c = good;
    put32(c, 6, DWORD(good.size() + 10));
    cases.push_back({"total beyond the file", 9, c});
    c = good;
    put32(c, offsetOf(3) + 10, 0xFFFF);  // record count of key table 3
    cases.push_back({"key table count", 3, c});
    c = good;
    put32(c, offsetOf(3) + 0, 0x00020000);  // another category in the tag
    cases.push_back({"key table category", 3, c});
    c = good;
    for (size_t i = 48; i < 64; ++i)
        c[offsetOf(10) + i] = char(0xFF);  // string offsets of the soup image
    cases.push_back({"soup image offsets", 10, c});
    c = good;
    put32(c, offsetOf(11) + 46 + 2, 0x7FFFFFFF);  // node count of a tree image
    cases.push_back({"tree node count", 11, c});
    c = good;
    put32(c, 234, ReadLE32(header + 234) - 1);
    cases.push_back({"stale time", 9, c});

    for (const Case& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        WriteBytes(f.cache, damaged.bytes);
        {
            DirectModel m(f.ppd);
            EXPECT_EQ(m.model->LoadCachedBuffer(damaged.buffer), 0);
        }
        DirectModel m(f.ppd);
        ASSERT_NE(m.model->GetDefaults(), nullptr);
        ASSERT_NE(m.model->GetConstraintTree(11), nullptr);
        EXPECT_EQ(BufferBytes(m.model.get(), 9), blob);
        const std::string rebuilt = ReadBytes(f.cache);
        size_t at = 0;
        while (at < rebuilt.size() && at < good.size() && rebuilt[at] == good[at])
            ++at;
        EXPECT_TRUE(rebuilt == good) << "the rebuilt cache differs from a sound one at " << at << " of "
                                     << rebuilt.size() << "/" << good.size();
    }
}

// Processes that build and write the cache at the same time as others read it leave one sound
// cache, and nobody ever reads a half-written one.
TEST_F(CfgSettingsTest, ProcessesBuildingAtOnceLeaveOneSoundCache) {
    std::string good;
    {
        DirectModel m(f.ppd);
        ASSERT_NE(m.model->GetDefaults(), nullptr);
        good = ReadBytes(f.cache);
    }
    std::vector<PROCESS_INFORMATION> children(3);
    for (PROCESS_INFORMATION& pi : children)
        ASSERT_TRUE(TestSupport::StartChild("cfg_build_rounds", {f.ppd, "15"}, &pi));
    // Meanwhile every cache read either loads sound buffers or fails and falls back to a build.
    for (int round = 0; round < 30; ++round) {
        DirectModel m(f.ppd);
        for (int n = 0; n < 15; ++n) {
            if (m.model->LoadCachedBuffer(n) == 1) {
                EXPECT_EQ(BufferBytes(m.model.get(), n), good.substr(ReadLE32(m.model->GetHeader() + 42 + 12 * n + 4),
                                                                   m.model->GetBufferSize(n)));
            }
        }
    }
    for (PROCESS_INFORMATION& pi : children)
        EXPECT_EQ(TestSupport::EndChild(pi, 60000), 0u);
    EXPECT_TRUE(ReadBytes(f.cache) == good);
    DirectModel last(f.ppd);
    for (int n = 0; n < 15; ++n) {
        if (last.model->GetBufferSize(n)) {
            EXPECT_EQ(last.model->LoadCachedBuffer(n), 1) << n;
        }
    }
    // Nothing but the PPD, its texts, the module and the cache is left in the folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(f.folder.Root()))
        ++files;
    EXPECT_EQ(files, 4u);
}

// A writer killed while it wrote the cache leaves its cut copy beside it: the next writer removes it
// once that process has gone, and leaves a copy whose writer may still run and the cut copies of
// other names. Its own copy is made afresh: a link at its name is never written through, and that
// save fails.
TEST_F(CfgSettingsTest, AKilledWritersCopyGoesAndANewCopyIsMadeAfresh) {
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    using cutcopy::Kind;
    const struct {
        const char* what;
        std::string name;
        bool goes;
    } left[] = {
        {"a killed writer's copy", cutcopy::Name("fixture.PBJ", Kind::kNew, {dead, 3}), true},
        {"a copy under way", cutcopy::Name("fixture.PBJ", Kind::kNew, {::getpid(), 999999}), false},
        {"another name's copy", cutcopy::Name("other.PBJ", Kind::kNew, {dead, 0}), false},
    };
    for (const auto& copy : left)
        WriteBytes(f.folder.Path(copy.name), copy.what);

    DirectModel m(f.ppd);
    ASSERT_NE(m.model->GetDefaults(), nullptr);
    EXPECT_TRUE(fs::exists(f.cache));
    for (const auto& copy : left)
        EXPECT_EQ(fs::exists(f.folder.Path(copy.name)), !copy.goes) << copy.what;

    const cutcopy::Tag taken = cutcopy::NextTag();
    const std::string victim = f.folder.Path("victim");
    WriteBytes(victim, "victim");
    const std::string link = f.folder.Path(cutcopy::Name("fixture.PBJ", Kind::kNew, {taken.pid, taken.serial + 1}));
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(m.model->SaveCache(), 0);
    EXPECT_EQ(ReadBytes(victim), "victim");
    EXPECT_EQ(m.model->SaveCache(), 1) << "the next name is the writer's own again";
}

// The manager: one model per PPD path with A-Z folded, none for paths of 260 characters or more;
// the cache path; the extension of the text's module.
TEST_F(CfgSettingsTest, ManagerMapsPathsAndNamesFiles) {
    std::u16string path = Wide(f.ppd);
    CfgSettings* model = GetCfgSettings(nullptr, path.c_str());
    ASSERT_NE(model, nullptr);
    ReleaseCfgSettings(nullptr, path.c_str(), model);
    std::u16string other = path;
    other.replace(other.size() - 11, 11, u"FIXTURE.PPD");
    CfgSettings* same = GetCfgSettings(nullptr, other.c_str());
    EXPECT_EQ(same, model);
    ReleaseCfgSettings(nullptr, other.c_str(), same);

    const std::u16string tooLong = u"/" + std::u16string(255, u'a') + u".ppd";
    EXPECT_EQ(GetCfgSettings(nullptr, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetCfgSettings(nullptr, nullptr), nullptr);
    ReleaseCfgSettings(nullptr, tooLong.c_str(), model);  // no model: nothing happens

    std::unique_ptr<WCHAR[]> cache(GetCfgCachePath(nullptr, u"C:\\drivers\\x.y\\model.PPD"));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(std::u16string(cache.get()), u"C:\\drivers\\x.y\\model.PBJ");
    cache.reset(GetCfgCachePath(nullptr, u"/drivers/x.y/model"));
    EXPECT_EQ(std::u16string(cache.get()), u"/drivers/x.y/model.PBJ");
    EXPECT_EQ(GetCfgCachePath(nullptr, nullptr), nullptr);

    EXPECT_EQ(std::u16string(ResourceModuleExtension(u"XY")), u"UI");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("cfg_default_extension", {}, &pi));
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);
}

// Threads of one process asking for the same model at once share one model and take turns.
TEST_F(CfgSettingsTest, ThreadsShareOneModelInTurn) {
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("cfg_threads", {f.ppd}, &pi));
    EXPECT_EQ(TestSupport::EndChild(pi, 60000), 0u);
}

// Models that cannot work: no PPD path, no cache source, a PPD that is missing.
TEST_F(CfgSettingsTest, InvalidModelsAnswerNothing) {
    PPDParser::CFileIOPlugIn cacheFile(Wide(f.folder.Path("none.PBJ")).c_str());
    CfgSettings noPath(u"", nullptr, &cacheFile, nullptr, nullptr);
    CfgSettings noCache(Wide(f.ppd).c_str(), nullptr, nullptr, nullptr, nullptr);
    for (CfgSettings* model : {&noPath, &noCache}) {
        EXPECT_FALSE(model->IsValid());
        EXPECT_EQ(model->GetBuffer(0, nullptr), nullptr);
        EXPECT_EQ(model->GetSoup(), nullptr);
        EXPECT_EQ(model->GetDefaults(), nullptr);
        EXPECT_EQ(model->Build(), 0);
    }
    CfgSettings missing(Wide(f.folder.Path("none.ppd")).c_str(), nullptr, &cacheFile, nullptr, nullptr);
    EXPECT_EQ(missing.GetDefaults(), nullptr);
    EXPECT_FALSE(fs::exists(f.folder.Path("none.PBJ")));
}

// Settings changed from their defaults travel through a blob written in the order of a key table
// and read back into the defaults of a fresh model loaded from the cache.
TEST_F(CfgSettingsTest, SettingsBlobRoundTrip) {
    DirectModel writer(f.ppd);
    CBaseSoup* soup = writer.model->GetSoup();
    ASSERT_NE(writer.model->GetDefaults(), nullptr);
    KVCache changed(*writer.model->GetDefaults());
    const SoupSlotID pageSize = soup->Find(u"*PageSize");
    CKeySetting* page = changed.Find(pageSize);
    ASSERT_NE(page, nullptr);
    page->SetOptionID(soup->Find(u"A4"));
    const SoupSlotID note = soup->Find(u"*DAKTemplateName");
    ASSERT_NE(changed.Find(note), nullptr);
    EXPECT_EQ(changed.Find(note)->SetText(soup, writer.model->GetKeyDefinitions(), nullptr, u"Quarterly report"), 1);

    for (int table : {3, 5}) {
        SCOPED_TRACE(table);
        ASSERT_NE(writer.model->GetBuffer(table, nullptr), nullptr);
        std::vector<BYTE> blob(writer.model->WriteSettingsBlob(&changed, table, nullptr, 0));
        ASSERT_FALSE(blob.empty());
        EXPECT_EQ(writer.model->WriteSettingsBlob(&changed, table, blob.data(), DWORD(blob.size()) - 1),
                  blob.size());  // too small: nothing written
        ASSERT_EQ(writer.model->WriteSettingsBlob(&changed, table, blob.data(), DWORD(blob.size())), blob.size());

        DirectModel reader(f.ppd);
        ASSERT_NE(reader.model->GetDefaults(), nullptr);
        ASSERT_NE(reader.model->GetBuffer(table, nullptr), nullptr);
        KVCache read(*reader.model->GetDefaults());
        EXPECT_EQ(reader.model->ReadSettingsBlob(&read, table, blob.data(), DWORD(blob.size())), blob.size());
        CBaseSoup* readSoup = reader.model->GetSoup();
        std::vector<SoupSlotID> order;
        ASSERT_EQ(reader.model->GetKeyOrder(table, &order), 1);
        for (SoupSlotID key : order) {
            const CKeySetting* expected = changed.Find(key);
            const CKeySetting* got = read.Find(key);
            if (!expected)
                continue;
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(expected->IsEqual(got)) << ppdtest::Narrow(soup->GetString(key));
        }
        if (table == 5) {
            ASSERT_NE(read.Find(note), nullptr);
            std::vector<WCHAR> text(read.Find(note)->GetText(readSoup, nullptr, 0));
            read.Find(note)->GetText(readSoup, text.data(), DWORD(text.size()));
            EXPECT_EQ(std::u16string(text.data() + std::char_traits<char16_t>::length(text.data()) + 1),
                      u"Quarterly report");
        }
        if (table == 3) {
            EXPECT_EQ(read.Find(pageSize)->GetOptionID(), readSoup->Find(u"A4"));
        }

        // A blob cut short leaves the keys beyond it as they were.
        KVCache partial(*reader.model->GetDefaults());
        EXPECT_LT(reader.model->ReadSettingsBlob(&partial, table, blob.data(), 3), blob.size());
    }
}

// The constraint trees decode from the cache in another model as they were built, with the
// print-size keys substituted. The first demand of the fresh model asks for a tree, which interns
// words of its own: the soup is filled from the cache before that, so every text keeps the slot
// it has in the model that was built.
TEST_F(CfgSettingsTest, ConstraintTreesComeBackFromTheCache) {
    DirectModel built(f.ppd);
    ASSERT_NE(built.model->GetConstraintTree(11), nullptr);
    DirectModel loaded(f.ppd);
    ASSERT_NE(loaded.model->GetConstraintTree(13), nullptr);
    CBaseSoup* builtSoup = built.model->GetSoup();
    CBaseSoup* loadedSoup = loaded.model->GetSoup();
    ASSERT_EQ(loadedSoup->Count(), builtSoup->Count());
    for (int slot = 0; slot < builtSoup->Count(); ++slot)
        ASSERT_EQ(std::u16string(loadedSoup->GetString(slot)), std::u16string(builtSoup->GetString(slot))) << slot;
    for (int n : {11, 12, 13, 14}) {
        SCOPED_TRACE(n);
        AssociationTree* a = built.model->GetConstraintTree(n);
        AssociationTree* b = loaded.model->GetConstraintTree(n);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->Size(), b->Size());
        EXPECT_EQ(BufferBytes(built.model.get(), n), BufferBytes(loaded.model.get(), n));
    }
    EXPECT_EQ(loaded.model->GetConstraintTree(10), nullptr);
    // The page-size view names "*PageSize" where the other names "*NXPrintSize".
    CBaseSoup* soup = loaded.model->GetSoup();
    const SoupSlotID pageSize = soup->Find(u"*PageSize");
    AssociationTree* asPage = loaded.model->GetConstraintTree(11);
    AssociationTree* asPrint = loaded.model->GetConstraintTree(12);
    bool sawPage = false;
    for (auto node = asPage->Begin(); node != asPage->End(); ++node)
        sawPage |= node->first.first == pageSize;
    for (auto node = asPrint->Begin(); node != asPrint->End(); ++node)
        EXPECT_NE(node->first.first, pageSize);
    EXPECT_TRUE(sawPage);
}

// ---------------------------------------------------------------------------------------------
// Ghostscript runs the set-up section a driver writes from a model's defaults.

constexpr const char* kGhostscript = "/usr/bin/gs";

// A driver state over a model, loaded the way the driver loads it: definitions, option lists and
// defaults from every key table; the current settings are the defaults.
void LoadState(CfgSettings* model, CDrvState* state) {
    state->SetSoup(model->GetSoup());
    state->SetCodePage(model->GetCodePage());
    for (int n : {0, 1, 2, 5, 3, 4, 6})
        model->LoadKeyBuffer(n, state->GetDefaults(), state->GetKeyDefinitions(), state->GetKeyOptionLists());
    state->AddFlagsKeyOptions();
    state->GetCurrent()->Assign(state->GetDefaults());
}

// The set-up section: the set-up code of every current setting of the settable keys (key tables
// 1 to 6; table 0 holds the PPD's information keys, which write nothing into a job), in table
// order; an option key's invocation goes into its feature block, as the driver writes it.
std::string SetupSection(CfgSettings* model, CDrvState* state, size_t* blocks) {
    std::string out;
    CBaseSoup* soup = state->GetSoup();
    KVCache* current = state->GetCurrent();
    std::vector<SoupSlotID> order;
    for (int n : {1, 2, 5, 3, 4, 6})
        model->GetKeyOrder(n, &order);
    for (SoupSlotID slot : order) {
        auto* key = dynamic_cast<CKeyBaseSetting*>(current->Find(slot));
        if (!key)
            continue;
        const DWORD size = key->GetSetupCodeA(state, nullptr, 0);
        if (size == 0)
            continue;
        std::vector<char> code(size + 1, '\0');
        if (key->GetSetupCodeA(state, code.data(), DWORD(code.size())) == 0 || !code[0])
            continue;
        if (dynamic_cast<CKeyOptSetting*>(key)) {
            std::string keyword = ppdtest::Narrow(soup->GetString(key->GetKey()));
            std::string option = ppdtest::Narrow(soup->GetString(key->GetOptionID()));
            std::vector<char> block(WriteFeature(nullptr, keyword.c_str(), option.c_str(), code.data(), nullptr, 0));
            if (block.empty() ||
                !WriteFeature(nullptr, keyword.c_str(), option.c_str(), code.data(), block.data(), DWORD(block.size())))
                continue;
            out += block.data();
        } else {
            out += code.data();
        }
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        ++*blocks;
    }
    return out;
}

TEST_F(CfgSettingsTest, GhostscriptRunsTheWholeSetupSection) {
    if (::access(kGhostscript, X_OK) != 0)
        GTEST_SKIP() << "Ghostscript is not installed";
    // A PPD with keys of every kind: option keys with real code, a range, a job note, a string
    // soup and a mixed-media key from extension statements.
    std::vector<std::string> ppds = {f.folder.Write("job.ppd",
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
        "*ModelName: \"Job Printer\"\n*NickName: \"Job Printer\"\n"
        "*OpenUI *PageSize/Page Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
        "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
        "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
        "*OpenUI *Duplex/Two-Sided: PickOne\n*DefaultDuplex: DuplexNoTumble\n"
        "*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
        "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n*CloseUI: *Duplex\n"
        "*OpenGroup: InstallableOptions/Options Installed\n*OpenUI *Stapler/Stapler: Boolean\n*DefaultStapler: True\n"
        "*Stapler True/Installed: \"userdict /Stapler true put\"\n*Stapler False/Not Installed: \"\"\n"
        "*CloseUI: *Stapler\n*CloseGroup: InstallableOptions\n"
        "*UIConstraints: *Duplex DuplexNoTumble *PageSize Letter\n"
        "*%NOXUI_OpenGroup: NOXSettings/Driver Settings\n"
        "*%Range *NXScale/Scale: (25;400;100;150;1):\"userdict /NXScaleValue <*NXScale> put\"\n"
        "*%JobNote *DAKTemplateName/Template Name:256:\n*%NOXDefaultDAKTemplateName: \"Draft\"\n"
        "*%NOXUI_StringSoup *NXLocalSoup:1000:\n*%MixedMedia *NXMixed/Mixed Media: (3;7):Tray\n"
        "*%NOXUI_CloseGroup: NOXSettings\n")};
#ifdef PPD_GHOSTSCRIPT_DIR
    for (const char* name : {"ghostpdf.ppd", "cbjc600.ppd"}) {
        const fs::path source = fs::path(PPD_GHOSTSCRIPT_DIR) / name;
        if (fs::exists(source)) {
            fs::copy_file(source, f.folder.Root() / name);
            ppds.push_back(f.folder.Path(name));
        }
    }
#endif
    for (const std::string& ppd : ppds) {
        SCOPED_TRACE(ppd);
        DirectModel m(ppd);
        ASSERT_NE(m.model->GetDefaults(), nullptr);
        CDrvState state;
        LoadState(m.model.get(), &state);
        size_t blocks = 0;
        const std::string job = "%!PS-Adobe-3.0\n%%BeginProlog\n%%EndProlog\n%%BeginSetup\n" +
                                SetupSection(m.model.get(), &state, &blocks) +
                                "%%EndSetup\n%%Page: 1 1\nnewpath 72 72 moveto 144 144 lineto stroke\nshowpage\n"
                                "(end of job) =\n%%EOF\n";
        EXPECT_GT(blocks, 0u);
        if (ppd == ppds.front()) {
            for (const char* block : {"%%BeginFeature: *PageSize A4", "%%BeginFeature: *Duplex DuplexNoTumble",
                                      "%%BeginFeature: *Stapler True", "NXScaleValue 1.50 put",
                                      "%%BeginFeature: *DAKTemplateName"})
                EXPECT_NE(job.find(block), std::string::npos) << block << "\n" << job;
        }
        const std::string jobPath = f.folder.Path("job.ps");
        WriteBytes(jobPath, job);
        const std::string command = std::string("timeout -k 5 120 ") + kGhostscript +
                                    " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + jobPath + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            output.append(chunk, n);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << "\n" << job;
        EXPECT_EQ(output, "end of job\n") << job;
    }
}

}  // namespace
