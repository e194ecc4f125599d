// The core's interface: every declared name is exported by the library under that name, and a
// name whose family is not built yet answers its failure value, sets last error 120 and says so
// on standard error once.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_fileutil.h"
#include "nox_internals.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

struct Exported {
  const char *name;
  const void *address;
};

#define NOX_FN(name) Exported{#name, reinterpret_cast<const void *>(&name)}

const Exported kExported[] = {
    // frame, named parameters, kit
    NOX_FN(_nox_DarozuEnsureCoreStarted), NOX_FN(_nox_DarozuBootInit), NOX_FN(_nox_DarozuInit),
    NOX_FN(_nox_DarozuVersionAssert), NOX_FN(_nox_DarozuExit), NOX_FN(_nox_GetDarozuInit),
    NOX_FN(nox_DarozuParamLookup), NOX_FN(nox_DarozuParamInstall),
    NOX_FN(nox_DarozuGetBaselineVersion), NOX_FN(s_LibOwnerUse),
    NOX_FN(s_LibOwnerDrop), NOX_FN(s_BootedHereSince), NOX_FN(_nox_GetParamBuff),
    NOX_FN(_nox_IntRet), NOX_FN(_nox_BoolRet), NOX_FN(_nox_DataRet), NOX_FN(_nox_DataSet),
    NOX_FN(_nox_IntSet), NOX_FN(_nox_U32Set), NOX_FN(_nox_Bool8Set),
    NOX_FN(_nox_DarozuInitSetInt0), NOX_FN(_nox_InitFieldSetU8), NOX_FN(_nox_InitFieldSetU32),
    NOX_FN(_nox_U8SetDefault), NOX_FN(_nox_ModulesSetInit), NOX_FN(_nox_DarozuInitDone),
    NOX_FN(_nox_ModulesFinishStartup), NOX_FN(_nox_ModulesFullShutdown),
    NOX_FN(_nox_InternalModulesDestroy), NOX_FN(_nox_CatchErrorCode),
    NOX_FN(_nox_InternalModules), NOX_FN(_nox_ModuleDestruct),
    // utilities
    NOX_FN(nox_Random_Start), NOX_FN(nox_Random_Unit), NOX_FN(nox_Random_Scaled),
    NOX_FN(nox_Random_Save), NOX_FN(nox_Random_Load), NOX_FN(nox_AsciiTou32),
    NOX_FN(nox_AsciiToi32), NOX_FN(nox_AsciiToi16), NOX_FN(nox_AsciiToi8),
    NOX_FN(nox_AsciiTou32r), NOX_FN(nox_AsciiTou64r), NOX_FN(nox_u32toAscii),
    NOX_FN(nox_u64toAscii), NOX_FN(nox_MaxLog2), NOX_FN(_byteswap_ushort),
    NOX_FN(_byteswap_ulong), NOX_FN(_byteswap_uint64), NOX_FN(nox_flock), NOX_FN(nox_fflush),
    NOX_FN(nox_IsAlpha), NOX_FN(s_CmpStructKeyNodes), NOX_FN(nox_CompileTimeQuery),
    NOX_FN(nox_CompileTimeTableGetNext), NOX_FN(nox_PrintCompileTimeQuery),
    NOX_FN(nox_ClientInfoQuery), NOX_FN(nox_ClientInfoRevise),
    NOX_FN(nox_EnumStrFindCommonPrefix), NOX_FN(nox_EnumStrParse), NOX_FN(nox_EnumStrGet),
    NOX_FN(nox_Printf), NOX_FN(nox_Trace),
    // logging and reports
    NOX_FN(nox_LvlLog), NOX_FN(_nox_OutDebug), NOX_FN(_nox_OutTrace), NOX_FN(_nox_OutPrint),
    NOX_FN(_nox_OutWarning), NOX_FN(_nox_OutError), NOX_FN(_nox_OutSerious),
    NOX_FN(_nox_OutSysEvt), NOX_FN(_nox_OutFatal), NOX_FN(_nox_OutCritical),
    NOX_FN(_nox_PerfLog), NOX_FN(_nox_LogLvlEnumStrParams), NOX_FN(_nox_SetProcIDStr),
    NOX_FN(nox_PathFormat), NOX_FN(_nox_SafeStrCopy), NOX_FN(_nox_AlertTitleDefault),
    NOX_FN(_nox_ReportProcForLvl), NOX_FN(_nox_AssertDialogReport), NOX_FN(_nox_AlertReport),
    NOX_FN(_nox_LogReport),
    // period records, CPU, process
    NOX_FN(nox_MinPeriodicAction), NOX_FN(nox_MinPeriodicActionWait),
    NOX_FN(nox_MinPeriodicActionEx), NOX_FN(nox_MinPeriodic_Free), NOX_FN(nox_CPUID),
    NOX_FN(nox_CPUGetInfo), NOX_FN(nox_CPUsGetAllowedMask), NOX_FN(nox_CPUsGetAllowedMaskEx),
    NOX_FN(nox_CPUsSetAllowedMask), NOX_FN(nox_CPUsSetAllowedMaskEx), NOX_FN(nox_IsService),
    NOX_FN(nox_HasAdminPrivs), NOX_FN(nox_CheckDebugger), NOX_FN(nox_SetDebugger),
    // memory
    NOX_FN(nox_MemMgrCreate), NOX_FN(nox_MemMgrRealloc), NOX_FN(nox_MemMgrFree),
    NOX_FN(nox_MemMgrDestroy), NOX_FN(nox_MemMgrTotalUsage8), NOX_FN(nox_MemMgrMemBlockSize8),
    NOX_FN(nox_BuddyHeapInit), NOX_FN(nox_BuddyHeapAddSuperBlock),
    NOX_FN(nox_BuddyHeapReleaseSuperBlock), NOX_FN(nox_BuddyHeapAlloc),
    NOX_FN(nox_BuddyHeapFree), NOX_FN(nox_OsMemory), NOX_FN(nox_HeapCreate),
    NOX_FN(nox_HeapDestroy), NOX_FN(nox_HeapAllocH), NOX_FN(nox_HeapFreeH),
    NOX_FN(nox_HeapShortenH), NOX_FN(nox_HeapBlockSize), NOX_FN(nox_HeapAlloc),
    NOX_FN(nox_HeapFree), NOX_FN(nox_HeapCompact), NOX_FN(nox_BlockHeapCreate),
    NOX_FN(nox_BlockHeapDestroy), NOX_FN(nox_BlockHeapSetRefCon), NOX_FN(nox_BlockHeapQuery),
    // timers and queues
    NOX_FN(nox_TimerUseSafe), NOX_FN(nox_TimerSysElapsedSafe), NOX_FN(nox_TimerReset),
    NOX_FN(_nox_TimerResume), NOX_FN(_nox_TimerSuspend), NOX_FN(_nox_TimerUpdate),
    NOX_FN(nox_TimerGetMsEx), NOX_FN(nox_TimerConvertToMsEx),
    NOX_FN(nox_TimerConvertToElapsedEx), NOX_FN(nox_TimerFacilityInit),
    NOX_FN(nox_MsgQPoolSize), NOX_FN(nox_MsgQConstruct), NOX_FN(nox_MsgQCreate),
    NOX_FN(nox_MsgQDestruct), NOX_FN(nox_MsgQDestroy), NOX_FN(nox_MsgQWriteEx),
    NOX_FN(nox_MsgQReadEx), NOX_FN(nox_MsgQRead), NOX_FN(nox_MsgQReadNoWait),
    NOX_FN(nox_MsgQFlush), NOX_FN(nox_MsgQCheckMessages), NOX_FN(nox_MsgQDiscard),
};

#undef NOX_FN

TEST(InterfaceCore, EveryCFunctionIsTheLibrarysExportUnderItsName) {
  for (const Exported &e : kExported) {
    Dl_info info{};
    ASSERT_NE(dladdr(e.address, &info), 0) << e.name;
    ASSERT_NE(info.dli_sname, nullptr) << e.name;
    EXPECT_STREQ(info.dli_sname, e.name);
    EXPECT_NE(std::strstr(info.dli_fname, "libnox_darozu"), nullptr) << e.name << " in " << info.dli_fname;
    EXPECT_EQ(dlsym(RTLD_DEFAULT, e.name), e.address) << e.name;
  }
}

// The C++ members that are not virtual; the virtual ones are reached through the classes'
// exported tables when the modules are built below.
TEST(InterfaceCore, ModuleMembersAndHelpersLink) {
  const void *members[] = {
      reinterpret_cast<const void *>(&_nox::Module),
      reinterpret_cast<const void *>(&_nox::I64Set),
      reinterpret_cast<const void *>(&_nox::LvlSet),
  };
  for (const void *member : members) EXPECT_NE(member, nullptr);
  int (_nox::InternalModule::*finish)() = &_nox::InternalModule::FinishStartup;
  int (_nox::InternalModule::*phase)(int) = &_nox::InternalModule::ShutdownPhase;
  int (_nox::InternalModule::*full)() = &_nox::InternalModule::FullShutdown;
  int (_nox::InternalModule::*install)(int, int, void *) = &_nox::InternalModule::ParamInstall;
  void (_nox::InternalModule::*raise)(const char *, int) = &_nox::InternalModule::RaiseError;
  EXPECT_TRUE(finish && phase && full && install && raise);
}

// The boot says nothing above level 2 (the parameters nobody owns are listed at level 2).
TEST(InterfaceCore, CoreCountsAsStartedWithoutSaying) {
  testing::internal::CaptureStderr();
  int started = _nox_DarozuEnsureCoreStarted();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(started, 1);
}

TEST(InterfaceCore, SelectorSlots) {
  struct Case {
    int selector;
    unsigned slot;
  } cases[] = {
      {0, 0},          {39, 39},          {-0x8000, 40}, {-0x7FFF, 41},
      {-0x7FEC, 60},   {40, 40 + 0x8028}, {60, 60 + 0x8028}, {61, 61},
      {-1, 0x8027},
  };
  for (const Case &c : cases) EXPECT_EQ(_nox_ParamSlot(c.selector), c.slot) << c.selector;
  int buffer = 0;
  EXPECT_TRUE(_nox_IsParamInstall(&buffer, &buffer));
  EXPECT_FALSE(_nox_IsParamInstall(&buffer, nullptr));
  EXPECT_FALSE(_nox_IsParamInstall(nullptr, nullptr));
  EXPECT_FALSE(_nox_IsParamInstall(nullptr, &buffer));
}

}  // namespace
