// Stand-ins of the account calls, the consumer classes and the surveys, which are built in their
// own files: this file goes when they arrive. The account calls and the consumer base work as far
// as the library's modules need them; the rest answers its failure value, never a silent success.
#include <cstdlib>
#include <cstring>

#include "news_system.h"
#include "nox_internals.h"
#include "nox_news.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;
using namespace _nox::news;

// Turns the name and family into an account first, because nox_NewsDisconnectEx works on accounts.
// A malformed or unconnected identity returns -1 here and nothing is disconnected.
int nox_NewsDisconnect(const nox_NewsConsumer_t *consumer) {
  nox_NewsConsumerAccount_s account;
  if (nox_NewsConsumerAccountEx(consumer, nullptr, 0, &account) != 0) return -1;
  return nox_NewsDisconnectEx(&account, 0);
}

// The flags choose the use: NEXT and PREV walk the consumers with *account as the cursor, CHECK
// tests whether an account still resolves, and 0 looks up the consumer's identity. Other values
// return -1, and consumer is read only when flags is 0. Once Lock has succeeded, every return goes
// through Unlock, and a new branch must do the same.
int nox_NewsConsumerAccountEx(const nox_NewsConsumer_t *consumer, nox_NewsSystem *system, uint32_t flags,
                              nox_NewsConsumerAccount_s *account) {
  if (account == nullptr) return -1;
  if (flags == nox_NEWS_NEXT_ACCOUNT || flags == nox_NEWS_PREV_ACCOUNT) {
    System *s = Lock(system, LockOp(kOpAcctTraverse, 0));
    if (s == nullptr) return -1;
    const int direction = flags == nox_NEWS_NEXT_ACCOUNT ? NOX_BST_NEXT : NOX_BST_PREV;
    ConsumerRecord *next;
    // An empty name means the walk has not begun: NEXT starts at the first consumer and PREV at
    // the last. The end of a walk clears the account again, so a call after the final -1 starts
    // over.
    if (account->name[0] == '\0') {
      next = FirstConsumer(s, direction == NOX_BST_NEXT ? NOX_BST_FIRST : NOX_BST_LAST);
    } else {
      // Resolve gets the caller's account itself, not a copy as in the CHECK branch, and walkStep
      // is read only afterwards, so whatever Resolve writes into the cursor counts.
      ConsumerRecord *current = Resolve(s, account, direction == NOX_BST_NEXT ? 2 : 1);
      // A walk that already stepped onto the follower of a consumer that left stays there.
      const bool stepped = account->walkStep != 0;
      // With A, B and C connected and the cursor on A, NEXT gives B. If A has left and the cursor
      // already stands on B, stepping again would give C and the caller would never see B.
      next = current == nullptr ? nullptr : stepped ? current : NextConsumer(s, current, direction);
    }
    // Reaching the end and holding a cursor that no longer resolves look the same to the caller: a
    // cleared account and -1.
    if (next == nullptr) {
      _nox_NewsAcctClear(account);
      return Unlock(s, -1);
    }
    FillAccount(s, account, next);
    return Unlock(s, 0);
  }
  if (flags == nox_NEWS_CHECK_ACCOUNT) {
    System *s = Lock(system, LockOp(kOpAcctLookup, 0));
    if (s == nullptr) return -1;
    // Resolve takes a writable account, so the check runs on a copy and the caller's account stays
    // as it was.
    nox_NewsConsumerAccount_s copy = *account;
    return Unlock(s, Resolve(s, &copy, 0) != nullptr ? 0 : -1);
  }
  // The longest identity fills the buffer exactly: 31 characters of name, the comma, 31 of family
  // and the NUL make 64. A null consumer or a bad part fails before the lock is taken and leaves
  // the account untouched, whereas a valid identity that is not found clears it.
  char identity[kIdentitySize];
  if (flags != 0 || !IdentityText(consumer, identity)) return -1;
  System *s = Lock(system, LockOp(kOpAcctLookup, 0));
  if (s == nullptr) return -1;
  ConsumerRecord *record = FindIdentity(s, identity);
  if (record == nullptr) {
    _nox_NewsAcctClear(account);
    return Unlock(s, -1);
  }
  FillAccount(s, account, record);
  return Unlock(s, 0);
}

// The account is resolved through a copy because it is const. Until a record is found nothing is
// written to info, so a call that returns -1 leaves its contents alone.
int nox_NewsConsumerInfoEx(const nox_NewsConsumerAccount_s *account, nox_NewsConsumerInfo_s *info) {
  if (info == nullptr || account == nullptr) return -1;
  System *s = Lock(account->system, LockOp(kOpAcctInfo, 0));
  if (s == nullptr) return -1;
  nox_NewsConsumerAccount_s copy = *account;
  ConsumerRecord *record = Resolve(s, &copy, 0);
  if (record == nullptr) return Unlock(s, -1);
  // ValidIdentityPart refuses a comma in either part, so an identity made by IdentityText has
  // exactly one and the split is unambiguous. For "clock,Minor" the comma is at offset 5: five
  // bytes go to the name and the family starts at offset 6.
  const char *comma = std::strchr(record->identity, ',');
  // Zeroing comes first because the memcpy of the name adds no terminator. It also gives the
  // family its final NUL, as strncpy may fill all but the last byte.
  std::memset(info->name, 0, sizeof info->name);
  std::memset(info->family, 0, sizeof info->family);
  std::memcpy(info->name, record->identity, static_cast<size_t>(comma - record->identity));
  std::strncpy(info->family, comma + 1, sizeof info->family - 1);
  info->priority = record->Priority();
  return Unlock(s, 0);
}

// The buffer is not written, so callers must test the returned pointer before reading any text.
char *_nox_NewsAcctQuoteName(const char *identity, char *buffer) {
  NotAvailable("_nox_NewsAcctQuoteName");
  return nullptr;
}




int nox_NewsDiscoveryWords(void *answer, uint32_t wordCount, const uint32_t *words) {
  NotAvailable("nox_NewsDiscoveryWords");
  return -1;
}




int s_EnsureMinLibLifespan(int32_t level) {
  NotAvailable("s_EnsureMinLibLifespan");
  return -1;
}

// Null is the failure value here; state and broadcast are left untouched.
_nox_NewsSurveyState *nox_NewsSurveyBegin(_nox_NewsSurveyState *state, nox_NewsSurveyBroadcast *broadcast,
                                          const nox_NewsSurveySection_t *sections, int32_t substCount,
                                          const char *const *substTexts) {
  NotAvailable("nox_NewsSurveyBegin");
  return nullptr;
}

int nox_NewsSurveyNextEx(nox_NewsSystem *system, uint32_t licence, _nox_NewsSurveyState *state,
                         nox_NewsSurveyBroadcast *broadcast, uint32_t flags) {
  NotAvailable("nox_NewsSurveyNextEx");
  return -1;
}

// Returns null even when a state was passed in, and does nothing to that state.
_nox_NewsSurveyState *nox_NewsSurveyEnd(_nox_NewsSurveyState *state, nox_NewsSurveyBroadcast *broadcast) {
  NotAvailable("nox_NewsSurveyEnd");
  return nullptr;
}

int nox_NewsSurveyIndexByNewsTypeEx(const _nox_NewsSurveyState *state, uint32_t sectionType, int first,
                                    uint32_t flags) {
  NotAvailable("nox_NewsSurveyIndexByNewsTypeEx");
  return -1;
}

int nox_NewsBroadcastSurveySectionEx(nox_NewsSystem *system, uint32_t licence, _nox_NewsSurveyState *state,
                                     uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                                     nox_NewsConsumerAccount_s *resume, uint32_t flags) {
  NotAvailable("nox_NewsBroadcastSurveySectionEx");
  return -1;
}

void *nox_NewsSurveyRefConAttach(void *refCons, const nox_SurveyRefConSpec_t *desc) {
  NotAvailable("nox_NewsSurveyRefConAttach");
  return nullptr;
}


namespace nox {

// A constructor has no result to fail with, so it can only report. The base constructor has
// already run and left the account cleared, so the object counts as unconnected.
_NewsConsumer::_NewsConsumer() {
  NotAvailable("nox::_NewsConsumer::_NewsConsumer");
}

_NewsConsumer &_NewsConsumer::operator=(const _NewsConsumer &other) {
  NotAvailable("nox::_NewsConsumer::operator=");
  return *this;
}

// The base destructor still runs after this one and takes down a connection the account holds.
_NewsConsumer::~_NewsConsumer() {
  NotAvailable("nox::_NewsConsumer::~_NewsConsumer");
}

int _NewsConsumer::AddressChange(uint32_t newsType, const nox_NewsAddress_t *address) {
  NotAvailable("nox::_NewsConsumer::AddressChange");
  return -1;
}

void _NewsConsumer::Initialize(const char *name, const char *family, nox_NewsDeliveryProc internalProc, void *context,
                               unsigned priority, void (*failureProc)(int code)) {
  NotAvailable("nox::_NewsConsumer::Initialize");
}

void _NewsConsumer::Terminate() {
  NotAvailable("nox::_NewsConsumer::Terminate");
}

int _NewsConsumer::Lock(int phase) {
  NotAvailable("nox::_NewsConsumer::Lock");
  return -1;
}

int _NewsConsumer::Unlock() {
  NotAvailable("nox::_NewsConsumer::Unlock");
  return -1;
}

int _NewsConsumer::_DeepConnect() {
  NotAvailable("nox::_NewsConsumer::_DeepConnect");
  return -1;
}

int _NewsConsumer::_FixClientContexts() {
  NotAvailable("nox::_NewsConsumer::_FixClientContexts");
  return -1;
}

int _NewsConsumer::_Connect(nox_NewsDeliveryProc clientProc, uint32_t *licence) {
  NotAvailable("nox::_NewsConsumer::_Connect");
  return -1;
}

int _NewsConsumer::_Connect(const nox_NewsSubscriber_t *subscribers, unsigned count, uint32_t *licence) {
  NotAvailable("nox::_NewsConsumer::_Connect");
  return -1;
}

int _NewsConsumer::_GetLicense(uint32_t *licence) {
  NotAvailable("nox::_NewsConsumer::_GetLicense");
  return -1;
}

int _NewsConsumer::_Disconnect() {
  NotAvailable("nox::_NewsConsumer::_Disconnect");
  return -1;
}

int _NewsConsumer::_AddrChange(uint32_t newsType, const nox_NewsAddress_t *address) {
  NotAvailable("nox::_NewsConsumer::_AddrChange");
  return -1;
}

int _NewsConsumer::_AddrChange(uint32_t newsType, nox_NewsDeliveryProc proc) {
  NotAvailable("nox::_NewsConsumer::_AddrChange");
  return -1;
}

// The base copy constructor ignores its argument, so the new object starts unconnected even when
// other is connected.
_NewsConsumer::_NewsConsumer(const _NewsConsumer &other) : NewsConsumerObj(other) {
  NotAvailable("nox::_NewsConsumer::_NewsConsumer");
}

int32_t _NewsConsumer::InternalNotify(void *context, uint32_t newsType, const void *data) {
  NotAvailable("nox::_NewsConsumer::InternalNotify");
  return -1;
}

}  // namespace nox

_EnumAcct::_EnumAcct(const char *name, uint32_t id) : nox_SurveyRefCon(name, id), account() {
  NotAvailable("_EnumAcct::_EnumAcct");
}

_EnumAcct::~_EnumAcct() {
  NotAvailable("_EnumAcct::~_EnumAcct");
}

namespace nox {

// A cleared account has an empty name, which is how the whole class recognises an object that is
// not connected.
NewsConsumerObj::NewsConsumerObj() { _nox_NewsAcctClear(&account); }

// The connection is not shared with the copy. If both objects held the same account, each
// destructor would try to disconnect it.
NewsConsumerObj::NewsConsumerObj(const NewsConsumerObj & /*other*/) { _nox_NewsAcctClear(&account); }

// Nothing is taken over from other; assignment only drops this object's own connection. The self
// check keeps x = x from disconnecting x.
NewsConsumerObj &NewsConsumerObj::operator=(const NewsConsumerObj &other) {
  if (this != &other && account.name[0] != '\0') Disconnect(0);
  return *this;
}

NewsConsumerObj::~NewsConsumerObj() {
  if (account.name[0] == '\0') return;
  // After the tear-down no consumer is left to take down.
  if (_nox::news::StateNow() != _nox::news::kTornDown) Disconnect(0);
}

int NewsConsumerObj::AddressChange(uint32_t /*newsType*/, const nox_NewsAddress_t * /*address*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::AddressChange");
  return -1;
}

const NewsConsumerAccount_t &NewsConsumerObj::operator*() const { return account; }

// Wraps the single address in a one-entry subscriber table and uses the general Connect with the
// default (null) system. The licence flag is set only when the caller supplies somewhere to store
// the licence.
int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, unsigned priority,
                             const uint32_t *types, uint32_t *licence) {
  if (address == nullptr || address->proc == nullptr) return -1;
  const nox_NewsSubscriber_t entry = {0x1000000u, types, address->proc, address->context};
  return Connect(consumer, &entry, 1, priority, licence, licence != nullptr ? NOX_NEWS_CONNECT_LICENCE : 0, nullptr);
}

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsSubscriber_t *subscribers,
                             unsigned count, unsigned priority, uint32_t *licence, unsigned flags,
                             nox_NewsSystem *system) {
  // One object holds at most one connection, so a second Connect is refused until the account is
  // empty again. The limits of 255 protect the narrowing casts below: a priority of 256 would
  // otherwise become 0.
  if (account.name[0] != '\0' || count > 255 || priority > 255) return -1;
  // The request points at the member account, so the connection is recorded in this object, where
  // Disconnect, Subscribe and the destructor look for it.
  nox_NewsConnectReq_t request = {system, &account, subscribers, static_cast<uint8_t>(count),
                                  static_cast<uint8_t>(priority), static_cast<uint16_t>(flags), 0};
  int result = _nox_NewsConnectEx(NOX_DAROZU_INTERFACE_VERSION, NOX_NEWS_VERSION, NOX_NEWS_LAYOUT_CHECK, consumer,
                                  &request);
  // On failure the caller's licence variable keeps its old value.
  if (result == 0 && licence != nullptr) *licence = request.licence;
  return result;
}

int NewsConsumerObj::Disconnect(uint32_t flags) { return nox_NewsDisconnectEx(&account, flags); }

// Works on a copy because nox_NewsConsumerAccountEx takes a writable account and this method is
// const. The result is 0 while the account still resolves and -1 otherwise.
int NewsConsumerObj::Check(nox_NewsSystem *system) const {
  NewsConsumerAccount_t copy = account;
  return nox_NewsConsumerAccountEx(nullptr, system, nox_NEWS_CHECK_ACCOUNT, &copy);
}

int NewsConsumerObj::Subscribe(const uint32_t *add, const uint32_t *remove, uint32_t flags) {
  return nox_NewsSubscribeEx(&account, add, remove, flags);
}

// The same list is passed either as types to add or, when subscribe is 0, as types to remove.
int NewsConsumerObj::Subscribe(const uint32_t *types, int subscribe) {
  return subscribe ? Subscribe(types, nullptr, 0) : Subscribe(nullptr, types, 0);
}

// Builds a list of one type closed by 0; the array only needs to last for the call.
int NewsConsumerObj::Subscribe(uint32_t newsType, int subscribe) {
  const uint32_t types[2] = {newsType, 0};
  return Subscribe(types, subscribe);
}

int NewsConsumerObj::Unsubscribe(const uint32_t *types) { return Subscribe(types, 0); }

int NewsConsumerObj::Unsubscribe(uint32_t newsType) { return Subscribe(newsType, 0); }

int NewsConsumerObj::SubscriberUpdate(const nox_NewsSubscriber_t * /*subscribers*/, uint32_t /*count*/, int /*add*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::SubscriberUpdate");
  return -1;
}

// The system comes from this object's account, while the licence is the caller's to supply, since
// the object does not store the one Connect returned.
int NewsConsumerObj::BroadcastReportEx(uint32_t licence, uint32_t newsType, const void *data, uint32_t flags) {
  return nox_NewsBroadcastReportEx(account.system, licence, newsType, data, flags);
}

int NewsConsumerObj::BroadcastReport(uint32_t licence, uint32_t newsType, const void *data, bool stopAtFirst) {
  return BroadcastReportEx(licence, newsType, data, stopAtFirst ? NOX_NEWS_BROADCAST_FIRST_ANSWER : 0);
}

int NewsConsumerObj::BroadcastSurveySection(uint32_t /*licence*/, _nox_NewsSurveyState * /*state*/,
                                            uint32_t /*newsType*/, nox_NewsSurveyBroadcast * /*broadcast*/,
                                            NewsConsumerAccount_t & /*resume*/, uint32_t /*flags*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::BroadcastSurveySection");
  return -1;
}

int NewsConsumerObj::BroadcastSurvey(uint32_t /*licence*/, uint32_t /*newsType*/,
                                     nox_NewsSurveyBroadcast * /*broadcast*/, NewsConsumerAccount_t & /*resume*/) {
  nox_internal::NotAvailable("nox::NewsConsumerObj::BroadcastSurvey");
  return -1;
}

int NewsConsumerObj::Info(NewsConsumerInfo_t *info) const { return nox_NewsConsumerInfoEx(&account, info); }

// The null check is needed here because info is written before nox_NewsConsumerInfoEx can make its
// own check.
int NewsConsumerObj::Info(NewsConsumerInfo_t *info, char *addrBuf, unsigned addrSize, unsigned firstCategory) const {
  if (info == nullptr) return -1;
  info->addrBuf = addrBuf;
  info->addrSize = static_cast<uint16_t>(addrSize);
  info->addrIndex = static_cast<uint16_t>(firstCategory);
  return nox_NewsConsumerInfoEx(&account, info);
}

// Each output may be null to skip it. Whole fields are copied, not just the text, so name and
// family must point to buffers as large as those in NewsConsumerInfo_t. On failure no output is
// written.
int NewsConsumerObj::Info(char *name, char *family, uint8_t *priority) const {
  NewsConsumerInfo_t info;
  int result = nox_NewsConsumerInfoEx(&account, &info);
  if (result != 0) return result;
  if (name != nullptr) std::memcpy(name, info.name, sizeof info.name);
  if (family != nullptr) std::memcpy(family, info.family, sizeof info.family);
  if (priority != nullptr) *priority = info.priority;
  return 0;
}

int NewsConsumerObj::Info(uint8_t *priority) const { return Info(nullptr, nullptr, priority); }

}  // namespace nox
