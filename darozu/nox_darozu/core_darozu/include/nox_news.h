// The news service: the in-process publish/subscribe system. Consumers connect under an identity
// (name and family), subscribe to news types and receive news through delivery procedures;
// registered broadcasters hold a licence and broadcast. Surveys collect text lines from the
// consumers section by section. The same service carries the library's start and stop.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "nox_export.h"
#include "nox_newsreports.h"
#include "nox_sock.h"
#include "nox_task.h"

typedef struct nox_NewsSystem nox_NewsSystem;
typedef struct nox_DarozuInit_s nox_DarozuInit_t;

// Delivers one news item: (context, news type, data) -> the consumer's answer.
typedef int32_t (*nox_NewsDeliveryProc)(void *context, uint32_t newsType, const void *data);

typedef struct nox_NewsAddress_t {
  nox_NewsDeliveryProc proc;
  void *context;
} nox_NewsAddress_t;

// A consumer's identity: name and family, each 3..31 characters.
typedef struct nox_NewsConsumer_t {
  const char *name;
  const char *family;
} nox_NewsConsumer_t;

// One subscription entry: a category (or any type of it), the 0-ended list of its types (NULL: the
// whole category) and the category's delivery address.
typedef struct nox_NewsSubscriber_t {
  uint32_t type;
  const uint32_t *subscriptions;
  nox_NewsDeliveryProc proc;
  void *context;
} nox_NewsSubscriber_t;

// The caller's handle of a connection; an empty name means no connection.
typedef struct nox_NewsConsumerAccount_s {
  char name[64];
  nox_NewsSystem *system;
  void *record;
  uint64_t changeCount;
  int8_t walkStep;
  uint8_t priority;
} nox_NewsConsumerAccount_s;

typedef struct nox_NewsConnectReq_t {
  nox_NewsSystem *system;  // NULL: the process's
  nox_NewsConsumerAccount_s *account;
  const nox_NewsSubscriber_t *subscribers;
  uint8_t count;
  uint8_t priority;  // 0: the family's default
  uint16_t flags;    // 1: also grant a broadcast licence
  uint32_t licence;  // out; 0 on entry
} nox_NewsConnectReq_t;

#define NOX_NEWS_CONNECT_LICENCE 0x0001u

// One broadcaster registration; a list ends with a NULL name or family.
typedef struct nox_NewsBroadcasterDef_t {
  const char *name;
  const char *family;
  uint32_t types[10];
} nox_NewsBroadcasterDef_t;

// Sections added to an external survey category (6..8); a list ends with category 0.
typedef struct nox_NewsSurveyCatDef_t {
  uint32_t category;
  uint32_t sections;
} nox_NewsSurveyCatDef_t;

// What nox_NewsConsumerInfoEx fills. addrIndex: the category from which to look for a delivery
// address, on return the one written into addrBuf.
typedef struct nox_NewsConsumerInfo_s {
  char name[32];
  char family[32];
  uint8_t priority;
  uint16_t addrIndex;
  uint16_t addrSize;
  char *addrBuf;
#ifdef __cplusplus
  nox_NewsConsumerInfo_s() : name(), family(), priority(0), addrIndex(0), addrSize(0), addrBuf(nullptr) {}
#endif
} nox_NewsConsumerInfo_s;

// Flags of nox_NewsConsumerAccountEx; 0 looks the identity up.
#define nox_NEWS_CHECK_ACCOUNT 0x08u
#define nox_NEWS_NEXT_ACCOUNT 0x10u
#define nox_NEWS_PREV_ACCOUNT 0x20u

// Flag of nox_NewsBroadcastReportEx: stop at the first non-zero answer and return it.
#define NOX_NEWS_BROADCAST_FIRST_ANSWER 0x04u

// The header versions a connect request carries.
#define NOX_DAROZU_INTERFACE_VERSION 0x21002u
#define NOX_NEWS_VERSION 0x20003u
// CRC-32 of the news layout signature; the value a connect request passes as its layout check.
#define NOX_NEWS_LAYOUT_CHECK 0xDB007370u
// _nox_NewsConnectEx's answer to a header probe (flags 0xC0DE).
#define NOX_NEWS_HEADER_PROBE_ANSWER 0xB3A1C0DEu

// One section of a survey: a survey news type (line index 0) and its title (lines separated by
// '\n'). Type 0 with a title continues the previous title; type 0 without one ends the list.
typedef struct nox_NewsSurveySection_t {
  uint32_t type;
  const char *title;
} nox_NewsSurveySection_t;

// The data of survey news: the 256-byte line buffer, the reference-context tree consumers attach
// to, a pointer passed through to them and up to ten argument words (0 after the last).
typedef struct nox_NewsSurveyBroadcast {
  char *line;
  void *refCons;
  void *passThrough;
  int32_t argCount;
  uint32_t args[10];
} nox_NewsSurveyBroadcast;

#define NOX_NEWS_SURVEY_LINE_SIZE 256


// The state of a running survey, in the caller's storage. titleLines -1 marks the survey finished.
typedef struct _nox_NewsSurveyState _nox_NewsSurveyState;
struct _nox_NewsSurveyState {
  struct nox_NewsConsumerAccount_s account;  // where the next section resumes; empty: the first
  uint8_t sectionIndex;
  int8_t titleLines;
  uint16_t lineNumber;
  _nox_BSTRoot refCons;
  const struct nox_NewsSurveySection_t *sections;
  int32_t substCount;
  const char *const *substTexts;
};

// The argument of nox_NewsSurveyRefConAttach. create/keep/perSection are the flags 1, 2 and 4.
typedef struct nox_SurveyRefConSpec_t {
  nox_DataSpec_t data;
  char *name;
  uint32_t id;
  uint8_t create;
  uint8_t keep;
  uint8_t perSection;
} nox_SurveyRefConSpec_t;

// A discovery question to the news consumers: the answer words, their count (1..10) and the words.
typedef struct nox_NewsDiscoveryReport_t {
  void *answer;
  uint32_t wordCount;
  uint32_t words[10];
} nox_NewsDiscoveryReport_t;

#ifdef __cplusplus
namespace nox {
typedef ::nox_NewsConsumerAccount_s NewsConsumerAccount_t;
typedef ::nox_NewsConsumerInfo_s NewsConsumerInfo_t;
}  // namespace nox

static_assert(sizeof(nox_NewsAddress_t) == 2 * sizeof(void *), "nox_NewsAddress_t");
static_assert(sizeof(nox_NewsSubscriber_t) == 4 * sizeof(void *), "nox_NewsSubscriber_t");
static_assert(sizeof(nox_NewsConsumerAccount_s) == 64 + 2 * sizeof(void *) + 16, "NewsConsumerAccount_t");
static_assert(sizeof(nox_NewsConnectReq_t) == 3 * sizeof(void *) + 8, "nox_NewsConnectReq_t");
static_assert(sizeof(nox_NewsBroadcasterDef_t) == 2 * sizeof(void *) + 40, "nox_NewsBroadcasterDef_t");
static_assert(sizeof(nox_NewsSurveyCatDef_t) == 8, "nox_NewsSurveyCatDef_t");
static_assert(sizeof(nox_NewsConsumerInfo_s) == 72 + sizeof(void *), "NewsConsumerInfo_t");
static_assert(offsetof(nox_NewsSurveyBroadcast, args) == 3 * sizeof(void *) + 4, "nox_NewsSurveyBroadcast");
#endif

NOX_BEGIN_DECLS

// Connections and subscriptions.
NOX_API int _nox_NewsConnectEx(uint32_t interfaceVersion, uint32_t newsVersion, uint32_t layoutCheck,
                               const nox_NewsConsumer_t *consumer, nox_NewsConnectReq_t *request);
// Connects a consumer with one start/stop subscriber at the address (category 1, no list).
NOX_API int nox_NewsConnect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, uint32_t *licence);
NOX_API int nox_NewsDisconnectEx(nox_NewsConsumerAccount_s *account, uint32_t flags);
NOX_API int nox_NewsSubscribeEx(nox_NewsConsumerAccount_s *account, const uint32_t *add, const uint32_t *remove,
                                uint32_t flags);
NOX_API int nox_NewsSubscriberUpdateEx(nox_NewsConsumerAccount_s *account, const nox_NewsSubscriber_t *subscribers,
                                       uint32_t count, int add);
NOX_API int nox_NewsAddressChangeEx(nox_NewsConsumerAccount_s *account, uint32_t newsType,
                                    const nox_NewsAddress_t *newAddress, nox_NewsAddress_t *oldAddress);
NOX_API int _nox_NewsExternalFundamentalsConfig(const nox_NewsSurveyCatDef_t *categories,
                                                const nox_NewsBroadcasterDef_t *broadcasters);

// Accounts.
NOX_API int nox_NewsConsumerAccountEx(const nox_NewsConsumer_t *consumer, nox_NewsSystem *system, uint32_t flags,
                                      nox_NewsConsumerAccount_s *account);
NOX_API int nox_NewsConsumerInfoEx(const nox_NewsConsumerAccount_s *account, nox_NewsConsumerInfo_s *info);
NOX_API int nox_NewsDisconnect(const nox_NewsConsumer_t *consumer);
NOX_API char *_nox_NewsAcctQuoteName(const char *identity, char *buffer);
NOX_API void _nox_NewsAcctClear(nox_NewsConsumerAccount_s *account);

// Broadcasts, discovery and the start/stop protocol.
NOX_API int nox_NewsBroadcastReportEx(nox_NewsSystem *system, uint32_t licence, uint32_t newsType, const void *data,
                                      uint32_t flags);
NOX_API int nox_NewsDiscoveryEx(const nox_NewsDiscoveryReport_t *report, uint32_t flags1, uint32_t flags2);
NOX_API int nox_NewsDiscoveryWords(void *answer, uint32_t wordCount, const uint32_t *words);
NOX_API int _nox_NewsInit(const nox_DarozuInit_t *init);
NOX_API int _nox_NewsAtExit(const char *reason);
NOX_API int32_t _s_FakeNewsProc(void *context, uint32_t newsType, const void *data);
NOX_API int s_EnsureMinLibLifespan(int32_t level);
NOX_API uint32_t _nox_StringSigValue(const char *text);

// Surveys.
NOX_API _nox_NewsSurveyState *nox_NewsSurveyBegin(_nox_NewsSurveyState *state, nox_NewsSurveyBroadcast *broadcast,
                                                  const nox_NewsSurveySection_t *sections, int32_t substCount,
                                                  const char *const *substTexts);
NOX_API int nox_NewsSurveyNextEx(nox_NewsSystem *system, uint32_t licence, _nox_NewsSurveyState *state,
                                 nox_NewsSurveyBroadcast *broadcast, uint32_t flags);
NOX_API _nox_NewsSurveyState *nox_NewsSurveyEnd(_nox_NewsSurveyState *state, nox_NewsSurveyBroadcast *broadcast);
NOX_API int nox_NewsSurveyIndexByNewsTypeEx(_nox_NewsSurveyState *state, uint32_t sectionType, int first,
                                            uint32_t flags);
NOX_API int nox_NewsBroadcastSurveySectionEx(nox_NewsSystem *system, uint32_t licence, _nox_NewsSurveyState *state,
                                             uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                                             nox_NewsConsumerAccount_s *resume, uint32_t flags);
NOX_API void *nox_NewsSurveyRefConAttach(void *refCons, const nox_SurveyRefConSpec_t *desc);
// Survey ref-con ids and flags: *id (a survey type, category << 8 | section, or a category) becomes
// the type form that names its category, or its section with flag 4; flags 0 take 1, 2 or 3 from
// the id. 0, or -1 reported ("Invalid flags!", "Bad news!").
NOX_API int _nox_SurveyRefConNormalize(uint32_t *id, uint32_t *flags);

NOX_END_DECLS

#ifdef __cplusplus
namespace nox {

// One news connection. Every internal module of the library and every C++ news client derives
// from it; it forwards each news call with its account.
class NOX_API NewsConsumerObj {
 public:
  NewsConsumerObj();
  NewsConsumerObj &operator=(const NewsConsumerObj &other);
  virtual ~NewsConsumerObj();
  virtual int AddressChange(uint32_t newsType, const nox_NewsAddress_t *address);

  const NewsConsumerAccount_t &operator*() const;

  int Connect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, unsigned priority,
              const uint32_t *types, uint32_t *licence);
  int Connect(const nox_NewsConsumer_t *consumer, const nox_NewsSubscriber_t *subscribers, unsigned count,
              unsigned priority, uint32_t *licence, unsigned flags, nox_NewsSystem *system);
  int Disconnect(uint32_t flags);
  int Check(nox_NewsSystem *system) const;
  int Subscribe(const uint32_t *add, const uint32_t *remove, uint32_t flags);
  int Subscribe(const uint32_t *types, int subscribe);
  int Subscribe(uint32_t newsType, int subscribe);
  int Unsubscribe(const uint32_t *types);
  int Unsubscribe(uint32_t newsType);
  int SubscriberUpdate(const nox_NewsSubscriber_t *subscribers, uint32_t count, int add);
  int BroadcastReportEx(uint32_t licence, uint32_t newsType, const void *data, uint32_t flags);
  int BroadcastReport(uint32_t licence, uint32_t newsType, const void *data, bool stopAtFirst);
  int BroadcastSurveySection(uint32_t licence, _nox_NewsSurveyState *state, uint32_t newsType,
                             nox_NewsSurveyBroadcast *broadcast, NewsConsumerAccount_t &resume, uint32_t flags);
  int BroadcastSurvey(uint32_t licence, uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                      NewsConsumerAccount_t &resume);
  int Info(NewsConsumerInfo_t *info) const;
  int Info(NewsConsumerInfo_t *info, char *addrBuf, unsigned addrSize, unsigned firstCategory) const;
  int Info(char *name, char *family, uint8_t *priority) const;
  int Info(uint8_t *priority) const;

 protected:
  // A copy is not connected: its account starts empty.
  NewsConsumerObj(const NewsConsumerObj &other);

  NewsConsumerAccount_t account;
};

// A consumer with two delivery paths: an internal address that always gets the start/stop news,
// and a client procedure that gets categories 2..9 while a client is attached to the object.
class NOX_API _NewsConsumer : public NewsConsumerObj {
 public:
  _NewsConsumer();
  _NewsConsumer &operator=(const _NewsConsumer &other);
  ~_NewsConsumer() override;
  int AddressChange(uint32_t newsType, const nox_NewsAddress_t *address) override;

 protected:
  // The client's context pointer, made when needed; NULL when none could be made.
  virtual void *_ClientContext() = 0;
  // Called by Terminate after the disconnect.
  virtual void _Terminated() = 0;

  // Connects under {name, family} with the internal address on all of category 1, then installs
  // the internal notification. A failed connect is reported unless failureProc, given the object,
  // answers 0.
  void Initialize(const char *name, const char *family, nox_NewsDeliveryProc internalProc, void *context,
                  unsigned priority, int (*failureProc)(_NewsConsumer *object));
  void Terminate();
  int Lock(int phase);
  int Unlock();
  int _DeepConnect();
  int _FixClientContexts();
  int _Connect(nox_NewsDeliveryProc clientProc, uint32_t *licence);
  int _Connect(const nox_NewsSubscriber_t *subscribers, unsigned count, uint32_t *licence);
  int _GetLicense(uint32_t *licence);
  int _Disconnect();
  int _AddrChange(uint32_t newsType, const nox_NewsAddress_t *address);
  int _AddrChange(uint32_t newsType, nox_NewsDeliveryProc proc);

  nox_NewsDeliveryProc clientProc;
  uint8_t inUpdate;
  uint8_t terminateShutsDown;
  uint8_t ownSubscription[5];
  uint8_t deepConnected;
  nox_NewsAddress_t internalAddress;
  nox_NewsSystem *lockedSystem;

 private:
  _NewsConsumer(const _NewsConsumer &other);
  static int32_t InternalNotify(void *context, uint32_t newsType, const void *data);
};

// Owns one data block described by a nox_DataSpec_t and runs its destroy procedure, catching
// whatever it throws, when the holder goes.
class NOX_API CDataMgr {
 public:
  explicit CDataMgr(const nox_DataSpec_t &desc);
  virtual ~CDataMgr();
  virtual void *Data();

  static bool SpecValid(const nox_DataSpec_t *desc);

 protected:
  int _Alloc(const nox_DataSpec_t &desc);

  nox_DataProc_t destroyProc;
  void *context;
  void *data;
};

// Holds a data block inline when it is N bytes or less, else on the heap.
template <unsigned N>
class CDataMgrOpt : public CDataMgr {
 public:
  explicit CDataMgrOpt(const nox_DataSpec_t &desc) : CDataMgr(desc) {
    if (_Alloc(desc) != 0) {
      nox_Assert(__LINE__, "nox_news", "CDataMgrOpt() failed");
      throw -1;
    }
  }
  void *Data() override { return data ? data : static_cast<void *>(inline_); }

 protected:
  int _Alloc(const nox_DataSpec_t &desc) {
    if (!SpecValid(&desc) || data != nullptr) {
      nox_Assert(__LINE__, "nox_news", "Bad caller!");
      if (data != nullptr) return -1;
    }
    if (desc.size <= N) return 0;
    return CDataMgr::_Alloc(desc);
  }

  alignas(8) uint8_t inline_[N];
};

}  // namespace nox

// A survey reference context: state a consumer keeps across the lines of one survey, found in the
// survey's tree by name and id.
class NOX_API nox_SurveyRefCon : public nox::BSTNode {
 public:
  nox_SurveyRefCon(const char *name, uint32_t id);
  virtual ~nox_SurveyRefCon();

  // A search key: names the caller's text without copying it.
  struct SearchKey {};
  nox_SurveyRefCon(SearchKey, const char *text, uint32_t refConId) : nameBuf(), id(refConId), name(const_cast<char *>(text)) {
    key = _nox_StringSigValue(text);
  }

  const char *Name() const { return name; }
  uint32_t Id() const { return id; }

  // The order of a survey's ref-cons after the name key: the name (as far as a ref-con keeps it),
  // then the id.
  static int Compare(const _nox_BSTNode *a, const _nox_BSTNode *b) {
    const nox_SurveyRefCon *x = static_cast<const nox_SurveyRefCon *>(static_cast<const nox::BSTNode *>(a));
    const nox_SurveyRefCon *y = static_cast<const nox_SurveyRefCon *>(static_cast<const nox::BSTNode *>(b));
    const int byName = strncmp(x->name, y->name, sizeof x->nameBuf - 1);
    if (byName != 0) return byName;
    return x->id < y->id ? -1 : x->id > y->id ? 1 : 0;
  }

 protected:
  char nameBuf[64];
  uint32_t id;
  char *name;

 private:
  nox_SurveyRefCon(const nox_SurveyRefCon &);
  nox_SurveyRefCon &operator=(const nox_SurveyRefCon &);
};

// A reference context that walks the consumer accounts across the lines of a survey.
class NOX_API _EnumAcct : public nox_SurveyRefCon {
 public:
  _EnumAcct(const char *name, uint32_t id);
  ~_EnumAcct() override;

  nox::NewsConsumerAccount_t account;
};

namespace _nox {

// A reference context that owns a data block described by a nox_DataSpec_t.
class NOX_API C_RefCon : public nox_SurveyRefCon {
 public:
  class NOX_API C_DataWrap : public nox::CDataMgr {
   public:
    explicit C_DataWrap(const nox_DataSpec_t &desc);
    ~C_DataWrap() override;
  };

  C_RefCon(const nox_DataSpec_t &desc, const char *name, uint32_t id);
  ~C_RefCon() override;

  C_DataWrap mgr;
};

}  // namespace _nox

namespace nox {
namespace tasksafe {

// A search tree guarded by its own mutex.
class NOX_API _BSTRoot : public Wrap<BSTRoot> {
 public:
  _BSTRoot(nox_BSTCompare_t compare, uint32_t flags);
  ~_BSTRoot() override;
};

}  // namespace tasksafe
}  // namespace nox

/* ---- Survey ref-con look-up (header inline) --------------------------------------------------- */

namespace nox {

// Finds, replaces or makes the ref-con of class RefCon named (name, id) in a survey's ref-con
// tree (the broadcast record's refCons). Flags: 1 make it when missing, 2 keep one that is there
// (without 2 it is destroyed first), 4 one per section; 0 takes them from the id. RefCon is made
// as RefCon(argument, name, id), or RefCon(name, id) by the look-up without argument.
template <class RefCon>
class SurveyRefConCache {
 public:
  template <class Argument>
  static RefCon *Lookup(void *refCons, const Argument &argument, const char *name, uint32_t id, uint32_t flags) {
    return Find(refCons, name, id, flags, [&](uint32_t key) { return new RefCon(argument, name, key); });
  }
  static RefCon *Lookup(void *refCons, const char *name, uint32_t id, uint32_t flags) {
    return Find(refCons, name, id, flags, [&](uint32_t key) { return new RefCon(name, key); });
  }

 private:
  template <class Make>
  static RefCon *Find(void *refCons, const char *name, uint32_t id, uint32_t flags, Make make) {
    _nox_BSTRoot *root = static_cast<_nox_BSTRoot *>(refCons);
    if (root == NULL || name == NULL) {
      nox_Assert(__LINE__, "nox_news.h", "");
      return NULL;
    }
    if (_nox_SurveyRefConNormalize(&id, &flags) != 0) return NULL;
    const nox_SurveyRefCon probe(nox_SurveyRefCon::SearchKey(), name, id);
    _nox_BSTNode *found = nox_BSTFindNodeEx(root, &probe, NULL);
    if (found != NULL) {
      RefCon *present = static_cast<RefCon *>(static_cast<nox_SurveyRefCon *>(static_cast<BSTNode *>(found)));
      if (flags & 2u) return present;
      if (nox_BSTNodeRemove(root, found) != 0) {
        nox_Assert(__LINE__, "nox_news.h", "Detach failed!");
        return NULL;
      }
      delete present;
    }
    if (!(flags & 1u)) return NULL;
    RefCon *made = NULL;
    try {
      made = make(id);
    } catch (...) {
      return NULL;
    }
    if (made == NULL) return NULL;
    if (nox_BSTNodeInsert(root, made, made->Key()) != 0) {
      nox_Assert(__LINE__, "nox_news.h", "Attach failed!");
      delete made;
      return NULL;
    }
    return made;
  }
};

}  // namespace nox
#endif
