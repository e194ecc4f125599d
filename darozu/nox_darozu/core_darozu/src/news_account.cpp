// News consumer accounts: finding the account of a connected identity, checking that an account
// still names a connection, walking all connected consumers in the consumer order, the parts of an
// identity and a delivery address as text, and disconnecting by identity.
#include <cstdio>
#include <cstring>

#include "news_identity.h"
#include "news_system.h"
#include "nox_news.h"
#include "nox_task.h"

#define ACCT_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace news = _nox::news;

namespace {

// The state of a system after its tear-down.
constexpr uint8_t kTornDown = 4;
constexpr int kForwards = 2;
constexpr int kBackwards = 1;

// The account check: named, of the given system (NULL: the process's) and that system not torn
// down. Takes no lock.
bool AccountConnected(nox_NewsSystem *system, const nox_NewsConsumerAccount_s *account) {
  if (account == nullptr || account->name[0] == '\0') return false;
  if (system == nullptr) system = reinterpret_cast<nox_NewsSystem *>(news::Instance());
  return system != nullptr && account->system == system && news::StateNow() < kTornDown;
}

// One step of a walk: 0 when the account then names a consumer, 1 at the end, -1 when the system
// cannot be locked.
int WalkStep(nox_NewsSystem *system, nox_NewsConsumerAccount_s *account, bool forwards) {
  news::System *locked = news::Lock(system, news::LockOp(news::kOpAcctTraverse, 0));
  if (locked == nullptr) return -1;
  news::ConsumerRecord *reached;
  if (account->name[0] == '\0') {
    reached = news::FirstConsumer(locked, forwards ? NOX_BST_FIRST : NOX_BST_LAST);
  } else {
    account->walkStep = 0;  // set again only when the resolution itself moves the account
    reached = news::Resolve(locked, account, forwards ? kForwards : kBackwards);
    // A consumer that went away has already moved the account to its neighbour.
    if (reached != nullptr && account->walkStep == 0)
      reached = news::NextConsumer(locked, reached, forwards ? NOX_BST_NEXT : NOX_BST_PREV);
  }
  if (reached != nullptr) {
    news::FillAccount(locked, account, reached);
    account->walkStep = forwards ? 1 : -1;
  } else {
    _nox_NewsAcctClear(account);
  }
  return news::Unlock(locked, reached != nullptr ? 0 : 1);
}

// Copies a name or family into a 32-byte field of the information record.
void CopyPart(char *field, const char *text) {
  const size_t length = std::strlen(text);
  std::memcpy(field, text, length + 1);
}

}  // namespace

int nox_NewsConsumerAccountEx(const nox_NewsConsumer_t *consumer, nox_NewsSystem *system, uint32_t flags,
                              nox_NewsConsumerAccount_s *account) {
  const uint32_t walk = flags & (nox_NEWS_NEXT_ACCOUNT | nox_NEWS_PREV_ACCOUNT);
  if (flags & nox_NEWS_CHECK_ACCOUNT) {
    if (consumer != nullptr)
      ACCT_ASSERT("nox_NewsConsumerAccountEx(nox_NEWS_CHECK_ACCOUNT): consumer checking not currently supported!");
    const bool connected = AccountConnected(system, account);
    if (flags == nox_NEWS_CHECK_ACCOUNT) return connected ? 0 : -1;
    if (!connected) return -1;
  }
  if (walk != 0) {
    const bool forwards = walk == nox_NEWS_NEXT_ACCOUNT;
    if (consumer != nullptr)
      ACCT_ASSERT(nox_AssertStr("nox_NewsConsumerAccountEx(nox_NEWS_%s_ACCOUNT): consumer argument not supported!",
                                forwards ? "NEXT" : "PREV"));
    if (account == nullptr || walk == (nox_NEWS_NEXT_ACCOUNT | nox_NEWS_PREV_ACCOUNT)) return -1;
    if ((flags & ~(walk | nox_NEWS_CHECK_ACCOUNT)) != 0) return -1;
    return WalkStep(system, account, forwards);
  }

  // Look-up of an identity.
  if (account == nullptr) return -1;
  _nox_NewsAcctClear(account);
  if (flags != 0) return -1;
  if (consumer == nullptr) return 0;
  char identity[news::kIdentitySize];
  if (!news::IdentityText(consumer, identity)) {
    ACCT_ASSERT("Basic News System: invalid consumer name(s)!");
    return -1;
  }
  news::System *locked = news::Lock(system, news::LockOp(news::kOpAcctLookup, 0));
  if (locked == nullptr) return -1;
  std::memcpy(account->name, identity, sizeof account->name);
  const bool found = news::Resolve(locked, account, 0) != nullptr;
  if (!found) _nox_NewsAcctClear(account);
  return news::Unlock(locked, found ? 0 : 1);
}

int nox_NewsConsumerInfoEx(const nox_NewsConsumerAccount_s *account, nox_NewsConsumerInfo_s *info) {
  if (info == nullptr) return -1;
  // Empty until the identity has been split.
  info->name[0] = '\0';
  info->family[0] = '\0';
  if (account == nullptr || account->name[0] == '\0' || account->system == nullptr) return -1;
  char name[32] = {}, family[32] = {}, extra = 0;
  // Bounded to the account's 64 bytes: an account is not trusted to hold its NUL.
  char identity[news::kIdentitySize + 1] = {};
  std::memcpy(identity, account->name, news::kIdentitySize);
  if (std::sscanf(identity, "%31[^,],%31[^,]%c", name, family, &extra) != 2) return -1;
  if (!news::ValidIdentityPart(name) || !news::ValidIdentityPart(family)) return -2;

  if (info->addrBuf != nullptr || info->addrSize != 0) {
    if (info->addrBuf == nullptr || info->addrSize == 0) {
      ACCT_ASSERT("nox_NewsConsumerInfoEx(): addressInfo.buff* parameters do!");
      return -3;
    }
    // A copy, so that the caller's account is not refreshed.
    nox_NewsConsumerAccount_s copy = *account;
    info->addrBuf[0] = '\0';
    news::System *locked = news::Lock(copy.system, news::LockOp(news::kOpAcctInfo, 0));
    if (locked == nullptr) {
      ACCT_ASSERT("");
    } else {
      if (news::ConsumerRecord *record = news::Resolve(locked, &copy, 0)) {
        const nox_NewsAddress_t *table = record->table;
        for (unsigned category = info->addrIndex; category <= 9; ++category) {
          if (table[category].proc == nullptr) continue;
          nox_AddrToBuf(reinterpret_cast<const void *>(table[category].proc), info->addrBuf, info->addrSize);
          info->addrIndex = static_cast<uint16_t>(category);
          break;
        }
      }
      if (news::Unlock(locked, 0) != 0) ACCT_ASSERT("");
    }
  }
  CopyPart(info->name, name);
  CopyPart(info->family, family);
  info->priority = account->priority;
  return 0;
}

int nox_NewsDisconnect(const nox_NewsConsumer_t *consumer) {
  nox_NewsConsumerAccount_s account;
  const int found = nox_NewsConsumerAccountEx(consumer, nullptr, 0, &account);
  if (found != 0) return found;
  return nox_NewsDisconnectEx(&account, 0);
}

char *_nox_NewsAcctQuoteName(const char *identity, char *buffer) {
  if (buffer == nullptr) return nullptr;
  const size_t length = identity != nullptr ? strnlen(identity, news::kIdentitySize) : 0;
  if (length >= 1 && length < news::kIdentitySize)
    std::snprintf(buffer, news::kIdentitySize + 2, "\"%s\"", identity);
  else
    std::snprintf(buffer, news::kIdentitySize + 2, "<%sCT!>", "BAD AC");
  return buffer;
}
