// The core's interface: the module members reached from outside link, the boot is quiet, and the
// named parameters' selectors map to their slots.
#include <gtest/gtest.h>

#include <string>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"

namespace {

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
