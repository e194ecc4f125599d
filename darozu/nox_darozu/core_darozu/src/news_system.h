// The news system inside the library: the consumer records in their multi-root tree and name
// index, the registered broadcasters with their licences, the system's lock and the broadcast
// that carries one news item along its route. The exported news calls, the surveys, the consumer
// classes and the account walks are built on these.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "news_identity.h"
#include "news_routes.h"
#include "nox_news.h"
#include "nox_trees.h"

namespace _nox {
namespace news {

constexpr uint32_t kRouteCount = 95;  // route bits of the consumer tree
constexpr uint32_t kRouteMaps = 3;    // 32-bit route words per node
constexpr unsigned kBroadcasterSlots = 17;
constexpr unsigned kBroadcasterTypes = 10;

// The start/stop news.
constexpr uint32_t kStart = 0x1000001u;
constexpr uint32_t kStartPhase2 = 0x1000002u;
constexpr uint32_t kReady = 0x1000003u;
constexpr uint32_t kStop = 0x1000004u;
constexpr uint32_t kShutDown = 0x1000005u;
// The internal news around a consumer's subscription change, delivered to that consumer alone.
constexpr uint32_t kSubscriptionsChanging = 1u;
constexpr uint32_t kSubscriptionsChanged = 2u;
// The line index of a survey news item that passes the turn to the next consumer.
constexpr uint32_t kNextConsumerLine = 0x7FFFu;

enum State : uint8_t { kStarting = 1, kRunning = 2, kShuttingDown = 3, kTornDown = 4 };

// What a lock is taken for; the names of the refusal report follow this order.
enum Operation : uint32_t {
  kOpInit,
  kOpShutdown,
  kOpConnect,
  kOpDisconnect,
  kOpAcctTraverse,
  kOpAcctLookup,
  kOpAcctInfo,
  kOpSubscribe,
  kOpSubscriberUpdate,
  kOpAddressChange,
  kOpBroadcast,
  kOpSurveyBroadcast,
  kOpExternConfig,
  kOpCppLockStartup,
  kOpCppLockUnknown,
  kOpCppLockShutdown,
  kOpCppDeepConnect,
  kOpCppFixClientContexts,
  kOpCppConnect,
  kOpCppDisconnect
};

// A lock request: the operation and the state it needs (0: any state before the tear-down).
constexpr uint32_t LockOp(Operation operation, uint8_t required) { return (uint32_t{operation} << 16) | required; }

// One connected consumer, one malloc each. The consumer tree's node comes first, so the node's
// address is the record's.
struct ConsumerRecord {
  alignas(_nox_MrBSTNode) unsigned char order[NOX_MRBST_NODE_SIZE(kRouteMaps)];  // key: order key
  _nox_BSTNode name;                                                             // key: name key
  char identity[kIdentitySize];
  nox_NewsAddress_t table[kCategories];  // where each category is delivered
  ConsumerRecord *retired;               // next record waiting for the running deliveries to end
  uint8_t linked;                        // in the consumer tree and the name index

  _nox_MrBSTNode *Node() { return reinterpret_cast<_nox_MrBSTNode *>(order); }
  const _nox_MrBSTNode *Node() const { return reinterpret_cast<const _nox_MrBSTNode *>(order); }
  uint8_t Priority() const { return static_cast<uint8_t>(Node()->base.key >> 24); }
  bool Takes(uint32_t bit) const { return (Node()->routes[2 * (bit / 32)] >> (bit % 32)) & 1u; }
  // Whether the record holds any bit of the route [first, end).
  bool Takes(const Route &route) const {
    for (uint32_t bit = route.first; bit < route.end; ++bit)
      if (Takes(bit)) return true;
    return false;
  }
  static ConsumerRecord *OfNode(_nox_MrBSTNode *node) { return reinterpret_cast<ConsumerRecord *>(node); }
  static ConsumerRecord *OfName(const _nox_BSTNode *node) {
    return reinterpret_cast<ConsumerRecord *>(reinterpret_cast<uintptr_t>(node) - offsetof(ConsumerRecord, name));
  }
};

// One registered broadcaster; entries are added and never removed.
struct BroadcasterEntry {
  _nox_BSTNode name{};     // key: name key of the identity
  _nox_BSTNode licence{};  // key: the licence granted, 0 none; in the licence index while granted
  RouteSet permitted;
  char identity[kIdentitySize]{};

  uint32_t Licence() const { return licence.key; }
  static BroadcasterEntry *OfName(const _nox_BSTNode *node) {
    return reinterpret_cast<BroadcasterEntry *>(reinterpret_cast<uintptr_t>(node) - offsetof(BroadcasterEntry, name));
  }
  static BroadcasterEntry *OfLicence(const _nox_BSTNode *node) {
    return reinterpret_cast<BroadcasterEntry *>(reinterpret_cast<uintptr_t>(node) -
                                                offsetof(BroadcasterEntry, licence));
  }
};

// The process's news system. Every field is read and written under its lock. The public handle
// nox_NewsSystem* (in accounts and calls) is this record's address: reinterpret_cast either way.
struct System {
  alignas(_nox_MrBSTRoot) unsigned char consumers[NOX_MRBST_ROOT_SIZE(kRouteMaps)];  // own mutex: the lock
  _nox_BSTRoot names;
  std::atomic<uint8_t> state;  // read without the lock to skip it after the tear-down
  uint8_t started;     // the start news with its phase 2 went out
  uint8_t phase2Done;  // the last start/stop news was a phase-2 one
  uint8_t readySent;
  uint8_t noAutoStartPhase2;
  uint8_t noReadyNews;
  uint8_t noAutoShutdownPhase;
  RouteTable routes;
  uint64_t changeCount;  // raised by every connect, disconnect and account probe
  uint32_t licenceCounter;
  BroadcasterEntry *lastBroadcaster;
  _nox_BSTRoot broadcasterNames;
  _nox_BSTRoot licences;
  // Deliveries running on the lock's holder (broadcasts, bring-ups, take-downs, the category-0
  // news). A record disconnected meanwhile is only unlinked; it is freed when the last of them
  // ends, so that the walks still standing on it stay sound.
  uint32_t deliveries;
  uint32_t lockDepth;
  ConsumerRecord *retired;

  _nox_MrBSTRoot *Tree() { return reinterpret_cast<_nox_MrBSTRoot *>(consumers); }
  int32_t Count() { return Tree()->base.count; }
};

// The process's system, made on first use; NULL when it could not be made.
System *Instance();
// The state without the lock (4 once torn down, also when the system could not be made).
uint8_t StateNow();

// Takes the lock for an operation (LockOp) and checks the state: the locked system, or NULL after
// the refusal report. system: NULL or the process's.
System *Lock(nox_NewsSystem *system, uint32_t operation);
// Gives the lock back: status, or -1 for status 0 without a system. The outermost unlock tears the
// system down once it is shutting down, the shut-down news went out and no consumer is left.
int Unlock(System *system, int status);

// The record of an identity, or NULL.
ConsumerRecord *FindIdentity(System *system, const char *identity);
// The account's record: the cached one while the change count stands, else looked up by its
// identity (and the account refilled). direction: 0; 1 or 2 for walks backwards or forwards, where
// a record no longer connected gives its predecessor or follower. An account left without a record
// is cleared.
ConsumerRecord *Resolve(System *system, nox_NewsConsumerAccount_s *account, int direction);
// Fills an account from a record.
void FillAccount(System *system, nox_NewsConsumerAccount_s *account, ConsumerRecord *record);
// The first (NOX_BST_FIRST) or last (NOX_BST_LAST) consumer in consumer order, or NULL.
ConsumerRecord *FirstConsumer(System *system, int side);
// The next (NOX_BST_NEXT) or previous (NOX_BST_PREV) consumer, or NULL.
ConsumerRecord *NextConsumer(System *system, ConsumerRecord *record, int direction);
// Unlinks a consumer, releases its licence and frees it (later while deliveries run); 0 or -1.
int Disconnect(System *system, ConsumerRecord *record);
// Sets or clears route bits of a record; 0 or -1.
int AddRoutes(System *system, ConsumerRecord *record, const RouteSet &routes);
int ClearRoutes(System *system, ConsumerRecord *record, const RouteSet &routes);

// Shuts the system down (stop news, or disconnects when it never started); 0 or -1.
int Shutdown(const char *reason);

// Grants the identity's registered broadcaster a licence (it holds one at a time): the licence, or
// 0 after the "not allowed" warning or when it holds one already.
uint32_t GrantLicence(System *system, const char *identity);
// Decodes a type and reports a bad one ("Bad news category/report!", "Bad report route!").
bool DecodeReported(System *system, uint32_t type, Route *route);
// Every route bit of a category 0..9 (none for a category without sections).
RouteSet CategoryRoutes(System *system, uint32_t category);
// Records that a category is used: external survey sections can only be added above it.
void UseCategory(uint32_t category);
// The broadcaster holding a licence when it may send on the route; NULL otherwise.
BroadcasterEntry *Licensed(System *system, uint32_t licence, const Route &route);

// Answers steering a broadcast, one per answer sign (negative, zero, positive).
enum Action : uint8_t { kGoOn = 0, kClearLine = 1, kStopHere = 2, kDisconnectIt = 3 };
struct Actions {
  Action negative, zero, positive;
  Action For(int32_t answer) const { return answer < 0 ? negative : answer == 0 ? zero : positive; }
};
constexpr Actions kStopNewsActions = {kGoOn, kDisconnectIt, kGoOn};
constexpr Actions kStartNewsActions = {kStopHere, kGoOn, kDisconnectIt};
constexpr Actions kPlainActions = {kGoOn, kGoOn, kGoOn};
constexpr Actions kFirstAnswerActions = {kStopHere, kGoOn, kStopHere};
constexpr Actions kSurveyActions = {kClearLine, kStopHere, kStopHere};

struct BroadcastContext {
  System *system;
  const void *data;
  bool ascending;    // false: descending consumer order (stop and shut-down news)
  bool stopAtFirst;  // the first stopping answer is the result, not a failure
};

// Carries one news item along its route (a single route bit). type carries the line index of a
// survey and is updated as consumers clear it. With an account the walk starts at the account's
// consumer and the account is left at the consumer where it stopped (emptied at the end); the
// result is then the stopping answer, or the count of non-zero answers at the end. Without an
// account: the count, the stopping answer with stopAtFirst, else -1 after the "aborted" report.
int Broadcast(const BroadcastContext &context, uint32_t *type, const Route &route, const Actions &actions,
              nox_NewsConsumerAccount_s *account);

// Calls a consumer's delivery procedure. Whatever it throws stays here (the lock and the walk must
// go on): it is reported and the answer is -1.
int32_t Deliver(const nox_NewsAddress_t &address, const ConsumerRecord *record, uint32_t type, const void *data);

// Delivers a start/stop news item to one consumer (data: a word holding 1); 0 when it does not
// take the type.
int32_t DeliverOne(System *system, ConsumerRecord *record, uint32_t type);

// Counts the deliveries running on the lock's holder, for records that leave meanwhile.
class DeliveryScope {
 public:
  explicit DeliveryScope(System *system);
  ~DeliveryScope();
  DeliveryScope(const DeliveryScope &) = delete;
  DeliveryScope &operator=(const DeliveryScope &) = delete;

 private:
  System *system_;
};

}  // namespace news
}  // namespace _nox
