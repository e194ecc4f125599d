// The guard of the exported entries: what a body throws becomes the entry's failure value and
// last error, and a body that returns passes through untouched.
#include "driver/support/EntryGuard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace {

// A standard container that cannot get its memory, as an entry's body meets it.
void ExhaustMemory() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's operator new ends the process where it would throw; the guard meets the
    // same exception this way.
    throw std::bad_alloc();
#else
    std::vector<char> bytes;
    bytes.reserve(bytes.max_size());
#endif
}

void ThrowLogicError() { throw std::logic_error("broken invariant"); }

void ThrowNonStandard() { throw 42; }

TEST(EntryGuard, WhatABodyThrowsBecomesTheFailureValue) {
    struct Case {
        const char* name;
        void (*body)();
        DWORD error;
        HRESULT result;
    };
    const Case cases[] = {
        {"allocation", ExhaustMemory, ERROR_NOT_ENOUGH_MEMORY, E_OUTOFMEMORY},
        {"standard exception", ThrowLogicError, ERROR_INTERNAL_ERROR, E_UNEXPECTED},
        {"anything else", ThrowNonStandard, ERROR_INTERNAL_ERROR, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = [&c] {
            c.body();
            return 1;
        };
        SetLastError(0);
        EXPECT_EQ(GuardBool("Bool", body), FALSE);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_EQ(GuardInt("Int", body), -1);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_EQ(GuardPointer<int*>("Pointer", [&c]() -> int* {
                      c.body();
                      return nullptr;
                  }),
                  nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_EQ(GuardError("Error", [&c]() -> DWORD {
                      c.body();
                      return ERROR_SUCCESS;
                  }),
                  c.error);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(GuardHResult("HResult", [&c]() -> HRESULT {
                      c.body();
                      return S_OK;
                  }),
                  c.result);
        SetLastError(0);
        GuardVoid("Void", c.body);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(EntryGuard, ResultsOfBodiesThatReturnPassThrough) {
    static int target = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GuardBool("Bool", [] { return TRUE; }), TRUE);
    EXPECT_EQ(GuardBool("Bool", [] { return FALSE; }), FALSE);
    EXPECT_EQ(GuardInt("Int", [] { return 7; }), 7);
    EXPECT_EQ(GuardPointer<int*>("Pointer", [] { return &target; }), &target);
    EXPECT_EQ(GuardError("Error", [] { return DWORD(ERROR_FILE_NOT_FOUND); }), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GuardHResult("HResult", [] { return E_NOTIMPL; }), E_NOTIMPL);
    bool ran = false;
    GuardVoid("Void", [&] { ran = true; });
    EXPECT_TRUE(ran);
    // A body's own last error stays.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

}  // namespace
