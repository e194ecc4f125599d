/*
 * Plants odd file system entries at the name a gate would use and has eight threads race for that
 * gate, checking that they get it one at a time. Each case runs for twenty rounds in one private
 * folder, and the rounds share that folder, so every round must end with the gate's name free
 * again before the next entry can be planted. Atomic counters gather what the threads saw, and the
 * main thread judges them only after joining all of them.
 */
#include "internal.h"
#include "own_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Leaves a socket entry at the path: bind creates it, and closing the descriptor does not remove
// it. The path must be shorter than sun_path, so that the zeroed structure still ends it with a
// null.
bool Socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Whatever stands at a gate's name (a link to a file of the owner's, a dangling link, a folder with
// something in it, a socket, a FIFO) gates nothing and keeps no taker out: takers that find it all
// at once still hold the gate one at a time, a link's file is never written, a folder is found
// again beside the name with what it held, and nothing else is left beside the name.
TEST(OwnNames, WhatStandsAtAGatesNameIsPutAsideWhileTakersStillGoOneAtATime) {
    const std::string dir = w32::MachineRoot() + "/own-names";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    const std::string kept = dir + "/kept";
    std::ofstream(kept) << "the owner's";
    const std::string path = dir + "/data";
    const std::string name = path + ".gate";
    const struct {
        const char* what;
        std::function<bool()> plant;
    } cases[] = {
        {"a link to a file of the owner's", [&] { return ::symlink(kept.c_str(), name.c_str()) == 0; }},
        {"a dangling link", [&] { return ::symlink((dir + "/nothing").c_str(), name.c_str()) == 0; }},
        {"a folder with a file in it",
         [&] { return ::mkdir(name.c_str(), 0755) == 0 && std::ofstream(name + "/hers").good(); }},
        {"a socket", [&] { return Socket(name); }},
        {"a FIFO", [&] { return ::mkfifo(name.c_str(), 0666) == 0; }},
    };
    constexpr int kTakers = 8;
    constexpr int kRounds = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int folders = 0;
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_TRUE(c.plant()) << std::strerror(errno);
            std::atomic<int> inside{0}, most{0}, held{0};
            std::barrier start(kTakers);
            std::vector<std::thread> takers;
            for (int i = 0; i < kTakers; ++i) {
                takers.emplace_back([&] {
                    start.arrive_and_wait();
                    std::unique_ptr<w32::own::Gate> gate;
                    if (w32::own::Gate::Take(path, &gate) != ERROR_SUCCESS) return;
                    const int now = ++inside;
                    // Raises the maximum without a lock. A failed exchange reloads seen, so a
                    // thread with now = 1 gives up once another has stored 2, while one with now =
                    // 3 tries again.
                    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                    }
                    // Holding the gate for a moment gives a second holder time to show up in the
                    // count.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    // The count drops while gate is still owned, since the pointer is destroyed
                    // only when the lambda returns; the next holder therefore cannot be counted
                    // together with this one.
                    --inside;
                    ++held;
                });
            }
            for (auto& t : takers) t.join();
            EXPECT_EQ(held.load(), kTakers) << "a taker did not get the gate";
            EXPECT_EQ(most.load(), 1) << "takers held the gate together";
            struct stat sb {};
            // lstat looks at the name itself, so a dangling link left there would still be
            // noticed.
            EXPECT_NE(::lstat(name.c_str(), &sb), 0) << "the last taker leaves no gate behind";
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string file = entry.path().filename().string();
                if (file == "kept") continue;
                // rfind from position 0 tests for a prefix. Anything else stops the test here,
                // before remove_all can touch it.
                ASSERT_EQ(file.rfind("data.gate.aside-", 0), 0u) << file << " was left beside the name";
                EXPECT_TRUE(fs::exists(entry.path() / "hers")) << "the folder lost what it held";
                fs::remove_all(entry.path());
                ++folders;
            }
        }
        EXPECT_EQ(folders, std::string(c.what) == "a folder with a file in it" ? kRounds : 0);
        EXPECT_EQ(Bytes(kept), "the owner's") << "a link's file was written";
    }
    fs::remove_all(dir);
}
