// The news service, its surveys, accounts and consumer classes.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_news.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int _nox_NewsConnectEx(uint32_t interfaceVersion, uint32_t newsVersion, uint32_t layoutCheck,
                       const nox_NewsConsumer_t *consumer, nox_NewsConnectReq_t *request) {
  NotAvailable("_nox_NewsConnectEx");
  return -1;
}

int nox_NewsConnect(nox_NewsConnectReq_t *request, const nox_NewsAddress_t *address, uint32_t *licence) {
  NotAvailable("nox_NewsConnect");
  return -1;
}

int nox_NewsDisconnectEx(nox_NewsConsumerAccount_s *account, uint32_t flags) {
  NotAvailable("nox_NewsDisconnectEx");
  return -1;
}

int nox_NewsSubscribeEx(nox_NewsConsumerAccount_s *account, const uint32_t *add, const uint32_t *remove,
                        uint32_t flags) {
  NotAvailable("nox_NewsSubscribeEx");
  return -1;
}

int nox_NewsSubscriberUpdateEx(nox_NewsConsumerAccount_s *account, const nox_NewsSubscriber_t *subscribers,
                               uint32_t count, int add) {
  NotAvailable("nox_NewsSubscriberUpdateEx");
  return -1;
}

int nox_NewsAddressChangeEx(nox_NewsConsumerAccount_s *account, uint32_t newsType, const nox_NewsAddress_t *newAddress,
                            nox_NewsAddress_t *oldAddress) {
  NotAvailable("nox_NewsAddressChangeEx");
  return -1;
}

int _nox_NewsExternalFundamentalsConfig(const nox_NewsSurveyCatDef_t *categories,
                                        const nox_NewsBroadcasterDef_t *broadcasters) {
  NotAvailable("_nox_NewsExternalFundamentalsConfig");
  return -1;
}

int nox_NewsConsumerAccountEx(const nox_NewsConsumer_t *consumer, nox_NewsSystem *system, uint32_t flags,
                              nox_NewsConsumerAccount_s *account) {
  NotAvailable("nox_NewsConsumerAccountEx");
  return -1;
}

int nox_NewsConsumerInfoEx(const nox_NewsConsumerAccount_s *account, nox_NewsConsumerInfo_s *info) {
  NotAvailable("nox_NewsConsumerInfoEx");
  return -1;
}

int nox_NewsDisconnect(const nox_NewsConsumer_t *consumer) {
  NotAvailable("nox_NewsDisconnect");
  return -1;
}

char *_nox_NewsAcctQuoteName(const char *identity, char *buffer) {
  NotAvailable("_nox_NewsAcctQuoteName");
  return nullptr;
}

void _nox_NewsAcctClear(nox_NewsConsumerAccount_s *account) {
  NotAvailable("_nox_NewsAcctClear");
}

int nox_NewsBroadcastReportEx(nox_NewsSystem *system, uint32_t licence, uint32_t newsType, const void *data,
                              uint32_t flags) {
  NotAvailable("nox_NewsBroadcastReportEx");
  return -1;
}

int nox_NewsDiscoveryEx(const nox_NewsDiscoveryReport_t *report, uint32_t flags1, uint32_t flags2) {
  NotAvailable("nox_NewsDiscoveryEx");
  return -1;
}

int nox_NewsDiscoveryWords(void *answer, uint32_t wordCount, const uint32_t *words) {
  NotAvailable("nox_NewsDiscoveryWords");
  return -1;
}

int _nox_NewsInit(const nox_DarozuInit_t *init) {
  NotAvailable("_nox_NewsInit");
  return -1;
}

int _nox_NewsAtExit(const char *reason) {
  NotAvailable("_nox_NewsAtExit");
  return -1;
}

int32_t _s_FakeNewsProc(void *context, uint32_t newsType, const void *data) {
  NotAvailable("_s_FakeNewsProc");
  return -1;
}

int s_EnsureMinLibLifespan(int32_t level) {
  NotAvailable("s_EnsureMinLibLifespan");
  return -1;
}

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

NewsConsumerObj::NewsConsumerObj() {
  NotAvailable("nox::NewsConsumerObj::NewsConsumerObj");
}

NewsConsumerObj &NewsConsumerObj::operator=(const NewsConsumerObj &other) {
  NotAvailable("nox::NewsConsumerObj::operator=");
  return *this;
}

NewsConsumerObj::~NewsConsumerObj() {
  NotAvailable("nox::NewsConsumerObj::~NewsConsumerObj");
}

int NewsConsumerObj::AddressChange(uint32_t newsType, const nox_NewsAddress_t *address) {
  NotAvailable("nox::NewsConsumerObj::AddressChange");
  return -1;
}

const NewsConsumerAccount_t &NewsConsumerObj::operator*() const {
  NotAvailable("nox::NewsConsumerObj::operator*");
  return account;
}

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsAddress_t *address, unsigned priority,
                             const uint32_t *types, uint32_t *licence) {
  NotAvailable("nox::NewsConsumerObj::Connect");
  return -1;
}

int NewsConsumerObj::Connect(const nox_NewsConsumer_t *consumer, const nox_NewsSubscriber_t *subscribers,
                             unsigned count, unsigned priority, uint32_t *licence, unsigned flags,
                             nox_NewsSystem *system) {
  NotAvailable("nox::NewsConsumerObj::Connect");
  return -1;
}

int NewsConsumerObj::Disconnect(uint32_t flags) {
  NotAvailable("nox::NewsConsumerObj::Disconnect");
  return -1;
}

int NewsConsumerObj::Check(nox_NewsSystem *system) const {
  NotAvailable("nox::NewsConsumerObj::Check");
  return -1;
}

int NewsConsumerObj::Subscribe(const uint32_t *add, const uint32_t *remove, uint32_t flags) {
  NotAvailable("nox::NewsConsumerObj::Subscribe");
  return -1;
}

int NewsConsumerObj::Subscribe(const uint32_t *types, int subscribe) {
  NotAvailable("nox::NewsConsumerObj::Subscribe");
  return -1;
}

int NewsConsumerObj::Subscribe(uint32_t newsType, int subscribe) {
  NotAvailable("nox::NewsConsumerObj::Subscribe");
  return -1;
}

int NewsConsumerObj::Unsubscribe(const uint32_t *types) {
  NotAvailable("nox::NewsConsumerObj::Unsubscribe");
  return -1;
}

int NewsConsumerObj::Unsubscribe(uint32_t newsType) {
  NotAvailable("nox::NewsConsumerObj::Unsubscribe");
  return -1;
}

int NewsConsumerObj::SubscriberUpdate(const nox_NewsSubscriber_t *subscribers, uint32_t count, int add) {
  NotAvailable("nox::NewsConsumerObj::SubscriberUpdate");
  return -1;
}

int NewsConsumerObj::BroadcastReportEx(uint32_t licence, uint32_t newsType, const void *data, uint32_t flags) {
  NotAvailable("nox::NewsConsumerObj::BroadcastReportEx");
  return -1;
}

int NewsConsumerObj::BroadcastReport(uint32_t licence, uint32_t newsType, const void *data, bool stopAtFirst) {
  NotAvailable("nox::NewsConsumerObj::BroadcastReport");
  return -1;
}

int NewsConsumerObj::BroadcastSurveySection(uint32_t licence, _nox_NewsSurveyState *state, uint32_t newsType,
                                            nox_NewsSurveyBroadcast *broadcast, NewsConsumerAccount_t &resume,
                                            uint32_t flags) {
  NotAvailable("nox::NewsConsumerObj::BroadcastSurveySection");
  return -1;
}

int NewsConsumerObj::BroadcastSurvey(uint32_t licence, uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                                     NewsConsumerAccount_t &resume) {
  NotAvailable("nox::NewsConsumerObj::BroadcastSurvey");
  return -1;
}

int NewsConsumerObj::Info(NewsConsumerInfo_t *info) const {
  NotAvailable("nox::NewsConsumerObj::Info");
  return -1;
}

int NewsConsumerObj::Info(NewsConsumerInfo_t *info, char *addrBuf, unsigned addrSize, unsigned firstCategory) const {
  NotAvailable("nox::NewsConsumerObj::Info");
  return -1;
}

int NewsConsumerObj::Info(char *name, char *family, uint8_t *priority) const {
  NotAvailable("nox::NewsConsumerObj::Info");
  return -1;
}

int NewsConsumerObj::Info(uint8_t *priority) const {
  NotAvailable("nox::NewsConsumerObj::Info");
  return -1;
}

NewsConsumerObj::NewsConsumerObj(const NewsConsumerObj &other) {
  NotAvailable("nox::NewsConsumerObj::NewsConsumerObj");
}

}  // namespace nox

namespace nox {

_NewsConsumer::_NewsConsumer() {
  NotAvailable("nox::_NewsConsumer::_NewsConsumer");
}

_NewsConsumer &_NewsConsumer::operator=(const _NewsConsumer &other) {
  NotAvailable("nox::_NewsConsumer::operator=");
  return *this;
}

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

_NewsConsumer::_NewsConsumer(const _NewsConsumer &other) : NewsConsumerObj(other) {
  NotAvailable("nox::_NewsConsumer::_NewsConsumer");
}

int32_t _NewsConsumer::InternalNotify(void *context, uint32_t newsType, const void *data) {
  NotAvailable("nox::_NewsConsumer::InternalNotify");
  return -1;
}

}  // namespace nox

namespace nox {

CDataMgr::CDataMgr(const nox_DataSpec_t &desc) {
  NotAvailable("nox::CDataMgr::CDataMgr");
}

CDataMgr::~CDataMgr() {
  NotAvailable("nox::CDataMgr::~CDataMgr");
}

void *CDataMgr::Data() {
  NotAvailable("nox::CDataMgr::Data");
  return data;
}

bool CDataMgr::SpecValid(const nox_DataSpec_t *desc) {
  NotAvailable("nox::CDataMgr::SpecValid");
  return false;
}

int CDataMgr::_Alloc(const nox_DataSpec_t &desc) {
  NotAvailable("nox::CDataMgr::_Alloc");
  return -1;
}

}  // namespace nox

nox_SurveyRefCon::nox_SurveyRefCon(const char *name, uint32_t id) : nameBuf(), id(id), name(nameBuf) {
  NotAvailable("nox_SurveyRefCon::nox_SurveyRefCon");
}

nox_SurveyRefCon::~nox_SurveyRefCon() {
  NotAvailable("nox_SurveyRefCon::~nox_SurveyRefCon");
}

_EnumAcct::_EnumAcct(const char *name, uint32_t id) : nox_SurveyRefCon(name, id), account() {
  NotAvailable("_EnumAcct::_EnumAcct");
}

_EnumAcct::~_EnumAcct() {
  NotAvailable("_EnumAcct::~_EnumAcct");
}

namespace _nox {

C_RefCon::C_DataWrap::C_DataWrap(const nox_DataSpec_t &desc) : nox::CDataMgr(desc) {
  NotAvailable("_nox::C_RefCon::C_DataWrap::C_DataWrap");
}

C_RefCon::C_DataWrap::~C_DataWrap() {
  NotAvailable("_nox::C_RefCon::C_DataWrap::~C_DataWrap");
}

C_RefCon::C_RefCon(const nox_DataSpec_t &desc, const char *name, uint32_t id) : nox_SurveyRefCon(name, id), mgr(desc) {
  NotAvailable("_nox::C_RefCon::C_RefCon");
}

C_RefCon::~C_RefCon() {
  NotAvailable("_nox::C_RefCon::~C_RefCon");
}

}  // namespace _nox

namespace nox {
namespace tasksafe {

_BSTRoot::_BSTRoot(nox_BSTCompare_t compare, uint32_t flags) {
  NotAvailable("nox::tasksafe::_BSTRoot::_BSTRoot");
}

_BSTRoot::~_BSTRoot() {
  NotAvailable("nox::tasksafe::_BSTRoot::~_BSTRoot");
}

}  // namespace tasksafe
}  // namespace nox
