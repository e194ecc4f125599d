// The declared interface of tasks, news, sockets, files, logs, configuration, streams, utilities
// and storage names: every name links and is exported, and a name whose family is not built yet
// answers its failure value, last error 120 and one line on standard error.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>

#include "nox_config.h"
#include "nox_file.h"
#include "nox_filecompat.h"
#include "nox_fileutil.h"
#include "nox_news.h"
#include "nox_sock.h"
#include "nox_stream.h"
#include "nox_task.h"
#include "nox_util.h"
#include "nox_varuved.h"
#include "sto_uri.h"
#include "win32.h"

namespace {

using _nox::FileAccess;
using nox::NewsConsumerAccount_t;
using nox::NewsConsumerInfo_t;
// Shortens the casts in kInterface that name this nested type, such as the two for TranslatePath
// and TranslatePathAlways. It is a plain alias, so the row that spells out nox_File_t::TempPath_t
// in full names the same type and selects its function just as well.
typedef nox_File_t::TempPath_t TempPath_t;

// One row of kInterface. The macros C and M build the rows, and the link test walks them, checking
// the address of each row and, for a C name, also what the dynamic linker finds under that name.
struct Entry {
  // Printed with a failed check, and for a C name also the key handed to dlsym, so there it must
  // be the exact symbol spelling. For members it is a readable label that need not be unique: the
  // overloads of nox::NewsConsumerObj::Info share one label.
  const char *name;
  // For a C name, the address the program itself resolves for it. For a row made by Member, the
  // first word of the pointer, which may be a virtual slot and so is fit for a null test but not
  // for calling or for comparing with a symbol.
  const void *address;
  // False for C++ names, whose symbols are mangled: dlsym would find nothing under a label such as
  // "nox_File_t::Getc", so the test must not ask for it.
  bool exportedByName;  // a C name, found in the library by its own name
};

// Makes a row from a pointer of whatever type the argument has: a pointer to a member function, or
// a plain function pointer for static members and for namespace functions such as _nox::_ProcExec.
// T is deduced, so an overloaded name needs a cast at the call to pick one signature; without it
// the compiler cannot choose.
template <class T>
Entry Member(const char *name, T pointer) {
  // The first word of a member function pointer: the code address (or the virtual slot).
  const void *word = nullptr;
  // C++ has no cast from a pointer to member to void *, hence the byte copy. On a 64-bit Itanium
  // ABI such a pointer takes 16 bytes and the first 8 are copied; a plain function pointer is 8
  // bytes and is copied whole. On x86-64 that ABI stores a virtual function as 1 plus its byte
  // offset in the table, so even the first slot gives 1 and not null.
  std::memcpy(&word, &pointer, sizeof word);
  // The false keeps the row out of the dlsym comparison and out of the count of C names, so a name
  // entered through M is held to the non-null check alone.
  return Entry{name, word, false};
}

// Takes label and address from the same token, so the two cannot drift apart: C(cfg_Create) gives
// the text "cfg_Create" and the address of cfg_Create. The cast drops the function's type, so such
// a row proves that the name exists and links but says nothing about its parameters. An overloaded
// name cannot go through here, because its address would be ambiguous.
#define C(f) \
  Entry { #f, reinterpret_cast < const void *>(&f), true }
// Passes label and pointer on to Member. The commas in the casts are harmless to the preprocessor
// because they stand inside the parentheses of a parameter list; a bare comma between angle
// brackets would split the argument in two.
#define M(name, pointer) Member(name, pointer)

// Taking an address here makes the linker resolve the name, so a missing definition stops the
// build before a test can run. The static_cast in a member row also fixes the signature: if no
// overload matches exactly, constness included, the row does not compile. Parameter names inside
// the casts are for the reader and have no effect. Each overload needs a row of its own, and row
// order does not matter. A new C name goes in through C and a C++ name through M, since a mangled
// name entered through C would fail the dlsym lookup.
const Entry kInterface[] = {
    C(nox_TaskCreate),
    C(nox_TaskSpawnEx),
    C(nox_TaskSpawn),
    C(nox_TaskJoin),
    C(nox_TaskDetach),
    C(nox_TaskExit),
    C(nox_TaskSleep),
    C(nox_TaskSuspend),
    C(nox_TaskResume),
    C(nox_TaskGetPriority),
    C(nox_TaskSetPriority),
    C(nox_TaskNameSet),
    C(nox_TaskNameGet),
    C(nox_TaskThreadID),
    C(nox_TaskGetCurrentTaskId),
    C(nox_GetCurrentThreadID),
    C(nox_GetCurrentProcessID),
    C(nox_TasksPrint),
    C(nox_ProcessDaemonize),
    C(_nox_GeneralSharedProtect),
    C(_nox_InternalProtect),
    C(_nox_BusyThread),
    C(nox_GetCurrStack),
    C(nox_AddrToBuf),
    C(nox_LookupModuleByAddr),
    C(nox_OsErrText),
    C(nox_OsErrTextEx),
    C(nox_AssertStr),
    C(nox_CanAllocateUserPhysicalPages),
    C(nox_AllocateUserPhysicalPages),
    C(nox_MapUserPhysicalPages),
    C(nox_FreeUserPhysicalPages),
    C(_nox_LogFlds),
    C(_nox_VariadicLog),
    C(_nox_LogVargEx),
    C(_nox_LogInternal),
    C(_nox_LogOld),
    C(nox_ThreadLocalCreate),
    C(nox_ThreadLocalLookup),
    C(nox_ThreadLocalDestroy),
    C(nox_TaskGlobal),
    C(nox_TlsCreate),
    C(nox_TlsDelete),
    C(nox_TlsGet),
    C(nox_TlsSet),
    C(_nox_TaskingInit),
    C(_nox_TaskingSysStarted),
    C(_nox_TaskingPreStart),
    C(_nox_LogAlert),
    C(nox_AlertBox),
    C(nox_AlertBoxEx),
    C(nox_AsyncQueryStart),
    C(nox_AsyncQuery),
    C(nox_AsyncQueryFinish),
    C(_nox_SetFakeQuery),
    C(nox_Throw),
    C(nox_GetExceptionObject),
    C(nox_SetCatchBuf),
    C(_nox_CatchAllExceptions),
    C(_nox_CCatchAllExceptions),
    C(nox_ShellExecute),
    C(nox_ShellExecuteEx),
    C(nox_ProcessWait),
    C(nox_ProcessTerminate),
    C(nox_GetTime),
    C(nox_sb_left_),
    C(nox_sb_right_),
    C(_nox_NewsConnectEx),
    C(nox_NewsConnect),
    C(nox_NewsDisconnectEx),
    C(nox_NewsSubscribeEx),
    C(nox_NewsSubscriberUpdateEx),
    C(nox_NewsAddressChangeEx),
    C(_nox_NewsExternalFundamentalsConfig),
    C(nox_NewsConsumerAccountEx),
    C(nox_NewsConsumerInfoEx),
    C(nox_NewsDisconnect),
    C(_nox_NewsAcctQuoteName),
    C(_nox_NewsAcctClear),
    C(nox_NewsBroadcastReportEx),
    C(nox_NewsDiscoveryEx),
    C(nox_NewsDiscoveryWords),
    C(_nox_NewsInit),
    C(_nox_NewsAtExit),
    C(_s_FakeNewsProc),
    C(s_EnsureMinLibLifespan),
    C(_nox_StringSigValue),
    C(nox_NewsSurveyBegin),
    C(nox_NewsSurveyNextEx),
    C(nox_NewsSurveyEnd),
    C(nox_NewsSurveyIndexByNewsTypeEx),
    C(nox_NewsBroadcastSurveySectionEx),
    C(nox_NewsSurveyRefConAttach),
    C(nox_SockTalkTo),
    C(nox_SockTalkReceive),
    C(nox_SockTalkBack),
    C(nox_SockTalkMsgCreateResponse),
    C(nox_SockOpenTCP),
    C(nox_SockConnectTCP),
    C(nox_SockSend),
    C(nox_SockReceive),
    C(nox_SockClose),
    C(nox_SockLock),
    C(nox_SockUnlock),
    C(nox_SockThreadUsingSockets),
    C(sock_Init),
    C(_nox_TCPSockNewsProc),
    C(nox_SockServiceCreate),
    C(nox_SockServiceDestroy),
    C(sock_Service_Create),
    C(sock_OpenFileForSend),
    C(sock_SendFile),
    C(sock_SendFd_Close),
    C(nox_FileTranslatePathEx),
    C(nox_FileTranslatePath),
    C(nox_FileSetSystemRoot),
    C(nox_FileSystemRoot),
    C(nox_FileSystemTmp),
    C(nox_FileRealPathEx),
    C(nox_FilePathConstructEx),
    C(nox_FilePathsCompare),
    C(nox_FileNamesCompare),
    C(nox_FileCreateUniqueEx),
    C(nox_FileOpen),
    C(_nox_FileOpenAt),
    C(nox_FileReadEx),
    C(nox_FileWriteEx),
    C(nox_FileCloseEx),
    C(nox_FileLockChange),
    C(nox_FileGetcEx),
    C(nox_FileUngetcEx),
    C(nox_FilePutcEx),
    C(nox_FilePutsEx),
    C(nox_FileGetsEx),
    C(nox_FileFscanf),
    C(nox_FileVfscanf),
    C(nox_FileFprintf),
    C(nox_FileVfprintf),
    C(nox_FileResizeEx),
    C(nox_FileIsatty),
    C(nox_FileFlush),
    C(nox_FileBufSizeSet),
    C(nox_FileSeekEx),
    C(nox_FileTellEx),
    C(nox_FileSizeEx),
    C(nox_FileEOFEx),
    C(nox_FileError),
    C(nox_FileErrorClear),
    C(nox_FileGetClassification),
    C(nox_FileStatEx),
    C(nox_FileCheckHandle),
    C(nox_FileRemove),
    C(nox_FileMove),
    C(nox_FileCopy),
    C(nox_FileHardLink),
    C(nox_FileLinkCount),
    C(nox_FileClassifyEx),
    C(nox_FileClassify),
    C(nox_FileStatByNameEx),
    C(nox_FileModTimeEx),
    C(nox_FileSetModTimeEx),
    C(nox_FileSizeByNameEx),
    C(nox_FileIsReadOnlyEx),
    C(nox_FileSetReadOnly),
    C(_nox_OSFileExcl),
    C(nox_DirOpenEx),
    C(nox_DirClose),
    C(nox_DirNextEx),
    C(nox_DirNextFullPathEx),
    C(nox_DirFullPath),
    C(nox_DirClassify),
    C(nox_FileNameWildcardMatch),
    C(nox_DirCreateEx),
    C(nox_DirRemove),
    C(nox_DirMove),
    C(nox_DirCopy),
    C(nox_DirDiskSpaceGet),
    C(nox_FastFileReaderCreate),
    C(nox_FastFileReaderDestroy),
    C(nox_FastFileReaderCancel),
    C(nox_FastFileReaderGetFileSize),
    C(nox_FastFileReaderAddStream),
    C(nox_FastFileReaderCloseStream),
    C(nox_FastFileReaderCreateWithStream),
    C(nox_FastFileReaderDestroyWithStream),
    C(nox_FastFileReaderFromStream),
    C(nox_FastFileReadStream),
    C(nox_FastFileReadBuffer),
    C(nox_FastFileSeek),
    C(nox_FastFileStreamProgress),
    C(nox_FileStmAlloc),
    C(nox_FileStmFree),
    C(nox_FileStmSetHandle),
    C(nox_FileStmGetHandle),
    C(nox_FileStmIsValid),
    C(nox_LibraryLoad),
    C(nox_LibraryLoadList),
    C(nox_LibraryUnloadList),
    C(nox_LookupProcInLibrary),
    C(_nox_RegRead1),
    C(_nox_PathSegs),
    C(nox_BasenameEx),
    C(nox_IsNonRelPath),
    C(nox_GetCurrentDirectory),
    C(nox_GetFileModeByPath),
    C(nox_GetFileModeByHandle),
    C(nox_GetFileSizeByPath),
    C(nox_GetFileSizeByHandle),
    C(nox_rename_ex),
    C(nox_IsCntrl),
    C(nox_VaruVedLogCreateEx),
    C(nox_VaruVedLogString),
    C(nox_VaruVedLogSimpleString),
    C(nox_VaruVedLogFlush),
    C(nox_VaruVedLogParamInstall),
    C(nox_VaruVedLogComplete),
    C(_s_CritLog2),
    C(nox_VaruVedLogAccessed),
    C(nox_VaruVedLogState),
    C(nox_VaruVedLogParamLookup),
    C(nox_VaruVedLogBeginIO),
    C(nox_VaruVedLogEndIO),
    C(nox_VaruVedLogOpen),
    C(nox_VaruVedLogReadString),
    C(nox_VaruVedLogClose),
    C(UnpkEnd),
    C(_nox_GetWarnStr),
    C(_oldS_FileOpen_CAN_VID),
    C(_oldS_FileClose_CAN_VID),
    C(_oldS_FileRead_CAN_VID),
    C(_oldS_FileWrite_CAN_VID),
    C(_oldS_FileGets_CAN_VID),
    C(_oldS_FileScanf_CAN_VID),
    C(_oldS_FilePrintf_CAN_VID),
    C(_oldS_FileFlush_CAN_VID),
    C(_oldS_FileDelete_CAN_VID),
    C(_oldS_FileExists_CAN_VID),
    C(_oldS_FileGetc_CAN_VID),
    C(_oldS_Ungetc_CAN_VID),
    C(_oldS_FilePutc_CAN_VID),
    C(_oldS_FilePuts_CAN_VID),
    C(_oldS_FileIdentify_CAN_VID),
    C(_oldS_SystemRoot_CAN_VID),
    C(_oldSI_TranslateRoot_CAN_VID),
    C(_oldS_TmpDir_CAN_VID),
    C(_oldS_FileIsRdOnly_CAN_VID),
    C(nox_StreamConstruct),
    C(nox_StreamDestruct),
    C(nox_StreamConvert),
    C(nox_StreamDefaultConvert),
    C(nox_StreamDefaultPosition),
    C(nox_StreamStandardSetPosition),
    C(nox_StreamRelPosUnitBitsToAbsBytes),
    C(nox_StreamDefaultSaveMark),
    C(nox_StreamDefaultSeekMark),
    C(nox_StreamDefaultReadMem),
    C(nox_StreamDefaultWriteMem),
    C(nox_StreamReadNextBuffByStruct),
    C(nox_StreamWriteNextBuffByStruct),
    C(nox_StreamReadNextBuffByReg),
    C(nox_StreamWriteNextBuffByReg),
    C(nox_StreamError),
    C(nox_StreamProcs1Block),
    C(nox_StreamProcsFILEStdIO),
    C(nox_StreamDefaultReallocMem),
    C(nox_StreamDefaultFreeMem),
    C(nox_MemMgtGetDefault),
    C(nox_StreamPosition),
    C(nox_StreamGetPosition),
    C(nox_StreamRewind),
    C(nox_StreamRecallBuffer),
    C(nox_StreamReadMem),
    C(nox_StreamWriteFlushUnitBuffer),
    C(nox_MemMgtAlloc),
    C(nox_MemMgtFree),
    C(nox_ParseForTokens),
    C(nox_ParseSkipCComment),
    C(nox_ArgListFind),
    C(nox_AsciiToBool),
    C(s_SkipToWS),
    C(s_CCommentEnd),
    C(s_CPPCommentEndLF),
    C(s_CPPCommentEndCR),
    C(s_CAnyCommentUnknown),
    C(s_ParseComment),
    C(s_ParseHdr),
    C(s_ParseSpecial),
    C(nox_PrintfBufCreate),
    C(nox_PrintfBufDestroy),
    C(nox_PrintfBufReset),
    C(nox_PrintfBufVerifyContext),
    C(nox_VPrintfBuf),
    C(nox_FPrintfBuf),
    C(nox_PrintfBufReadNextLine),
    C(nox_PrintfBufBeginRefill),
    C(nox_PrintfBufEndRefill),
    C(nox_DirQuota_Create),
    C(nox_DirQuota_Destroy),
    C(nox_DirQuota_Add),
    C(nox_DirQuota_Remove),
    C(nox_DirQuota_Unlink),
    C(nox_DirQuota_Refresh),
    C(nox_DirQuota_NoteCreation),
    C(nox_DirQuota_Empty),
    C(nox_DirQuota_Path),
    C(nox_StringCacheInit),
    C(nox_StringCacheEmpty),
    C(nox_StringCacheLookup),
    C(nox_StringCacheDeleteStr),
    C(DiagNews),
    C(isSimulation),
    C(_hack_isBlahBlah),
    C(nox_RunAddColorantsToCmy),
    C(cfg_Create),
    C(cfg_GroupCreate),
    C(cfg_GroupHandle),
    C(cfg_GroupHandleWritable),
    C(cfg_GroupHandleModifyExistingOnly),
    C(cfg_GroupHandleWriteOnly),
    C(cfg_GroupClone),
    C(cfg_GroupDelete),
    C(cfg_GroupHandleByIndex),
    C(cfg_KeyGetByIndex),
    C(cfg_KeyOrGroupHandleGetByIndex),
    C(cfg_KeyGet),
    C(cfg_KeySet),
    C(cfg_KeyDelete),
    C(cfg_KeyCopy),
    C(cfg_KeyAccess),
    C(cfg_KeyGet_u32),
    C(cfg_KeyGetEx_u32),
    C(cfg_KeyGetOpt_u32),
    C(cfg_KeyGet_Bool),
    C(cfg_KeyGetEx_Bool),
    C(cfg_KeyGetOpt_Bool),
    C(cfg_KeyGet_Float),
    C(cfg_KeyGetEx_Float),
    C(cfg_KeyGetOpt_Float),
    C(cfg_KeyGet_Ascii),
    C(cfg_KeyGetEx_Ascii),
    C(cfg_KeyGetOpt_Ascii),
    C(cfg_KeyGet_AsciiBuf),
    C(cfg_KeyGet_Enum),
    C(cfg_KeyGetEx_Enum),
    C(cfg_KeyGetOpt_Enum),
    C(cfg_KeyGet_EnumAscii),
    C(cfg_KeySet_u32),
    C(cfg_KeySet_Bool),
    C(cfg_KeySet_Float),
    C(cfg_KeySet_Ascii),
    C(cfg_KeySet_u8ar),
    C(cfg_KeySet_i8ar),
    C(cfg_KeySet_u32ar),
    C(cfg_KeySet_f32ar),
    C(cfg_KeyGet_u8ar),
    C(cfg_KeyGet_i8ar),
    C(cfg_KeyGet_u32ar),
    C(cfg_KeyGet_f32ar),
    C(cfg_KeyGet_u16ar),
    C(cfg_KeyGet_i16ar),
    C(cfg_KeySet_u16ar),
    C(cfg_KeySet_i16ar),
    C(cfg_GroupSave),
    C(cfg_GroupLoad),
    C(cfg_GroupLoadFromFile),
    C(cfg_GroupSaveFile),
    C(cfg_PrintGroupOrKey),
    C(nox_MallocCheck),
    C(cfg_GroupMerge),
    C(cfg_GroupDuplicate),
    C(cfg_GroupCompare),
    C(cfg_GroupGetEx_Struct),
    C(cfg_GroupGet_Struct),
    C(cfg_GroupGetOpt_Struct),
    C(cfg_GroupPrintEx_Struct),
    C(cfg_GroupPrint_Struct),
    C(_cfg_DEBUG_StructTemplate_Check),
    C(sto_UriMake),
    C(sto_UriGetSpace),
    C(sto_UriGetSubspace),
    C(sto_UriGetId),
    C(sto_UriGetComponent),
    C(sto_UriGetType),
    C(sto_UriSetSpace),
    C(sto_UriSetSubspace),
    C(sto_UriSetId),
    C(sto_UriSetComponent),
    C(sto_UriSetType),
    C(job_get_name),
    C(uri_get_name),
    C(parse_uri),
    M("_nox::_ProcExec", static_cast<int (*)(const nox::_StringAny *program, const nox::_StringAny &commandLine,
                                             unsigned flags, nox::ProcessExecuteArgs *args)>(&_nox::_ProcExec)),
    M("_nox::AlertBoxFilters::Install",
      static_cast<bool (_nox::AlertBoxFilters::*)()>(&_nox::AlertBoxFilters::Install)),
    M("_nox::AlertBoxFilters::Uninstall",
      static_cast<bool (_nox::AlertBoxFilters::*)()>(&_nox::AlertBoxFilters::Uninstall)),
    M("nox::NewsConsumerObj::AddressChange",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t newsType, const nox_NewsAddress_t *address)>(
          &nox::NewsConsumerObj::AddressChange)),
    M("nox::NewsConsumerObj::Connect",
      static_cast<int (nox::NewsConsumerObj::*)(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address,
                                                unsigned priority, const uint32_t *types, uint32_t *licence)>(
          &nox::NewsConsumerObj::Connect)),
    M("nox::NewsConsumerObj::Connect",
      static_cast<int (nox::NewsConsumerObj::*)(
          const nox_NewsConsumer_t *consumer, const nox_NewsSubscriber_t *subscribers, unsigned count,
          unsigned priority, uint32_t *licence, unsigned flags, nox_NewsSystem *system)>(
          &nox::NewsConsumerObj::Connect)),
    M("nox::NewsConsumerObj::Disconnect",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t flags)>(&nox::NewsConsumerObj::Disconnect)),
    M("nox::NewsConsumerObj::Check",
      static_cast<int (nox::NewsConsumerObj::*)(nox_NewsSystem *system) const>(&nox::NewsConsumerObj::Check)),
    M("nox::NewsConsumerObj::Subscribe",
      static_cast<int (nox::NewsConsumerObj::*)(const uint32_t *add, const uint32_t *remove, uint32_t flags)>(
          &nox::NewsConsumerObj::Subscribe)),
    M("nox::NewsConsumerObj::Subscribe",
      static_cast<int (nox::NewsConsumerObj::*)(const uint32_t *types, int subscribe)>(
          &nox::NewsConsumerObj::Subscribe)),
    M("nox::NewsConsumerObj::Subscribe",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t newsType, int subscribe)>(&nox::NewsConsumerObj::Subscribe)),
    M("nox::NewsConsumerObj::Unsubscribe",
      static_cast<int (nox::NewsConsumerObj::*)(const uint32_t *types)>(&nox::NewsConsumerObj::Unsubscribe)),
    M("nox::NewsConsumerObj::Unsubscribe",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t newsType)>(&nox::NewsConsumerObj::Unsubscribe)),
    M("nox::NewsConsumerObj::SubscriberUpdate",
      static_cast<int (nox::NewsConsumerObj::*)(const nox_NewsSubscriber_t *subscribers, uint32_t count, int add)>(
          &nox::NewsConsumerObj::SubscriberUpdate)),
    M("nox::NewsConsumerObj::BroadcastReportEx",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t licence, uint32_t newsType, const void *data, uint32_t flags)>(
          &nox::NewsConsumerObj::BroadcastReportEx)),
    M("nox::NewsConsumerObj::BroadcastReport",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t licence, uint32_t newsType, const void *data,
                                                bool stopAtFirst)>(&nox::NewsConsumerObj::BroadcastReport)),
    M("nox::NewsConsumerObj::BroadcastSurveySection",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t licence, _nox_NewsSurveyState *state, uint32_t newsType,
                                                nox_NewsSurveyBroadcast *broadcast, NewsConsumerAccount_t &resume,
                                                uint32_t flags)>(&nox::NewsConsumerObj::BroadcastSurveySection)),
    M("nox::NewsConsumerObj::BroadcastSurvey",
      static_cast<int (nox::NewsConsumerObj::*)(uint32_t licence, uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                                                NewsConsumerAccount_t &resume)>(
          &nox::NewsConsumerObj::BroadcastSurvey)),
    M("nox::NewsConsumerObj::Info",
      static_cast<int (nox::NewsConsumerObj::*)(NewsConsumerInfo_t *info) const>(&nox::NewsConsumerObj::Info)),
    M("nox::NewsConsumerObj::Info",
      static_cast<int (nox::NewsConsumerObj::*)(NewsConsumerInfo_t *info, char *addrBuf, unsigned addrSize,
                                                unsigned firstCategory) const>(&nox::NewsConsumerObj::Info)),
    M("nox::NewsConsumerObj::Info",
      static_cast<int (nox::NewsConsumerObj::*)(char *name, char *family, uint8_t *priority) const>(
          &nox::NewsConsumerObj::Info)),
    M("nox::NewsConsumerObj::Info",
      static_cast<int (nox::NewsConsumerObj::*)(uint8_t *priority) const>(&nox::NewsConsumerObj::Info)),
    M("nox::_NewsConsumer::AddressChange",
      static_cast<int (nox::_NewsConsumer::*)(uint32_t newsType, const nox_NewsAddress_t *address)>(
          &nox::_NewsConsumer::AddressChange)),
    M("nox::CDataMgr::Data", static_cast<void *(nox::CDataMgr::*)()>(&nox::CDataMgr::Data)),
    M("nox::CDataMgr::SpecValid", static_cast<bool (*)(const nox_DataSpec_t *desc)>(&nox::CDataMgr::SpecValid)),
    M("_nox::_OSStatMode", static_cast<int (*)(const char *path, uint32_t flags)>(&_nox::_OSStatMode)),
    M("nox_File_t::Getc", static_cast<int (nox_File_t::*)(unsigned long flags)>(&nox_File_t::Getc)),
    M("nox_File_t::Getc", static_cast<int (nox_File_t::*)()>(&nox_File_t::Getc)),
    M("nox_File_t::Ungetc", static_cast<int (nox_File_t::*)(int character)>(&nox_File_t::Ungetc)),
    M("nox_File_t::Gets", static_cast<char *(nox_File_t::*)(char *buffer, int size)>(&nox_File_t::Gets)),
    M("nox_File_t::VFscanf", static_cast<int (nox_File_t::*)(const char *format, va_list args)>(&nox_File_t::VFscanf)),
    M("nox_File_t::Putc", static_cast<int (nox_File_t::*)(int character)>(&nox_File_t::Putc)),
    M("nox_File_t::Puts", static_cast<int (nox_File_t::*)(const char *text)>(&nox_File_t::Puts)),
    M("nox_File_t::VFprintf",
      static_cast<int (nox_File_t::*)(const char *format, va_list args)>(&nox_File_t::VFprintf)),
    M("nox_File_t::SetBufSize", static_cast<int (nox_File_t::*)(unsigned size)>(&nox_File_t::SetBufSize)),
    M("nox_File_t::TranslatePathEx",
      static_cast<char *(*)(char *buffer, unsigned size, const char *path, uint32_t flags)>(
          &nox_File_t::TranslatePathEx)),
    M("nox_File_t::TranslatePath",
      static_cast<char *(*)(TempPath_t *buffer, const char *path)>(&nox_File_t::TranslatePath)),
    M("nox_File_t::TranslatePathAlways",
      static_cast<char *(*)(TempPath_t *buffer, const char *path)>(&nox_File_t::TranslatePathAlways)),
    M("nox_File_t::MemConstruct",
      static_cast<char *(*)(void *&block, unsigned offset, const char *name, int fd, unsigned long flags)>(
          &nox_File_t::MemConstruct)),
    M("nox_File_t::MemDestruct", static_cast<void (*)(void *block, const char *name)>(&nox_File_t::MemDestruct)),
    M("nox_File_t::StdMagicFile", static_cast<nox_File_t *(*)(nox_File_t *magic)>(&nox_File_t::StdMagicFile)),
    M("nox_File_t::_OpenFlagsOK", static_cast<bool (*)(uint32_t flags)>(&nox_File_t::_OpenFlagsOK)),
    M("nox_File_t::Classify", static_cast<int (*)(const char *path, uint32_t flags)>(&nox_File_t::Classify)),
    M("nox_File_t::IsReadOnly", static_cast<int (*)(const char *path, uint32_t flags)>(&nox_File_t::IsReadOnly)),
    M("nox_File_t::SetReadOnly",
      static_cast<int (*)(const char *path, int readOnly, uint32_t flags)>(&nox_File_t::SetReadOnly)),
    M("nox_File_t::OverwriteDest",
      static_cast<int (*)(int classification, const char *path, uint32_t flags)>(&nox_File_t::OverwriteDest)),
    M("nox_File_t::OverwriteDest", static_cast<int (*)(const char *path, uint32_t flags)>(&nox_File_t::OverwriteDest)),
    M("nox_File_t::Duplicate",
      static_cast<int (*)(const char *destination, const char *source)>(&nox_File_t::Duplicate)),
    M("nox_File_t::_Move",
      static_cast<int (*)(const char *destination, const char *source, uint32_t flags)>(&nox_File_t::_Move)),
    M("nox_File_t::SoftCopy", static_cast<int (*)(const char *destination, const char *source, void *buffer,
                                                  unsigned bufferSize, uint32_t flags)>(&nox_File_t::SoftCopy)),
    M("nox_File_t::DirRemove", static_cast<int (*)(const char *path, uint32_t flags)>(&nox_File_t::DirRemove)),
    M("nox_File_t::DirCopy", static_cast<int (*)(s_DirCopy_t *copy)>(&nox_File_t::DirCopy)),
    M("nox_File_t::_CalcValidity", static_cast<uint8_t (nox_File_t::*)() const>(&nox_File_t::_CalcValidity)),
    M("nox_File_t::_ValidityOK", static_cast<bool (nox_File_t::*)() const>(&nox_File_t::_ValidityOK)),
    M("nox_File_t::_Filename", static_cast<const char *(nox_File_t::*)() const>(&nox_File_t::_Filename)),
    M("_nox::FileAccess::_Access", static_cast<_nox::FileAccess *(_nox::FileAccess::*)()>(&_nox::FileAccess::_Access)),
    M("_nox::FileAccess::Isatty", static_cast<int (_nox::FileAccess::*)()>(&_nox::FileAccess::Isatty)),
    M("_nox::FileAccess::LockChange",
      static_cast<int (_nox::FileAccess::*)(unsigned long request)>(&_nox::FileAccess::LockChange)),
    M("_nox::FileAccess::Size",
      static_cast<int64_t (_nox::FileAccess::*)(unsigned long flags)>(&_nox::FileAccess::Size)),
    M("_nox::FileAccess::Resize", static_cast<int (_nox::FileAccess::*)(int64_t size)>(&_nox::FileAccess::Resize)),
    M("_nox::FileAccess::MemDestructor",
      static_cast<nox_File_t::MemDestructor_t (_nox::FileAccess::*)()>(&_nox::FileAccess::MemDestructor)),
    M("_nox::FileAccess::MemConstruct",
      static_cast<FileAccess *(*)(void *&block, unsigned prefixSize, const char *name, int fd, unsigned long flags)>(
          &_nox::FileAccess::MemConstruct)),
    M("_nox::FileAccess::MemDestruct",
      static_cast<void (*)(void *block, void *object)>(&_nox::FileAccess::MemDestruct)),
    M("_nox::FileAccess::Validate",
      static_cast<FileAccess *(*)(nox_File_t *handle, const char *operation)>(&_nox::FileAccess::Validate)),
    M("_nox::FileAccess::_ReportBadHandle",
      static_cast<void (*)(nox_File_t *handle, nox_File_t *resolved, const char *operation)>(
          &_nox::FileAccess::_ReportBadHandle)),
    M("_nox::FileAccess::SetupStdInOutErr",
      static_cast<int (*)(s_FileIOState_t *state, nox_File_t::TempPath_t &scratch)>(
          &_nox::FileAccess::SetupStdInOutErr)),
    M("_nox::FileAccess::HandleInit",
      static_cast<int (*)(void *slot, unsigned slotSize, uint8_t flags, void *streamOrFd, const char *name,
                          unsigned longestName)>(&_nox::FileAccess::HandleInit)),
    M("_nox::FileAccess::OpenDesc",
      static_cast<int (*)(const char *path, unsigned long &flags)>(&_nox::FileAccess::OpenDesc)),
    M("_nox::FileAccess::_FileNo", static_cast<int (_nox::FileAccess::*)() const>(&_nox::FileAccess::_FileNo)),
    M("_nox::FileAccess::_FileNo", static_cast<void (_nox::FileAccess::*)(int fd)>(&_nox::FileAccess::_FileNo)),
    M("_nox::FileAccess::_DoOpenLock",
      static_cast<int (_nox::FileAccess::*)(unsigned long flags)>(&_nox::FileAccess::_DoOpenLock)),
    M("_nox::FileAccess::_ChangeSize",
      static_cast<int (_nox::FileAccess::*)(int64_t size)>(&_nox::FileAccess::_ChangeSize)),
    M("_nox::BufferedFileAccess::Close",
      static_cast<int (_nox::BufferedFileAccess::*)(unsigned long flags)>(&_nox::BufferedFileAccess::Close)),
    M("_nox::BufferedFileAccess::Flush",
      static_cast<int (_nox::BufferedFileAccess::*)(unsigned long flags)>(&_nox::BufferedFileAccess::Flush)),
    M("_nox::BufferedFileAccess::Read",
      static_cast<unsigned (_nox::BufferedFileAccess::*)(void *buffer, unsigned size, unsigned long flags)>(
          &_nox::BufferedFileAccess::Read)),
    M("_nox::BufferedFileAccess::Getc",
      static_cast<int (_nox::BufferedFileAccess::*)()>(&_nox::BufferedFileAccess::Getc)),
    M("_nox::BufferedFileAccess::Ungetc",
      static_cast<int (_nox::BufferedFileAccess::*)(int character)>(&_nox::BufferedFileAccess::Ungetc)),
    M("_nox::BufferedFileAccess::Gets",
      static_cast<char *(_nox::BufferedFileAccess::*)(char *buffer, int size)>(&_nox::BufferedFileAccess::Gets)),
    M("_nox::BufferedFileAccess::VFscanf",
      static_cast<int (_nox::BufferedFileAccess::*)(const char *format, va_list args)>(
          &_nox::BufferedFileAccess::VFscanf)),
    M("_nox::BufferedFileAccess::Write",
      static_cast<unsigned (_nox::BufferedFileAccess::*)(const void *data, unsigned size, unsigned long flags)>(
          &_nox::BufferedFileAccess::Write)),
    M("_nox::BufferedFileAccess::Putc",
      static_cast<int (_nox::BufferedFileAccess::*)(int character)>(&_nox::BufferedFileAccess::Putc)),
    M("_nox::BufferedFileAccess::Puts",
      static_cast<int (_nox::BufferedFileAccess::*)(const char *text)>(&_nox::BufferedFileAccess::Puts)),
    M("_nox::BufferedFileAccess::VFprintf",
      static_cast<int (_nox::BufferedFileAccess::*)(const char *format, va_list args)>(
          &_nox::BufferedFileAccess::VFprintf)),
    M("_nox::BufferedFileAccess::SetBufSize",
      static_cast<int (_nox::BufferedFileAccess::*)(unsigned size)>(&_nox::BufferedFileAccess::SetBufSize)),
    M("_nox::BufferedFileAccess::Seek",
      static_cast<int (_nox::BufferedFileAccess::*)(int64_t offset, int whence, unsigned long flags)>(
          &_nox::BufferedFileAccess::Seek)),
    M("_nox::BufferedFileAccess::Tell",
      static_cast<int64_t (_nox::BufferedFileAccess::*)(unsigned long flags)>(&_nox::BufferedFileAccess::Tell)),
    M("_nox::BufferedFileAccess::IsEOF",
      static_cast<int (_nox::BufferedFileAccess::*)(unsigned long flags)>(&_nox::BufferedFileAccess::IsEOF)),
    M("_nox::BufferedFileAccess::IsError",
      static_cast<int (_nox::BufferedFileAccess::*)()>(&_nox::BufferedFileAccess::IsError)),
    M("_nox::BufferedFileAccess::ClearError",
      static_cast<void (_nox::BufferedFileAccess::*)()>(&_nox::BufferedFileAccess::ClearError)),
    M("_nox::UnbufferedFileAccess::Close",
      static_cast<int (_nox::UnbufferedFileAccess::*)(unsigned long flags)>(&_nox::UnbufferedFileAccess::Close)),
    M("_nox::UnbufferedFileAccess::Flush",
      static_cast<int (_nox::UnbufferedFileAccess::*)(unsigned long flags)>(&_nox::UnbufferedFileAccess::Flush)),
    M("_nox::UnbufferedFileAccess::Read",
      static_cast<unsigned (_nox::UnbufferedFileAccess::*)(void *buffer, unsigned size, unsigned long flags)>(
          &_nox::UnbufferedFileAccess::Read)),
    M("_nox::UnbufferedFileAccess::Write",
      static_cast<unsigned (_nox::UnbufferedFileAccess::*)(const void *data, unsigned size, unsigned long flags)>(
          &_nox::UnbufferedFileAccess::Write)),
    M("_nox::UnbufferedFileAccess::Seek",
      static_cast<int (_nox::UnbufferedFileAccess::*)(int64_t offset, int whence, unsigned long flags)>(
          &_nox::UnbufferedFileAccess::Seek)),
    M("_nox::UnbufferedFileAccess::Tell",
      static_cast<int64_t (_nox::UnbufferedFileAccess::*)(unsigned long flags)>(&_nox::UnbufferedFileAccess::Tell)),
    M("_nox::UnbufferedFileAccess::IsEOF",
      static_cast<int (_nox::UnbufferedFileAccess::*)(unsigned long flags)>(&_nox::UnbufferedFileAccess::IsEOF)),
    M("_nox::UnbufferedFileAccess::IsError",
      static_cast<int (_nox::UnbufferedFileAccess::*)()>(&_nox::UnbufferedFileAccess::IsError)),
    M("_nox::UnbufferedFileAccess::ClearError",
      static_cast<void (_nox::UnbufferedFileAccess::*)()>(&_nox::UnbufferedFileAccess::ClearError)),
    M("_nox::_FileWrapper::_Access", static_cast<FileAccess *(_nox::_FileWrapper::*)()>(&_nox::_FileWrapper::_Access)),
    M("_nox::_FileWrapper::Close",
      static_cast<int (_nox::_FileWrapper::*)(unsigned long flags)>(&_nox::_FileWrapper::Close)),
    M("_nox::_FileWrapper::Flush",
      static_cast<int (_nox::_FileWrapper::*)(unsigned long flags)>(&_nox::_FileWrapper::Flush)),
    M("_nox::_FileWrapper::Read",
      static_cast<unsigned (_nox::_FileWrapper::*)(void *buffer, unsigned size, unsigned long flags)>(
          &_nox::_FileWrapper::Read)),
    M("_nox::_FileWrapper::Getc", static_cast<int (_nox::_FileWrapper::*)()>(&_nox::_FileWrapper::Getc)),
    M("_nox::_FileWrapper::Ungetc",
      static_cast<int (_nox::_FileWrapper::*)(int character)>(&_nox::_FileWrapper::Ungetc)),
    M("_nox::_FileWrapper::Gets",
      static_cast<char *(_nox::_FileWrapper::*)(char *buffer, int size)>(&_nox::_FileWrapper::Gets)),
    M("_nox::_FileWrapper::VFscanf",
      static_cast<int (_nox::_FileWrapper::*)(const char *format, va_list args)>(&_nox::_FileWrapper::VFscanf)),
    M("_nox::_FileWrapper::Write",
      static_cast<unsigned (_nox::_FileWrapper::*)(const void *data, unsigned size, unsigned long flags)>(
          &_nox::_FileWrapper::Write)),
    M("_nox::_FileWrapper::Putc", static_cast<int (_nox::_FileWrapper::*)(int character)>(&_nox::_FileWrapper::Putc)),
    M("_nox::_FileWrapper::Puts",
      static_cast<int (_nox::_FileWrapper::*)(const char *text)>(&_nox::_FileWrapper::Puts)),
    M("_nox::_FileWrapper::VFprintf",
      static_cast<int (_nox::_FileWrapper::*)(const char *format, va_list args)>(&_nox::_FileWrapper::VFprintf)),
    M("_nox::_FileWrapper::Isatty", static_cast<int (_nox::_FileWrapper::*)()>(&_nox::_FileWrapper::Isatty)),
    M("_nox::_FileWrapper::SetBufSize",
      static_cast<int (_nox::_FileWrapper::*)(unsigned size)>(&_nox::_FileWrapper::SetBufSize)),
    M("_nox::_FileWrapper::LockChange",
      static_cast<int (_nox::_FileWrapper::*)(unsigned long request)>(&_nox::_FileWrapper::LockChange)),
    M("_nox::_FileWrapper::Seek",
      static_cast<int (_nox::_FileWrapper::*)(int64_t offset, int whence, unsigned long flags)>(
          &_nox::_FileWrapper::Seek)),
    M("_nox::_FileWrapper::Tell",
      static_cast<int64_t (_nox::_FileWrapper::*)(unsigned long flags)>(&_nox::_FileWrapper::Tell)),
    M("_nox::_FileWrapper::Size",
      static_cast<int64_t (_nox::_FileWrapper::*)(unsigned long flags)>(&_nox::_FileWrapper::Size)),
    M("_nox::_FileWrapper::Resize",
      static_cast<int (_nox::_FileWrapper::*)(int64_t size)>(&_nox::_FileWrapper::Resize)),
    M("_nox::_FileWrapper::IsEOF",
      static_cast<int (_nox::_FileWrapper::*)(unsigned long flags)>(&_nox::_FileWrapper::IsEOF)),
    M("_nox::_FileWrapper::IsError", static_cast<int (_nox::_FileWrapper::*)()>(&_nox::_FileWrapper::IsError)),
    M("_nox::_FileWrapper::ClearError", static_cast<void (_nox::_FileWrapper::*)()>(&_nox::_FileWrapper::ClearError)),
    M("_nox::_FileWrapper::MemDestructor",
      static_cast<nox_File_t::MemDestructor_t (_nox::_FileWrapper::*)()>(&_nox::_FileWrapper::MemDestructor)),
    M("_nox::_FileWrapper::MemDestruct",
      static_cast<void (*)(void *block, void *wrapper)>(&_nox::_FileWrapper::MemDestruct)),
    M("_nox::FileWrapper::Getc",
      static_cast<int (_nox::FileWrapper::*)(unsigned long flags)>(&_nox::FileWrapper::Getc)),
    M("_nox::FileWrapper::Getc", static_cast<int (_nox::FileWrapper::*)()>(&_nox::FileWrapper::Getc)),
    M("_nox::FileWrapper::Ungetc", static_cast<int (_nox::FileWrapper::*)(int character)>(&_nox::FileWrapper::Ungetc)),
    M("_nox::FileWrapper::Gets",
      static_cast<char *(_nox::FileWrapper::*)(char *buffer, int size)>(&_nox::FileWrapper::Gets)),
    M("_nox::FileWrapper::VFscanf",
      static_cast<int (_nox::FileWrapper::*)(const char *format, va_list args)>(&_nox::FileWrapper::VFscanf)),
    M("_nox::FileWrapper::Seek",
      static_cast<int (_nox::FileWrapper::*)(int64_t offset, int whence, unsigned long flags)>(
          &_nox::FileWrapper::Seek)),
    M("_nox::FileWrapper::IsEOF",
      static_cast<int (_nox::FileWrapper::*)(unsigned long flags)>(&_nox::FileWrapper::IsEOF)),
    M("nox_Dir_s::Next",
      static_cast<const char *(nox_Dir_s::*)(unsigned skipType, nox_Stat_t *stat, uint32_t flags)>(&nox_Dir_s::Next)),
    M("nox_Dir_s::Close", static_cast<void (nox_Dir_s::*)()>(&nox_Dir_s::Close)),
    M("nox_Dir_s::Valid", static_cast<bool (nox_Dir_s::*)() const>(&nox_Dir_s::Valid)),
    M("nox_Dir_s::FullPath", static_cast<const char *(nox_Dir_s::*)() const>(&nox_Dir_s::FullPath)),
    M("nox_Dir_s::Basename", static_cast<const char *(nox_Dir_s::*)() const>(&nox_Dir_s::Basename)),
    M("nox_Dir_s::Wildcard", static_cast<const char *(nox_Dir_s::*)() const>(&nox_Dir_s::Wildcard)),
    M("nox_Dir_s::Classify", static_cast<int (nox_Dir_s::*)(uint32_t flags)>(&nox_Dir_s::Classify)),
    M("nox_Dir_s::_Classify", static_cast<int (nox_Dir_s::*)(uint32_t flags)>(&nox_Dir_s::_Classify)),
    M("nox_Dir_s::_SkipTypeFromClassify",
      static_cast<uint8_t (*)(int8_t classification)>(&nox_Dir_s::_SkipTypeFromClassify)),
    M("nox_FileSysHook::Reserved6", static_cast<void (nox_FileSysHook::*)()>(&nox_FileSysHook::Reserved6)),
    M("_nox::UnpkReader::Close", static_cast<int (_nox::UnpkReader::*)()>(&_nox::UnpkReader::Close)),
    M("_nox::UnpkReader::Read",
      static_cast<int (_nox::UnpkReader::*)(char *buffer, int size)>(&_nox::UnpkReader::Read)),
    M("_nox::UnpkReader::MatchPrefix",
      static_cast<int (_nox::UnpkReader::*)(const char *text)>(&_nox::UnpkReader::MatchPrefix)),
    M("_nox::UnpkReader::ReadList",
      static_cast<int (_nox::UnpkReader::*)(int count, char **buffers, int fixedLength)>(&_nox::UnpkReader::ReadList)),
    M("_nox::FileDescLock::Lock",
      static_cast<int (_nox::FileDescLock::*)(int first, int last)>(&_nox::FileDescLock::Lock)),
    M("_nox::FileDescLock::Lock", static_cast<int (_nox::FileDescLock::*)(int d)>(&_nox::FileDescLock::Lock)),
    M("_nox::FileDescLock::Unlock",
      static_cast<int (_nox::FileDescLock::*)(int first, int last)>(&_nox::FileDescLock::Unlock)),
    M("_nox::FileDescLock::Unlock", static_cast<int (_nox::FileDescLock::*)(int d)>(&_nox::FileDescLock::Unlock)),
    M("_nox::FileDescLock::Unlock", static_cast<int (_nox::FileDescLock::*)()>(&_nox::FileDescLock::Unlock)),
    M("nox::FileDescPool::LegalDesc",
      static_cast<bool (nox::FileDescPool::*)(int d) const>(&nox::FileDescPool::LegalDesc)),
    M("nox::FileDescPool::Size", static_cast<int (nox::FileDescPool::*)() const>(&nox::FileDescPool::Size)),
    M("nox::FileDescPool::Open",
      static_cast<int (nox::FileDescPool::*)(const char *path, uint32_t flags)>(&nox::FileDescPool::Open)),
    M("nox::FileDescPool::MakeDesc",
      static_cast<int (nox::FileDescPool::*)(nox_File_t *file, int d)>(&nox::FileDescPool::MakeDesc)),
    M("nox::FileDescPool::Dup", static_cast<int (nox::FileDescPool::*)(int d, int target)>(&nox::FileDescPool::Dup)),
    M("nox::FileDescPool::Close", static_cast<int (nox::FileDescPool::*)(int d)>(&nox::FileDescPool::Close)),
    M("nox::FileDescPool::Read",
      static_cast<unsigned (nox::FileDescPool::*)(int d, void *buffer, int size, uint32_t extra)>(
          &nox::FileDescPool::Read)),
    M("nox::FileDescPool::Write",
      static_cast<unsigned (nox::FileDescPool::*)(int d, const void *buffer, int size, uint32_t extra)>(
          &nox::FileDescPool::Write)),
    M("nox::FileDescPool::IsError", static_cast<int (nox::FileDescPool::*)(int d)>(&nox::FileDescPool::IsError)),
    M("nox::FileDescPool::IsEOF",
      static_cast<int (nox::FileDescPool::*)(int d, uint32_t extra)>(&nox::FileDescPool::IsEOF)),
    M("nox::FileDescPool::SeekPos",
      static_cast<int (nox::FileDescPool::*)(int d, int64_t offset, int whence, uint32_t extra)>(
          &nox::FileDescPool::SeekPos)),
    M("nox::FileDescPool::TellPos",
      static_cast<int64_t (nox::FileDescPool::*)(int d, uint32_t extra)>(&nox::FileDescPool::TellPos)),
    M("nox::FileDescPool::Isatty", static_cast<int (nox::FileDescPool::*)(int d)>(&nox::FileDescPool::Isatty)),
    M("nox::FileDescPool::Stat",
      static_cast<int (nox::FileDescPool::*)(int d, nox_Stat_t *stat, uint32_t extra)>(&nox::FileDescPool::Stat)),
    M("nox::FileDescPool::Validate",
      static_cast<bool (nox::FileDescPool::*)(nox_LvlLog_t level, bool checkStandardHandles)>(
          &nox::FileDescPool::Validate)),
    M("nox::ThrowAssert::operator=",
      static_cast<nox::ThrowAssert &(nox::ThrowAssert::*)(const nox::ThrowAssert &)>(&nox::ThrowAssert::operator=)),
    C(_nox_ThreadLocalDetach),
    C(_nox_ThreadLocalDetachIf),
    M("nox::ThreadLocal::IsAttached", &nox::ThreadLocal::IsAttached),
    M("nox::ThreadLocal::_FromNode", &nox::ThreadLocal::_FromNode),
    M("nox::ThreadLocal::Lookup", &nox::ThreadLocal::Lookup),
    M("nox::ThreadLocal::operator=", &nox::ThreadLocal::operator=),
    M("nox::ThreadLocalPersist::operator=", &nox::ThreadLocalPersist::operator=),
};

#undef C
#undef M

// Linking is largely proved by the program having been built at all; what remains for run time is
// that addresses are not null and that C names can be found by a text lookup, as a program loading
// them dynamically would do. The EXPECT checks do not stop the loop, so one run reports all the
// names that fail.
TEST(InterfaceTasksFiles, EveryDeclaredNameLinksAndCNamesAreExportedUnderTheirOwnName) {
  // Counts the rows that reach the dlsym check, so that the end of the test can tell a thorough
  // pass from one that checked next to nothing.
  size_t cNames = 0;
  // Rows are visited in table order and do not depend on one another, since nothing is called
  // here: the functions have their addresses compared and are not run.
  for (const Entry &e : kInterface) {
    // Applies to both kinds of row. An ordinary reference that cannot be resolved fails at link
    // time, but a weak one may resolve to null, and that would show up here.
    EXPECT_NE(e.address, nullptr) << e.name;
    // Members and namespace functions stop here. Their labels are source spellings, not symbol
    // names, so the lookup below would return null and report a fault that is not there.
    if (!e.exportedByName) continue;
    // Counted before the lookup, so a name that fails it still counts and the total reflects the
    // table, not the number of successes.
    ++cNames;
    // RTLD_DEFAULT searches the program and its loaded libraries in the default order and returns
    // the first match. A null answer means the symbol is hidden or was compiled with C++ linkage
    // and so has a mangled name; a different address means that another definition of the name is
    // found first. Equality shows that callers by name and callers by link reach the same
    // function.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, e.name), e.address) << e.name;
  }
  // Guards against an empty pass: with a table cut down or moved over to M rows, the loop above
  // would succeed while checking few names. The bound is strict, so 300 C names fail and 301 pass.
  // It is a floor and need not be raised when names are added.
  EXPECT_GT(cNames, 300u);
}

// Calls a name twice; the first call must tell, the second must not.
struct Sample {
  // Must be spelled as the library prints it, because the expected message is built from it. For
  // C++ names this includes the scope, as in "nox::FileDescPool::Open".
  const char *name;
  // Run twice per sample, so it has to start from the same state both times; output variables are
  // therefore declared inside the lambdas. std::function lets lambdas with and without captures
  // sit in the same array, and the bool hides the differing return types from the checker.
  std::function<bool()> call;  // true when the answer is the name's failure value
};

// Calls one name twice under a single capture of standard error, collects all results first and
// judges them afterwards. A name should appear in one sample only: a second sample would expect a
// fresh message from a name that has already been required to fall silent.
void ExpectNotAvailable(const Sample &s) {
  // All samples fail on the same source lines, so the name is attached to each failure raised in
  // this function; without it the report would not say which name was being checked.
  SCOPED_TRACE(s.name);
  // For nox_TaskSpawn this gives "nox_darozu: nox_TaskSpawn is not available yet" and a newline.
  // The space after the name keeps a message about nox_TaskSpawnEx from matching, and the newline
  // makes sure the line was finished.
  const std::string line = std::string("nox_darozu: ") + s.name + " is not available yet\n";
  // Has to come before the first call, whose message is the one expected. GoogleTest allows one
  // capture of standard error at a time, so nothing between here and GetCapturedStderr may return
  // early or start another.
  testing::internal::CaptureStderr();
  // Clears what the previous sample left behind. That sample should have ended with 120 as well,
  // so without the reset a name that sets no error at all would still seem to pass.
  SetLastError(0);
  // The answer is kept rather than checked at once, so that nothing but the call itself happens
  // before the last error is read.
  bool first = s.call();
  // Read straight after the call, because any later library or system call could replace the
  // value.
  DWORD error = GetLastError();
  // Reset again so that the second call has to set the error by itself. The message is given once,
  // but the error code is due on each call, and a stub that skipped both on repetition would be
  // caught here.
  SetLastError(0);
  // Repeats the identical call. Its answer and error must match the first, while the captured text
  // must not grow by another copy of the line.
  bool second = s.call();
  DWORD error2 = GetLastError();
  // Ends the capture and restores standard error before any check runs, so that later output is
  // not swallowed. The text holds what both calls wrote, in order.
  std::string out = testing::internal::GetCapturedStderr();
  // The four checks from here on are EXPECT, not ASSERT, so a name that gives a wrong answer and a
  // wrong error shows both in one run.
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // The unsigned suffix matches DWORD, which is unsigned, and avoids a comparison between signed
  // and unsigned values inside the macro.
  EXPECT_EQ(error, 120u);
  EXPECT_EQ(error2, 120u);
  // Searches instead of comparing the whole text, so other output on standard error during the
  // calls does not make the sample fail.
  size_t at = out.find(line);
  // Has to be ASSERT because the next check uses the position. With npos, at + 1 wraps round to 0,
  // the second search would again find nothing, and that check would pass for the wrong reason.
  // ASSERT leaves this function only, so the caller goes on with its next sample. The captured
  // text is printed to show what came instead.
  ASSERT_NE(at, std::string::npos) << out;
  // Starting one character past the first match finds a further copy if there is one. If the line
  // was found at 0, the search resumes at 1, and the second copy written by a repeated message
  // would be found right after the first.
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
}

// The failure value follows the return type, so it is spelled out per name: NOX_TASK_NONE for task
// handles, -1 for status results, all bits set for nox_TlsCreate and null for
// nox_ThreadLocalLookup.
TEST(InterfaceTasksFiles, TasksAnswerTheirFailure) {
  // Declared outside the table because a sample captures it by reference; it has to outlive the
  // loop at the end of the test, and it does by sharing that scope. The unary plus turns the empty
  // lambda into a plain function pointer.
  nox_TaskCreateParams_t params = {+[](void *) {}, nullptr, 0, 0, 0, "t"};
  // Each lambda makes its call and compares the result with that name's own failure value.
  // Building the table calls nothing; the calls happen later, inside ExpectNotAvailable, while
  // standard error is being captured.
  Sample samples[] = {
      {"nox_TaskCreate", [&] { return nox_TaskCreate(&params) == NOX_TASK_NONE; }},
      {"nox_TaskSpawn",
       [] {
         // A valid task function is passed, so the -1 cannot be put down to a missing one. The
         // plus sign gives a function pointer, which a C interface can take where it could not
         // take a lambda object.
         return nox_TaskSpawn(
                    +[](void *) {}, nullptr) == -1;
       }},
      {"nox_TaskGetCurrentTaskId", [] { return nox_TaskGetCurrentTaskId() == NOX_TASK_NONE; }},
      {"nox_TaskGetPriority",
       [] {
         // Set afresh on each of the two calls. Were it declared outside the lambda, the value
         // written by the first call would still be there and would hide a second call that wrote
         // nothing.
         int priority = 0;
         // A failing call must still fill in its output: priority goes from 0 to -9999. The &&
         // guarantees that the call has finished before priority is read.
         return nox_TaskGetPriority(NOX_TASK_NONE, &priority) == -1 && priority == -9999;
       }},
      {"nox_TlsCreate", [] { return nox_TlsCreate() == 0xFFFFFFFFu; }},
      {"nox_ThreadLocalLookup", [] { return nox_ThreadLocalLookup(1) == nullptr; }},
      {"_nox_CCatchAllExceptions",
       [] {
         // Gives the call a real object to point at. The two 7s are not looked at afterwards; the
         // sample judges the return value alone.
         nox_CatchResult_t result = {7, 7};
         // The callback answers 0, which differs from the expected -1. If the callback were run
         // and its answer handed back, the comparison would be false and the sample would fail.
         return _nox_CCatchAllExceptions(
                    &result, +[](void *) { return 0; }, nullptr) == -1;
       }},
      {"nox_ShellExecute", [] { return nox_ShellExecute("true") == -1; }},
      {"nox_AlertBox", [] { return nox_AlertBox("%s", "x") == -1; }},
      {"_nox::_ProcExec",
       [] {
         // The command line is taken by reference, so unlike the pointer arguments it cannot be
         // given as null. These 16 zeroed and aligned bytes merely give the reference somewhere to
         // point. Once _ProcExec looks at its command line, a properly constructed object has to
         // take their place.
         alignas(8) char line[16] = {};  // never read: the stub answers before
         // The cast builds no object; it only lets the raw bytes bind to the reference. Program
         // and arguments are null and the flags are 0, as the answer must not depend on them.
         return _nox::_ProcExec(nullptr, reinterpret_cast<const nox::_StringAny &>(line), 0, nullptr) == -1;
       }},
  };
  // One capture per name, so a message printed by one sample cannot satisfy the check of another.
  // A failing name does not keep the later ones from being tried.
  for (const Sample &s : samples) ExpectNotAvailable(s);
}

// Neighbouring names fail differently here: nox_SockOpenTCP answers -1, while nox_SockSend answers
// 0. A caller that tests nox_SockSend for a negative result would therefore miss the failure.
TEST(InterfaceTasksFiles, NewsAndSocketsAnswerTheirFailure) {
  // The null and small constant arguments are enough because the failure is expected whatever is
  // passed. Samples that need real objects build them inside their lambda.
  Sample samples[] = {
      {"nox_NewsSurveyBegin", [] { return nox_NewsSurveyBegin(nullptr, nullptr, nullptr, 0, nullptr) == nullptr; }},
      {"nox_SockOpenTCP", [] { return nox_SockOpenTCP(0, 0x7F000001, 1) == -1; }},
      {"nox_SockSend", [] { return nox_SockSend(3, "x", 1) == 0; }},
      {"nox_SockTalkTo",
       [] {
         // Lives inside the lambda, so both calls get an identical peer even if the callee were to
         // write to it.
         nox_SockPeer_t peer = {0x7F000001, 1};
         // The empty braces zero all fields, so the call is handed defined contents and not
         // whatever was on the stack.
         nox_SockTalkMsg_t request = {};
         // Peer and request are real objects while the last argument is null; the expected -1 is
         // the status form of failure, with nothing else to inspect.
         return nox_SockTalkTo(&peer, &request, nullptr) == -1;
       }},
      {"nox_SockServiceCreate", [] { return nox_SockServiceCreate(nullptr, 0) == nullptr; }},
  };
  // Samples run in table order, and each starts with a cleared last error, so the order of the
  // rows has no influence on the result.
  for (const Sample &s : samples) ExpectNotAvailable(s);
}

// The values are chosen per name and are not uniform: nox_FileReadEx gives 0, nox_FileTellEx gives
// -1, and nox_FileEOFEx gives 1, so a loop that reads until end of file stops instead of spinning.
// Classification and mode have their own constants for none.
TEST(InterfaceTasksFiles, FilesAndLogsAnswerTheirFailure) {
  // Names that need a file handle get NOX_STDIN, since nox_FileOpen itself answers null here and
  // cannot supply one. Nothing is read from standard input. nox_VaruVedLogString is checked for
  // any negative value, not for one particular code.
  Sample samples[] = {
      {"nox_FileOpen", [] { return nox_FileOpen("/JS_Root/x", NOX_FILE_READ) == nullptr; }},
      {"nox_FileClassify", [] { return nox_FileClassify("/") == NOX_FILE_CLASS_NONE; }},
      {"nox_FileReadEx",
       [] {
         // Left uninitialised because its contents are not examined; it only has to be as large as
         // the size passed below, which is 4.
         char buffer[4];
         // Zero is the failure value and could also be an ordinary end of input, so the return
         // value alone proves little. The last error and the message checked by ExpectNotAvailable
         // settle which it was.
         return nox_FileReadEx(NOX_STDIN, buffer, 4, 0) == 0;
       }},
      {"nox_FileEOFEx", [] { return nox_FileEOFEx(NOX_STDIN, 0) == 1; }},
      {"nox_FileTellEx", [] { return nox_FileTellEx(NOX_STDIN, 0) == -1; }},
      {"nox_DirOpenEx", [] { return nox_DirOpenEx("/", nullptr, 0) == nullptr; }},
      {"nox_FastFileReaderCreate", [] { return nox_FastFileReaderCreate("/", 0) == nullptr; }},
      {"nox_LibraryLoadList", [] { return nox_LibraryLoadList(nullptr, 0, nullptr, 0) == -1; }},
      {"nox_GetFileModeByPath", [] { return nox_GetFileModeByPath("/") == NOX_FILE_MODE_NONE; }},
      {"nox_VaruVedLogCreateEx", [] { return nox_VaruVedLogCreateEx("/JS_Root/v.log", nullptr, 0) == nullptr; }},
      {"nox_VaruVedLogString", [] { return nox_VaruVedLogString(nullptr, "x", 0) < 0; }},
      {"_nox_GetWarnStr", [] { return _nox_GetWarnStr() == nullptr; }},
      {"_oldS_FileOpen_CAN_VID", [] { return _oldS_FileOpen_CAN_VID("/x", NOX_FILE_READ) == nullptr; }},
  };
  // The loop runs while the table is in scope and hands each sample over by reference, so no
  // std::function is copied.
  for (const Sample &s : samples) ExpectNotAvailable(s);
}

// Covers several conventions at once: error codes with cleared outputs, a default handed back,
// null pointers, and zero. For isSimulation the 0 is also a normal "no", so there the error code
// and the message carry the proof.
TEST(InterfaceTasksFiles, ConfigurationStreamsUtilitiesAndStorageNamesAnswerTheirFailure) {
  // In the cfg_KeyGetEx_u32 row the 77 is the caller's default and has to come back unchanged. A
  // value such as 0 would not show whether the default was passed through or the function just
  // returned zero.
  Sample samples[] = {
      {"cfg_Create",
       [] {
         // Starts at 1 so that the change to 0 can be seen. Starting at 0 would let a call that
         // leaves the handle alone pass.
         cfg_Handle_t root = 1;
         // Both parts are needed: the error code reports the failure, and the cleared handle makes
         // sure a caller who ignores the code is not left holding its old value of 1.
         return cfg_Create(nullptr, 0, &root) == cfg_E_UNFINISHED && root == 0;
       }},
      {"cfg_KeyGet",
       [] {
         // Preset to a real type, different from the expected cfg_T_None, so that the check below
         // can tell a written output from an untouched one.
         cfg_Type_t type = cfg_T_u32;
         // On failure the type must be turned from cfg_T_u32 into cfg_T_None. The other two output
         // arguments are null, so this sample says nothing about what would be stored through
         // them.
         return cfg_KeyGet(0, "k", &type, nullptr, nullptr) == cfg_E_UNFINISHED && type == cfg_T_None;
       }},
      {"cfg_KeyGetEx_u32", [] { return cfg_KeyGetEx_u32(0, "k", 77) == 77; }},
      {"cfg_KeyGet_Ascii", [] { return cfg_KeyGet_Ascii(0, "k") == nullptr; }},
      {"cfg_GroupLoadFromFile", [] { return cfg_GroupLoadFromFile("printer", 0, 0, nullptr) == 0; }},
      {"nox_StreamConstruct",
       [] {
         // Seven null pointers and two zeros; the null result means that no stream exists
         // afterwards and there is nothing for the sample to release.
         return nox_StreamConstruct(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0) == nullptr;
       }},
      {"nox_ParseForTokens",
       [] { return nox_ParseForTokens(nullptr, nullptr, nullptr, nullptr) == NOX_PARSE_STREAM_ERROR; }},
      {"nox_AsciiToBool", [] { return nox_AsciiToBool("yes") == -1; }},
      {"nox_PrintfBufCreate", [] { return nox_PrintfBufCreate(nullptr, nullptr, 0) == nullptr; }},
      {"nox_StringCacheLookup", [] { return nox_StringCacheLookup(nullptr, "x") == nullptr; }},
      {"isSimulation", [] { return isSimulation() == 0; }},
      {"parse_uri",
       [] {
         // An array and not a pointer to the literal, because a string literal may not be modified
         // while this copy may. It is made anew for each call, so both calls see the same text.
         char name[] = "tkt1";
         // Compared with the named constant, whereas sto_UriMake in the next row fails with a
         // plain 0; the two failure values are checked separately and should not be swapped.
         return parse_uri(name) == STO_URI_INVALID;
       }},
      {"sto_UriMake", [] { return sto_UriMake(1, 0, 2, 3, 4) == 0; }},
      {"nox::FileDescPool::Open",
       [] {
         // Built and destroyed within each call. The destructor runs after the comparison but
         // before ExpectNotAvailable reads the last error, so it must leave the 120 in place;
         // anything the constructor or destructor prints lands in the same capture.
         nox::FileDescPool pool;
         // Open is a member, so its message carries the scoped name, and -1 can be told apart from
         // a descriptor, which is not negative. This is the one sample in the test that goes
         // through an object.
         return pool.Open("/x", NOX_FILE_READ) == -1;
       }},
  };
  // This runs after the whole table has been built. Objects declared inside the lambdas, such as
  // the pool, come into being here and are gone again before the next sample starts.
  for (const Sample &s : samples) ExpectNotAvailable(s);
}

}  // namespace
