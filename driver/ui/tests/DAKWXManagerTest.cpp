// The wxWidgets host thread: one thread for all users, ended by the last one.
#include "driver/ui/DAKWXManager.h"

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/string.h>

#include <thread>
#include <vector>

namespace {

TEST(DAKWXManager, UsersShareOneThreadAndTheLastEndsIt) {
    CDAKWXManager& manager = CDAKWXManager::Instance();
    ASSERT_EQ(manager.GetCount(), 0);
    ASSERT_FALSE(manager.IsRunning());

    manager.Acquire();
    EXPECT_TRUE(manager.IsRunning());
    // The library works once the first user returns.
    EXPECT_EQ(wxString::Format("%d-%s", 7, "x"), wxString("7-x"));
    manager.Acquire();
    EXPECT_EQ(manager.GetCount(), 2);
    manager.Release();
    EXPECT_TRUE(manager.IsRunning());
    manager.Release();
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_EQ(manager.GetCount(), 0);

    // A later user starts a new thread.
    manager.Acquire();
    EXPECT_TRUE(manager.IsRunning());
    manager.Release();
    EXPECT_FALSE(manager.IsRunning());
}

TEST(DAKWXManager, ConcurrentFirstUsersWaitForOneThread) {
    CDAKWXManager& manager = CDAKWXManager::Instance();
    std::vector<std::thread> users;
    for (int i = 0; i < 8; ++i)
        users.emplace_back([&] {
            manager.Acquire();
            EXPECT_TRUE(manager.IsRunning());
        });
    for (std::thread& user : users)
        user.join();
    EXPECT_EQ(manager.GetCount(), 8);
    for (int i = 0; i < 8; ++i)
        manager.Release();
    EXPECT_FALSE(manager.IsRunning());
}

TEST(DAKWXManager, FailedStartCountsWithoutWaitingAndTheNextRetries) {
    CDAKWXManager& manager = CDAKWXManager::Instance();
    CDAKWXManager::FailThreadStartsForTest(1);
    manager.Acquire();  // must return although no thread will ever set the ready event
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_EQ(manager.GetCount(), 1);
    manager.Acquire();
    EXPECT_TRUE(manager.IsRunning());
    EXPECT_EQ(manager.GetCount(), 2);
    manager.Release();
    manager.Release();
    EXPECT_FALSE(manager.IsRunning());
    // A release too many changes nothing.
    manager.Release();
    EXPECT_EQ(manager.GetCount(), 0);
}

TEST(DAKWXManager, DestroyingAManagerStopsItsThread) {
    auto* manager = new CDAKWXManager;
    manager->Acquire();
    EXPECT_TRUE(manager->IsRunning());
    delete manager;  // joins the thread; a hang here is the failure
    SUCCEED();
}

}  // namespace
