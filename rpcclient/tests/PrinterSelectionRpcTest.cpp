// The PrinterSelectionRpc stubs between two processes of this program: a child serves the
// interface with a small session model; the tests call it through the client stubs.
#include "rpcclient/PrinterSelectionRpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "FakeServer.h"
#include "tests/support/Child.h"
#include "tests/support/TimeScale.h"

namespace {

template <class F>
RPC_STATUS Guarded(F f) {
    RPC_STATUS status = RPC_S_OK;
    RpcTryExcept {
        f();
    }
    RpcExcept(1) {
        status = RpcExceptionCode();
    }
    RpcEndExcept
    return status;
}

class PrinterSelectionRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint_ = fake_server::NewEndpoint();
        ASSERT_TRUE(TestSupport::StartChild("fake_server", {endpoint_, "plain"}, &server_));
        ASSERT_TRUE(fake_server::BindWhenListening(endpoint_, &PrinterSelectionRpcBinding));
    }
    void TearDown() override {
        if (PrinterSelectionRpcBinding) RpcBindingFree(&PrinterSelectionRpcBinding);
        TerminateProcess(server_.hProcess, 9);
        TestSupport::EndChild(server_);
    }

    std::string endpoint_;
    PROCESS_INFORMATION server_{};
};

TEST_F(PrinterSelectionRpcTest, ProceduresCarryTheirArgumentsAndResults) {
    SessionHandle session = OpenSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Ping(session), 1);

    // A fresh session has no settings: 0 and the pointer untouched.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(GetSettings(session, &text), 0);
    EXPECT_EQ(text, nullptr);

    const std::string utf8 = "{\"printer\":\"Dr\xC3\xBC" "cker \xE2\x82\xAC\"}";
    struct {
        long parent;
        std::string request;
        std::string settings;
        long result;
    } cases[] = {
        {0, "job", "{}", 0},                 // no window: refused
        {0x1234, "", utf8, 1},               // empty request, non-ASCII settings
        {0x1234, "job", "{\"again\":1}", 0}, // the same window twice
        {-2, std::string(4000, 'j'), std::string(100000, 's'), 1},  // large texts, a "negative" window
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.parent);
        EXPECT_EQ(ShowPrinterDialog(session, c.parent, c.request.c_str(), c.settings.c_str()), c.result);
        if (c.result) {
            ASSERT_EQ(GetSettings(session, &text), 1);
            EXPECT_EQ(std::string(text), c.settings);
            EXPECT_EQ(std::string(fake_server::Text(endpoint_, "request")), c.request);
            std::free(text);
            text = nullptr;
        }
    }
    EXPECT_EQ(EndPrinterDialog(session, 0x1234), 1);
    EXPECT_EQ(EndPrinterDialog(session, 0x9999), 0);

    EXPECT_EQ(CloseSession(&session), 0);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(fake_server::Count(endpoint_, "close"), 1);
}

TEST_F(PrinterSelectionRpcTest, NullArgumentsAreRefusedBeforeAnyCall) {
    SessionHandle session = OpenSession();
    char* text = nullptr;
    struct {
        const char* what;
        std::function<void()> call;
        RPC_STATUS status;
    } cases[] = {
        {"Ping null session", [] { Ping(nullptr); }, RPC_X_SS_IN_NULL_CONTEXT},
        {"GetSettings null session", [&] { GetSettings(nullptr, &text); }, RPC_X_SS_IN_NULL_CONTEXT},
        {"GetSettings null out", [&] { GetSettings(session, nullptr); }, RPC_X_NULL_REF_POINTER},
        {"Show null request", [&] { ShowPrinterDialog(session, 1, nullptr, "{}"); }, RPC_X_NULL_REF_POINTER},
        {"Show null settings", [&] { ShowPrinterDialog(session, 1, "", nullptr); }, RPC_X_NULL_REF_POINTER},
        {"End null session", [] { EndPrinterDialog(nullptr, 1); }, RPC_X_SS_IN_NULL_CONTEXT},
        {"Close null pointer", [] { CloseSession(nullptr); }, RPC_X_NULL_REF_POINTER},
    };
    for (auto& c : cases) EXPECT_EQ(Guarded(c.call), c.status) << c.what;
    // None of them reached the server: the session is whole and nothing was shown.
    EXPECT_EQ(fake_server::Count(endpoint_, "calls"), 1);  // OpenSession only
    EXPECT_EQ(CloseSession(&session), 0);
}

TEST_F(PrinterSelectionRpcTest, AGoneServerFailsTheCallAndTheHandleCanBeDropped) {
    SessionHandle session = OpenSession();
    ASSERT_NE(session, nullptr);
    TerminateProcess(server_.hProcess, 9);
    WaitForSingleObject(server_.hProcess, 10000);
    EXPECT_EQ(Guarded([&] { CloseSession(&session); }), RPC_S_CALL_FAILED);
    EXPECT_NE(session, nullptr);
    EXPECT_EQ(RpcSsDestroyClientContext(&session), RPC_S_OK);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(Guarded([] { OpenSession(); }), RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(PrinterSelectionRpcTest, AClientThatGoesAwayHasItsSessionRunDown) {
    {
        TestSupport::Child client("open_and_exit", {endpoint_});
        ASSERT_TRUE(client.Started());
        EXPECT_EQ(client.End(), 0u);
    }
    SessionHandle session = OpenSession();
    for (int i = 0; i < TestSupport::Scaled(200) && fake_server::Count(endpoint_, "rundowns") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fake_server::Count(endpoint_, "rundowns"), 1);
    CloseSession(&session);
}

TEST_CHILD(fake_server) {
    return fake_server::Serve(args.at(0), args.size() > 1 ? args[1] : "plain");
}

// A client that opens a session and goes away at once without closing it: it ends as a process
// that is killed does, with nothing of the session freed or checked for leaks.
TEST_CHILD(open_and_exit) {
    if (!fake_server::BindWhenListening(args.at(0), &PrinterSelectionRpcBinding)) return 1;
    SessionHandle session = OpenSession();
    ::_exit(session ? 0 : 2);
}

}  // namespace
