// The news connection as an object: copies and assignments of a connection, the bounds of a
// connect, and the consumer with two delivery paths whose internal address keeps the start/stop
// news while a client attaches, subscribes and detaches.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_news.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;
using news_test::Quiet;
using news_test::Reported;

// Records the types delivered to it.
struct Inbox {
  std::vector<uint32_t> types;
  // The context has to be a live Inbox, because it is cast and used without a null check. That
  // makes it a real probe for the context a path carries: a path with a null or foreign context
  // could not record here. The payload is ignored.
  static int32_t Deliver(void *context, uint32_t type, const void *) {
    static_cast<Inbox *>(context)->types.push_back(type);
    return 0;
  }
  bool Got(uint32_t type) const {
    for (uint32_t t : types)
      if (t == type) return true;
    return false;
  }
};

// A connection object whose copy constructor the test may call.
struct Copyable : nox::NewsConsumerObj {
  // Declaring the copy constructor below suppresses the implicit default one, so it is asked for
  // explicitly.
  Copyable() = default;
  // Passes on to the base copy constructor, while the assignment below uses the base assignment.
  // The test relies on the two behaving differently: a copy starts unconnected, an assigned object
  // shares the connection.
  Copyable(const Copyable &other) : nox::NewsConsumerObj(other) {}
  Copyable &operator=(const Copyable &other) = default;
};

// Looks the consumer up by its identity, independent of any connection object, so it still tells
// the truth after an object has lost its account. Only a result of 0 counts as found; the account
// is a throwaway output.
bool Connected(const char *name, const char *family) {
  const nox_NewsConsumer_t identity = {name, family};
  nox_NewsConsumerAccount_s account;
  return nox_NewsConsumerAccountEx(&identity, nullptr, 0, &account) == 0;
}

TEST_CHILD(news_consumer_objects) {
  Faults f;
  const nox_NewsConsumer_t identity = {"Copier", "Minor"};
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  Copyable original;
  f.Check(original.Connect(&identity, &quiet, 0, nullptr, nullptr) == 0, "connect");
  Copyable copy(original);
  f.Check((*copy).name[0] == '\0' && copy.Check(nullptr) == -1, "a copy is not connected");
  // The second half matters as much as the first: the lookup shows that the refused disconnect on
  // the copy left the original connection standing.
  f.Check(copy.Disconnect(0) == -1 && Connected("Copier", "Minor"), "and cannot take the connection down");
  Copyable assigned;
  // From here two objects refer to one connection. Whichever disconnects first ends it for both,
  // so the later call on the original has to fail.
  assigned = original;
  f.Check(assigned.Check(nullptr) == 0, "an assignment shares the connection");
  f.Check(assigned.Disconnect(0) == 0 && !Connected("Copier", "Minor"), "the assigned object takes it down");
  f.Check(original.Disconnect(0) != 0, "then the original has nothing left to take down");

  // Bounds are refused before the news service is asked.
  const nox_NewsSubscriber_t entry = {0x1000000u, nullptr, Quiet, nullptr};
  // Each row pushes one argument out of range and keeps the other two acceptable, so a refusal can
  // be pinned to that argument. In the first row the count claims 256 entries although the pointer
  // covers one, so it must be refused before the array is read.
  struct Case {
    unsigned count, priority, flags;
  } bounds[] = {{256, 0, 0}, {1, 256, 0}, {1, 0, 64}};
  for (const Case &c : bounds) {
    nox::NewsConsumerObj object;
    int result = 0;
    // The result leaves the lambda by reference while Reported returns the text. An empty text is
    // part of the check: these refusals are silent.
    const std::string text =
        Reported([&] { result = object.Connect(&identity, &entry, c.count, c.priority, nullptr, c.flags, nullptr); });
    f.Check(result == -1 && text.empty() && (*object).name[0] == '\0',
            "bound " + std::to_string(c.count) + "/" + std::to_string(c.priority) + "/" + std::to_string(c.flags));
  }
  {
    // The inner block ends the object's life without an explicit disconnect. Its destructor has to
    // free the identity, or the connect of the next object under the same name would be a
    // duplicate.
    nox::NewsConsumerObj scoped;
    f.Check(scoped.Connect(&identity, &entry, 1, 255, nullptr, 0, nullptr) == 0, "priority 255 passes");
  }
  f.Check(!Connected("Copier", "Minor"), "an object that goes disconnects itself");

  // Information through the object.
  nox::NewsConsumerObj info;
  // 241 differs from 240, the default for the family "Minor", so reading 241 back shows that the
  // explicit value was kept.
  f.Check(info.Connect(&identity, &quiet, 241, nullptr, nullptr) == 0, "connect with a priority");
  // Prefilled so that a buffer left untouched cannot pass the comparison. 32 bytes hold the
  // longest permitted name, 31 characters, and its terminator.
  char name[32] = "x", family[32] = "x";
  uint8_t priority = 0;
  f.Check(info.Info(name, family, &priority) == 0 && std::string(name) == "Copier" && std::string(family) == "Minor" &&
              priority == 241,
          "name, family and priority");
  nox::NewsConsumerInfo_t record;
  char address[64];
  // 0x10000 is 65536, one more than 16 bits can hold; cut to 16 bits it would become 0. It also
  // exceeds the 64-byte buffer, so the call must refuse it before writing.
  std::string text = Reported([&] { f.Check(info.Info(&record, address, 0x10000, 0) == -1, "size past 16 bits"); });
  f.Check(text.find("range!") != std::string::npos, "range report: " + text);
  return f.count;
}

TEST(NewsConsumer, CopiesAssignmentsAndBounds) {
  // The body runs in a child process, so its connections and reports stay apart from the other
  // tests. The value from End() must be 0, which stands for no failed check.
  TestSupport::Child child("news_consumer_objects", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// A consumer with an internal address and a client.
class TwoPaths : public nox::_NewsConsumer {
 public:
  // Passed as the context of the internal address; a type that shows up here took the internal
  // path.
  Inbox internal;
  Inbox client;
  int terminated = 0;
  using _NewsConsumer::_AddrChange;
  using _NewsConsumer::_Connect;
  using _NewsConsumer::_Disconnect;
  using _NewsConsumer::_FixClientContexts;
  using _NewsConsumer::clientProc;
  using _NewsConsumer::_GetLicense;
  using _NewsConsumer::Initialize;
  using _NewsConsumer::Lock;
  using _NewsConsumer::Terminate;
  using _NewsConsumer::Unlock;

 protected:
  // Supplies the context for client paths that were given none. It must differ from the internal
  // context, or the test could not tell the two deliveries apart.
  void *_ClientContext() override { return &client; }
  void _Terminated() override { ++terminated; }
};

// The order of steps carries the test: both consumers drop the start news before initialisation
// broadcasts it, and the client attaches only afterwards, so the start news can be credited to the
// internal address alone.
TEST_CHILD(news_consumer_two_paths) {
  Faults f;
  TwoPaths consumer;
  consumer.Initialize("TwoPaths", "Minor", Inbox::Deliver, &consumer.internal, 0, nullptr);
  f.Check(consumer.Check(nullptr) == 0, "initialised");
  // The client takes the start news away from itself: the internal address still gets them.
  f.Check(consumer.Unsubscribe(0x1000001u) == 0, "client removes the start news");
  // A plain consumer that does the same gets no start news.
  Inbox plainInbox;
  // The control case: the same unsubscription on a consumer with a single address, where nothing
  // steps in to keep the news.
  nox::NewsConsumerObj plain;
  const nox_NewsConsumer_t plainName = {"Plain", "Minor"};
  const nox_NewsAddress_t plainAddress = {Inbox::Deliver, &plainInbox};
  f.Check(plain.Connect(&plainName, &plainAddress, 0, nullptr, nullptr) == 0 && plain.Unsubscribe(0x1000001u) == 0,
          "plain consumer");

  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  f.Check(consumer.internal.Got(0x1000001u) && consumer.internal.Got(0x1000002u) && consumer.internal.Got(0x1000003u),
          "the internal address got the start news");
  // Receiving 0x1000002 shows that the plain connection is alive, so the missing 0x1000001 comes
  // from the unsubscription.
  f.Check(!plainInbox.Got(0x1000001u) && plainInbox.Got(0x1000002u), "the plain consumer did not");

  // The client: categories 2..9 go to it, with its context.
  f.Check(consumer._Connect(Inbox::Deliver, nullptr) == 0 && consumer.Subscribe(0x2000000u, 1) == 0,
          "client attached and subscribed to the library news");
  f.Check(consumer._Connect(Inbox::Deliver, nullptr) == -1, "a second client is refused");
  nox::NewsConsumerObj main;
  const nox_NewsConsumer_t mainName = {"main()", "NOX Product:Application"};
  uint32_t licence = 0;
  // A broadcast needs the licence returned here. Reusing plainAddress does no harm, since the
  // checks on plainInbox are already done.
  f.Check(main.Connect(&mainName, &plainAddress, 0, nullptr, &licence) == 0 && licence != 0, "main() broadcasts");
  const int data = 0;
  f.Check(main.BroadcastReport(licence, 0x2000001u, &data, false) >= 0, "library news");
  // The top byte of the type is the category: 0x2000001 is number 1 of category 2. It must reach
  // the client inbox and leave the internal one untouched.
  f.Check(consumer.client.Got(0x2000001u) && !consumer.internal.Got(0x2000001u), "the client got the library news");
  f.Check(consumer._Disconnect() == 0, "client detached");
  // Without this the entry from the first broadcast would still be in the inbox, and Got() would
  // return true even if nothing more arrived.
  consumer.client.types.clear();
  main.BroadcastReport(licence, 0x2000001u, &data, false);
  f.Check(!consumer.client.Got(0x2000001u), "no news for a detached client");
  f.Check(consumer._Disconnect() == -1, "no client to detach");

  // A client attached by its entries without a context gets the object's client context.
  const nox_NewsSubscriber_t entries[] = {{0x2000000u, nullptr, Inbox::Deliver, nullptr}};
  f.Check(consumer._Connect(entries, 1, nullptr) == 0 && consumer.clientProc == Inbox::Deliver, "client by entries");
  // Has to come before the next broadcast: the entry was attached with a null context, and
  // Inbox::Deliver would dereference it.
  f.Check(consumer._FixClientContexts() == 0, "contexts fixed");
  main.BroadcastReport(licence, 0x2000001u, &data, false);
  f.Check(consumer.client.Got(0x2000001u), "the fixed context receives the library news");
  f.Check(consumer._Disconnect() == 0, "detached again");

  // Category 1 stays with the internal address: a client address for it only names the client.
  const nox_NewsAddress_t stranger = {Quiet, &plainInbox};
  const nox_NewsAddress_t own = {Quiet, &consumer.client};
  // Both addresses use the same procedure, so the context alone decides between refusal here and
  // acceptance in the next check.
  f.Check(consumer._AddrChange(0x1000000u, &stranger) == -1, "another context is refused");
  f.Check(consumer._AddrChange(0x1000000u, &own) == 0 && consumer.clientProc == Quiet, "the client's own context");
  // The cast selects the overload that takes a procedure instead of an address.
  f.Check(consumer._AddrChange(1, static_cast<nox_NewsDeliveryProc>(nullptr)) == -1, "no procedure");
  const nox_NewsSubscriber_t startStop[] = {{0x1000000u, nullptr, Inbox::Deliver, &consumer.client}};
  f.Check(consumer.SubscriberUpdate(startStop, 1, 1) == 0 && consumer.clientProc == Inbox::Deliver,
          "an update of category 1 names the client procedure");
  nox_NewsAddress_t current = {};
  nox_NewsConsumerAccount_s account = *consumer;
  // The null third argument gives no replacement address, so the call only reads the current one.
  // The context tells the paths apart, as both now use Inbox::Deliver.
  f.Check(nox_NewsAddressChangeEx(&account, 0x1000000u, nullptr, &current) == 0 &&
              current.proc == Inbox::Deliver && current.context == &consumer.internal,
          "and the internal address keeps category 1");
  // The calls above named a client procedure after the client had been detached, so the field is
  // reset by hand before the remaining steps.
  consumer.clientProc = nullptr;

  // Locks and licences.
  f.Check(consumer.Unlock() == -1, "unlock without a lock");
  f.Check(consumer.Lock(1) == 0 && consumer.Lock(0) == -1, "a second lock is refused");
  // The consumer can still be checked while locked. The second unlock fails because the first
  // released the only lock held.
  f.Check(consumer.Check(nullptr) == 0 && consumer.Unlock() == 0 && consumer.Unlock() == -1, "unlock once");
  // Starts at 1 so that the 0 written on failure can be seen.
  uint32_t none = 1;
  f.Check(consumer._GetLicense(&none) == -1 && none == 0, "no licence for an identity that is not registered");
  std::string text = Reported([&] { f.Check(consumer._GetLicense(nullptr) == -1, "NULL output"); });
  f.Check(text.find("NULL pointer!") != std::string::npos, "NULL output report: " + text);

  // The stop news still reach the internal address; Terminate takes the consumer down.
  consumer.Terminate();
  // The counter shows that the hook ran exactly once, and the lookup that the identity is gone
  // from the news service.
  f.Check(consumer.terminated == 1 && !Connected("TwoPaths", "Minor"), "terminated");
  return f.count;
}

TEST(NewsConsumer, InternalAddressKeepsTheStartStopNewsAroundAClient) {
  TestSupport::Child child("news_consumer_two_paths", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
