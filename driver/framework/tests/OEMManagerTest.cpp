// The OEM manager: the process-wide manager (this process names no library, as the framework's
// callers do), its lock, and a vendor library's key material through a fake vendor library.
#include "OEMManager.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::u16string kVendor = u"" FAKE_OEM_VENDOR;
const std::u16string kVendorWithoutBitmap = u"" FAKE_OEM_VENDOR_NO_BITMAP;

TEST(OEMManagerTest, WithoutLibraryAnswersNullButLocksForTheCaller) {
    EXPECT_EQ(OEMManager::AcquireInterface(nullptr, nullptr), nullptr);
    EXPECT_EQ(OEMManager::AcquireInterface(nullptr, nullptr), nullptr);  // the owner enters again
    EXPECT_EQ(OEMManager::Instance(nullptr), OEMManager::Instance(u"ignored.so"));

    std::atomic<bool> entered{false};
    std::thread other([&] {
        OEMManager::AcquireInterface(nullptr, nullptr);
        entered = true;
        OEMManager::ReleaseInterface(nullptr, nullptr, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered);
    OEMManager::ReleaseInterface(nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "one acquisition is still held";
    OEMManager::ReleaseInterface(nullptr, nullptr, nullptr);
    for (int i = 0; i < 100 && !entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(entered);
    if (entered)
        other.join();
    else
        other.detach();
}

bool IsMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// The first call of this process names the library given as argument; the exit code tells what
// the process got: 0 no interface and nothing mapped, 3 an interface without a module with the
// library mapped, 4 an interface with its module that answers the key material; 1 and 2 wrong.
TEST_CHILD(oem_library) {
    if (args.size() != 1)
        return 10;
    const std::u16string library(args[0].begin(), args[0].end());
    COEMInterface* oemInterface = OEMManager::AcquireInterface(nullptr, library.c_str());
    // Later names are ignored: the process keeps its first manager.
    COEMInterface* again = OEMManager::AcquireInterface(nullptr, nullptr);
    OEMManager::ReleaseInterface(nullptr, nullptr, again);
    int code = 1;
    if (again != oemInterface)
        code = 1;
    else if (!oemInterface)
        code = IsMapped(args[0]) ? 2 : 0;
    else if (!oemInterface->GetModule())
        code = IsMapped(args[0]) && oemInterface->GetEncryptionData(u"Algo_1", nullptr, 0) == 0 ? 3 : 2;
    else
        code = oemInterface->GetEncryptionData(u"Algo_2", nullptr, 0) == 4 ? 4 : 2;
    OEMManager::ReleaseInterface(nullptr, library.c_str(), oemInterface);
    return code;
}

TEST(OEMManagerTest, TheFirstNamedLibraryIsKeptEvenWithoutItsRequiredEntry) {
    struct {
        std::string library;
        DWORD code;
    } const cases[] = {
        {"/nonexistent/oem.so", 0},
        {std::string(PPD_FIXTURE_MODULE), 3},  // a resource module: no entry points at all
        {std::string(FAKE_OEM_VENDOR_NO_BITMAP), 3},
        {std::string(FAKE_OEM_VENDOR), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(TestSupport::StartChild("oem_library", {c.library}, &pi));
        EXPECT_EQ(TestSupport::EndChild(pi), c.code);
    }
}

// A manager of its own (the process-wide one names no library here).
class VendorLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<OEMManager>(kVendor.c_str());
        oem_ = manager_->GetInterface();
        ASSERT_TRUE(oem_);
        ASSERT_TRUE(oem_->GetModule());
        fail_ = reinterpret_cast<void (*)(int)>(GetProcAddress(oem_->GetModule(), "FakeOemFail"));
        ASSERT_TRUE(fail_);
        fail_(0);
    }
    void TearDown() override {
        if (fail_)
            fail_(0);
    }
    std::unique_ptr<OEMManager> manager_;
    COEMInterface* oem_ = nullptr;
    void (*fail_)(int) = nullptr;
};

TEST_F(VendorLibrary, KeyMaterialByNameWithItsSizeFirst) {
    // The library lists Algo_1 01020304, Algo_2 AABBCCDD, ALGO_1 DEADBEEF, Short 7F; values of
    // at most 8 digits, so a buffer needs 4 bytes.
    struct {
        const char16_t* name;
        DWORD size;  // 0: no buffer
        DWORD answer;
        std::vector<BYTE> written;  // the buffer afterwards, from 0xEE filler
    } const cases[] = {
        {u"Algo_1", 0, 4, {}},  // size query
        {u"Algo_1", 4, 4, {0xDE, 0xAD, 0xBE, 0xEF}},  // the later duplicate wins
        {u"algo_1", 8, 4, {0xDE, 0xAD, 0xBE, 0xEF, 0xEE, 0xEE, 0xEE, 0xEE}},  // case ignored
        {u"ALGO_2", 4, 4, {0xAA, 0xBB, 0xCC, 0xDD}},
        {u"Short", 4, 1, {0x7F, 0xEE, 0xEE, 0xEE}},
        {u"Algo_1", 3, 4, {0xEE, 0xEE, 0xEE}},  // too small: only the size
        {u"Unknown", 4, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {nullptr, 4, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "null");
        std::vector<BYTE> buffer(c.size, 0xEE);
        EXPECT_EQ(oem_->GetEncryptionData(c.name, c.size ? buffer.data() : nullptr, c.size), c.answer);
        EXPECT_EQ(buffer, c.written);
    }
}

TEST_F(VendorLibrary, FailingLibraryCallsAnswerNothing) {
    for (int which : {1, 2}) {
        SCOPED_TRACE(which);
        fail_(which);
        BYTE buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(oem_->GetEncryptionData(u"Algo_1", buffer, 4), 0u);
        EXPECT_EQ(buffer[0], 0xEE);
    }
    fail_(0);
    EXPECT_EQ(oem_->GetEncryptionData(u"Algo_1", nullptr, 0), 4u);
}

TEST(OEMManagerOwn, NoLibraryOrNoRequiredEntry) {
    EXPECT_EQ(OEMManager(nullptr).GetInterface(), nullptr);
    EXPECT_EQ(OEMManager(u"/nonexistent/oem.so").GetInterface(), nullptr);
    // Without "OEMGetPrinterBitmapInfo": an interface without a module that answers 0, its other
    // entries found all the same.
    OEMManager manager(kVendorWithoutBitmap.c_str());
    ASSERT_TRUE(manager.GetInterface());
    EXPECT_EQ(manager.GetInterface()->GetModule(), nullptr);
    EXPECT_TRUE(manager.GetInterface()->GetEncryptionDataEntry());
    EXPECT_EQ(manager.GetInterface()->GetEncryptionData(u"Algo_1", nullptr, 0), 0u);
}

}  // namespace
