// dlist: intrusive chains. The caller's records carry the links in their first words; the chains
// own nothing and take no lock. A node taken out of a chain gets NOX_CHAIN_NO_LINK in its links,
// so a second removal or a push of a stale node is recognised.
#include "nox_trees.h"

namespace {

// Returns a reference to word i of the node, so callers can read a link, overwrite it, or take its
// address as the next slot to patch. Single chains use word 0 only.
inline void *&Link(void *node, int i = 0) { return static_cast<void **>(node)[i]; }

constexpr int kNext = 0;
constexpr int kPrev = 1;

// True for the end of a chain as well as for the mark of a removed node, so walks that test with
// it stop at either.
bool Bad(const void *p) { return p == nullptr || p == NOX_CHAIN_NO_LINK; }

}  // namespace

void nox_SChainRemove(nox_SChain *chain, void *node) {
  if (chain == nullptr || Bad(node)) {
    NOX_ASSERT("Illegal NULL/bad node(s)!");
    return;
  }
  // link is the slot that leads to the current node: chain->first at the start, then word 0 of
  // each node passed. Removing the head therefore needs no case of its own.
  void **link = &chain->first;
  while (*link != node) {
    if (Bad(*link)) {
      NOX_ASSERT("Node not found!");
      return;
    }
    link = &Link(*link);
  }
  *link = Link(node);
  Link(node) = NOX_CHAIN_NO_LINK;
}

// Returns how many nodes were unlinked. A removed node is not written to once the predicate has
// run, so its link is not set to NOX_CHAIN_NO_LINK here.
int nox_SChainRemoveNodes(nox_SChain *chain, void *context, nox_SChainPredicate_t predicate) {
  if (chain == nullptr || predicate == nullptr) {
    NOX_ASSERT("Illegal NULL/bad node(s)!");
    return 0;
  }
  int removed = 0;
  void **link = &chain->first;
  while (!Bad(*link)) {
    void *node = *link;
    void *next = Link(node);  // read first: the predicate may free the node
    if (predicate(context, node)) {
      *link = next;
      ++removed;
    } else {
      // Only a kept node moves the slot on; after a removal the slot already leads to the next
      // node to test.
      link = &Link(node);
    }
  }
  return removed;
}

int nox_SChainPush(nox_SChain *chain, void *node) { return nox_SChainInsertAfter(chain, nullptr, node); }

// A null after inserts at the head, which is how nox_SChainPush works. Returns 0, or -1 with the
// chain unchanged.
int nox_SChainInsertAfter(nox_SChain *chain, void *after, void *node) {
  if (chain == nullptr || chain->first == NOX_CHAIN_NO_LINK || Bad(node) ||
      after == NOX_CHAIN_NO_LINK) {
    NOX_ASSERT("Illegal NULL/bad node(s)!");
    return -1;
  }
  void *&link = after ? Link(after) : chain->first;
  // The node must take the slot's old value before the slot is overwritten, or it would link to
  // itself.
  Link(node) = link;
  link = node;
  return 0;
}

// An empty chain gives null without a report and leaves the count alone.
void *nox_CountedSChainPop(nox_CountedSChain *chain) {
  if (chain == nullptr || Bad(chain->first)) return nullptr;
  void *node = chain->first;
  chain->first = Link(node);
  --chain->count;
  Link(node) = NOX_CHAIN_NO_LINK;
  return node;
}

void nox_DListPush(nox_DList *list, int32_t *count, void *node) {
  nox_DListInsertAfter(list, count, nullptr, node);
}

// A null after inserts at the head, and count may be null. Putting X after A in A, B sets X's
// links to B and A, then B's previous and A's next to X.
void nox_DListInsertAfter(nox_DList *list, int32_t *count, void *after, void *node) {
  if (list == nullptr || Bad(node) || after == NOX_CHAIN_NO_LINK) {
    NOX_ASSERT("Illegal NULL/bad node(s)!");
    return;
  }
  void *next = after ? Link(after, kNext) : list->first;
  Link(node, kNext) = next;
  Link(node, kPrev) = after;
  if (next)
    Link(next, kPrev) = node;
  else
    list->last = node;
  if (after)
    Link(after, kNext) = node;
  else
    list->first = node;
  if (count) ++*count;
}

void *nox_DListPop(nox_DList *list, int32_t *count) {
  if (list == nullptr || Bad(list->first)) return nullptr;
  void *node = list->first;
  void *next = Link(node, kNext);
  list->first = next;
  if (next)
    Link(next, kPrev) = nullptr;
  else
    list->last = nullptr;
  if (count) --*count;
  Link(node, kNext) = Link(node, kPrev) = NOX_CHAIN_NO_LINK;
  return node;
}

int nox_DListRemove(nox_DList *list, int32_t *count, void *node) {
  if (list == nullptr || list->first == nullptr || Bad(node)) {
    NOX_ASSERT("Empty chain/list or node");
    return -1;
  }
  // Both neighbours, or the list's own ends where a link is null, must lead back to the node
  // before anything is written, so a refused removal changes neither list nor count.
  void *prev = Link(node, kPrev), *next = Link(node, kNext);
  if (prev == NOX_CHAIN_NO_LINK || (prev ? Link(prev, kNext) : list->first) != node) {
    NOX_ASSERT("Previous node doesn't point to current node!");
    return -1;
  }
  if (next == NOX_CHAIN_NO_LINK || (next ? Link(next, kPrev) : list->last) != node) {
    NOX_ASSERT("Next node doesn't point to current node!");
    return -1;
  }
  (prev ? Link(prev, kNext) : list->first) = next;
  (next ? Link(next, kPrev) : list->last) = prev;
  if (count) --*count;
  Link(node, kNext) = Link(node, kPrev) = NOX_CHAIN_NO_LINK;
  return 0;
}

namespace nox {

// Only reports: the nodes belong to the caller, and none is freed or unlinked here.
SChain::~SChain() {
  if (first != nullptr) NOX_ASSERT("~SChain(): not empty!");
}

}  // namespace nox
