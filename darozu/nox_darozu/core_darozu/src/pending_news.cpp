// The news service, its surveys, accounts and consumer classes.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_news.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;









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

_EnumAcct::_EnumAcct(const char *name, uint32_t id) : nox_SurveyRefCon(name, id), account() {
  NotAvailable("_EnumAcct::_EnumAcct");
}

_EnumAcct::~_EnumAcct() {
  NotAvailable("_EnumAcct::~_EnumAcct");
}
