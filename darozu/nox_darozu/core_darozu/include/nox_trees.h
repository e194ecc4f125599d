// The library's containers: the intrusive weight-balanced search tree and its multi-root form
// (route maps over shared nodes), splay bags with ranks, singly and doubly linked chains, and the
// CRC-32 that the multi-root nodes and the heaps use. The caller owns every root and node; the
// containers only link them. Damaged roots and nodes are found through integrity words and
// reported with nox_Assert; the call then gives its failure or neutral result and follows no link
// of the damaged record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_report.h"
#include "nox_sem.h"

/* ---------------------------------------------------------------------------------------------
 * Search trees
 * --------------------------------------------------------------------------------------------- */

// A tree node, placed at the start of the caller's record. A node that belongs to no tree has
// every word but the key zero. The integrity word is parent ^ child[0] ^ child[1] ^ weight ^ key.
typedef struct _nox_BSTNode {
  struct _nox_BSTNode *parent;    // the top node's parent is its root's pseudo-node
  struct _nox_BSTNode *child[2];  // [0] smaller nodes, [1] larger nodes
  uintptr_t check;
  uint32_t weight;  // nodes in this subtree, itself included; 0 when in no tree
  uint32_t key;     // compared first, unsigned
} _nox_BSTNode;

// Orders two nodes whose keys are equal: negative, 0 or positive. The default answers 0.
typedef int (*nox_BSTCompare_t)(const _nox_BSTNode *a, const _nox_BSTNode *b);

// A tree root. Its words top, zero[0] and zero[1] read as a node form the pseudo-node that is the
// top node's parent: its parent word is the top node and no node is one of its children.
// checkA = top ^ zero[0] ^ zero[1] ^ first ^ last ^ count ^ the root's address;
// checkB = (mutex when NOX_BST_OWN_MUTEX) ^ flags ^ compare.
typedef struct _nox_BSTRoot {
  nox_Sem_t mutex;  // the root's own recursive mutex with NOX_BST_OWN_MUTEX, else NULL
  _nox_BSTNode *top;
  _nox_BSTNode *zero[2];
  _nox_BSTNode *first;
  _nox_BSTNode *last;
  uintptr_t checkA;
  int32_t count;
  uint32_t flags;
  nox_BSTCompare_t compare;
  uintptr_t checkB;
} _nox_BSTRoot;

// The records' sizes, for callers that lay out their own records around them.
#define NOX_BST_NODE_SIZE (sizeof(_nox_BSTNode))
#define NOX_BST_ROOT_SIZE (sizeof(_nox_BSTRoot))

// Root flags.
#define NOX_BST_OWN_MUTEX 0x1u  // every operation runs under the root's own recursive mutex
#define NOX_BST_FORCE 0x2u      // nox_BSTDestroy: destroy even a damaged or non-empty root
#define NOX_BST_KEEP 0x4u       // accepted and stored, no effect
#define NOX_BST_MULTI 0x8u      // set by nox_MrBSTCreate only

// The balance every update keeps: at each node of subtree weight w, the children's weights are at
// most NOX_BST_TOLERANCE(w) apart. Small subtrees stay perfectly balanced; larger ones are rebuilt
// perfectly balanced when they drift further, which keeps an update's cost logarithmic.
#define NOX_BST_TOLERANCE(weight) ((weight) < 8u ? 1u : (uint32_t)(weight) >> 1)

// Sides and directions of the walks.
#define NOX_BST_PREV 1   // in-order predecessor
#define NOX_BST_NEXT 2   // in-order successor
#define NOX_BST_FIRST 3  // smallest node
#define NOX_BST_LAST 4   // largest node

NOX_BEGIN_DECLS

NOX_API int nox_BSTCreate(_nox_BSTRoot *root, nox_BSTCompare_t compare, uint32_t flags);
NOX_API int nox_BSTDestroy(_nox_BSTRoot *root, uint32_t flags);
NOX_API int nox_BSTVerify(_nox_BSTRoot *root);
NOX_API int nox_BSTBatchBegin(_nox_BSTRoot *root, uint32_t flags);
NOX_API int nox_BSTBatchEnd(_nox_BSTRoot *root, uint32_t flags);
NOX_API int nox_BSTNodeVerify(_nox_BSTRoot *root, _nox_BSTNode *node);
// The node equal to the probe, or NULL. With neighbours: when none is equal, [0] is the greatest
// node before the probe and [1] the least after it; when one is, [1] is its predecessor and [0]
// its successor.
NOX_API _nox_BSTNode *nox_BSTFindNodeEx(_nox_BSTRoot *root, const _nox_BSTNode *probe,
                                        _nox_BSTNode *neighbours[2]);
NOX_API int nox_BSTNodeInsert(_nox_BSTRoot *root, _nox_BSTNode *node, uint32_t key);
NOX_API int nox_BSTNodeRemove(_nox_BSTRoot *root, _nox_BSTNode *node);
NOX_API int nox_BSTNodeIsBalanced(_nox_BSTRoot *root, _nox_BSTNode *node, uint32_t tolerance);
NOX_API int nox_BSTBalance(_nox_BSTRoot *root, _nox_BSTNode *node);
NOX_API void nox_BSTNodeInit(_nox_BSTNode *node, uint32_t key);
// The first (NOX_BST_FIRST) or last (NOX_BST_LAST) node, or NULL.
NOX_API _nox_BSTNode *nox_BSTNodeRoot(_nox_BSTRoot *root, int side);
// The predecessor (NOX_BST_PREV) or successor (NOX_BST_NEXT) of a node in its tree, or NULL.
NOX_API _nox_BSTNode *nox_BSTNodeNext(_nox_BSTNode *node, int direction);

// A text's key: its first four characters as a big-endian number, those from the NUL on as 0.
// The safe form never reads past the aligned word that holds the NUL; the other reads four bytes.
NOX_API uint32_t _nox_SafeStringSigValue(const char *text);
NOX_API uint32_t _nox_StringSigValue(const char *text);

NOX_END_DECLS

/* ---------------------------------------------------------------------------------------------
 * Multi-root search trees: every node carries W route words and, for each, the union of its
 * subtree's route words, so the first, last, next and previous node of a route are found by
 * skipping the subtrees without it.
 * --------------------------------------------------------------------------------------------- */

// checkC = the root's address ^ (W | R << 16). The caller allocates NOX_MRBST_ROOT_SIZE(W).
typedef struct _nox_MrBSTRoot {
  _nox_BSTRoot base;
  uint16_t mapCount;  // W = (routes + 31) / 32
  uint16_t routes;    // R, 1 to 65535
  uintptr_t checkC;
  uint8_t addingRoutes;    // set while an addition is propagated
  uint8_t clearingRoutes;  // set while a clearing is propagated
  uint8_t spare[2];
  uint32_t scratch[];  // W words, the bits changing while a change is propagated
} _nox_MrBSTRoot;

// routes[2 * i] is the node's own route word i (bit b = route 32 * i + b), routes[2 * i + 1] the
// union of word i over its subtree; crc is CalcMoreCRC32(0) over those 2 * W words. The caller
// allocates NOX_MRBST_NODE_SIZE(W) bytes per node.
typedef struct _nox_MrBSTNode {
  _nox_BSTNode base;
  uint32_t crc;
  uint32_t routes[];
} _nox_MrBSTNode;

#define NOX_MRBST_MAPS(routeCount) (((routeCount) + 31u) / 32u)
#define NOX_MRBST_ROOT_SIZE(maps) (offsetof(_nox_MrBSTRoot, scratch) + 4u * (size_t)(maps))
#define NOX_MRBST_NODE_SIZE(maps) (offsetof(_nox_MrBSTNode, routes) + 8u * (size_t)(maps))

NOX_BEGIN_DECLS

NOX_API int nox_MrBSTCreate(_nox_MrBSTRoot *root, uint32_t routes, nox_BSTCompare_t compare,
                            uint32_t flags);
NOX_API int nox_MrBSTDestroy(_nox_MrBSTRoot *root, uint32_t flags);
NOX_API int nox_MrBSTVerify(_nox_MrBSTRoot *root);
NOX_API int nox_MrBSTNodeVerify(_nox_MrBSTRoot *root, _nox_MrBSTNode *node);
NOX_API int nox_MrBSTBatchBegin(_nox_MrBSTRoot *root, uint32_t flags);
NOX_API int nox_MrBSTBatchEnd(_nox_MrBSTRoot *root, uint32_t flags);
NOX_API int nox_MrBSTNodeInsert(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, uint32_t key);
NOX_API int nox_MrBSTNodeRemove(_nox_MrBSTRoot *root, _nox_MrBSTNode *node);
// masks: W words; the masked bits are set (Add) or cleared (Clear) in the node's own words.
NOX_API int _nox_MrBSTNodeAddRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node,
                                    const uint32_t *masks);
NOX_API int _nox_MrBSTNodeClearRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node,
                                      const uint32_t *masks);
// The first (NOX_BST_FIRST) or last (NOX_BST_LAST) node of the route named by the single bit
// mask of word index, or NULL.
NOX_API _nox_MrBSTNode *nox_MrBSTRouteNodeRootEx(_nox_MrBSTRoot *root, int side, uint32_t index,
                                                 uint32_t mask);
// The next (NOX_BST_NEXT) or previous (NOX_BST_PREV) node of that route after a node, or NULL.
NOX_API _nox_MrBSTNode *nox_MrBSTRouteNodeNext(_nox_MrBSTRoot *root, _nox_MrBSTNode *node,
                                               int direction, uint32_t index, uint32_t mask);
// The forms that take a route map count, which must be the tree's.
NOX_API int nox_MrBSTNodeAddRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node,
                                   const uint32_t *masks, uint32_t mapCount);
NOX_API int nox_MrBSTNodeClearRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node,
                                     const uint32_t *masks, uint32_t mapCount);
// By route number (0 to R - 1) instead of word index and mask.
NOX_API _nox_MrBSTNode *nox_MrBSTRouteNodeRoot(_nox_MrBSTRoot *root, int side, uint32_t route);

NOX_END_DECLS

/* ---------------------------------------------------------------------------------------------
 * Splay bags: an ordered set of caller-owned nodes in a splay tree with subtree sizes. Every call,
 * lookups included, restructures the tree: the owner serialises all calls on one bag.
 * --------------------------------------------------------------------------------------------- */

typedef struct nox_BagNode_t {
  struct nox_BagNode_t *left;
  struct nox_BagNode_t *right;
  uint32_t size;  // nodes in this subtree
} nox_BagNode_t;

// Orders a key against a node: negative, 0 or positive. nox_BagAdd and nox_BagFindByRank pass a
// node (the caller's record) as the key.
typedef int (*nox_BagCompare_t)(const void *key, const nox_BagNode_t *node, void *context);
// nox_BagEnumerate: 0 stops the walk at that node.
typedef int (*nox_BagEnumProc_t)(nox_BagNode_t *node, void *context);
// nox_BagDelete: receives each node once, in order; may free it.
typedef void (*nox_BagDeleteProc_t)(nox_BagNode_t *node, void *context);

typedef struct nox_Bag_t {
  nox_BagNode_t *root;
  uint32_t count;
  nox_BagCompare_t compare;
  void *context;
} nox_Bag_t;

NOX_BEGIN_DECLS

NOX_API void nox_BagInit(nox_Bag_t *bag, nox_BagCompare_t compare, void *context);
NOX_API nox_BagNode_t *nox_BagFind(nox_Bag_t *bag, const void *key);
// NULL when added, else the node already in the bag that equals it.
NOX_API nox_BagNode_t *nox_BagAdd(nox_Bag_t *bag, nox_BagNode_t *node);
NOX_API nox_BagNode_t *nox_BagRemove(nox_Bag_t *bag, const void *key);
NOX_API nox_BagNode_t *nox_BagFindByRank(nox_Bag_t *bag, uint32_t rank);
NOX_API void nox_BagDeleteEx(nox_BagNode_t *root, nox_BagDeleteProc_t procedure, void *context);
NOX_API void nox_BagDelete(nox_Bag_t *bag, nox_BagDeleteProc_t procedure, void *context);
NOX_API nox_BagNode_t *nox_BagEnumerate(nox_Bag_t *bag, nox_BagEnumProc_t procedure,
                                        void *context);
NOX_API nox_BagNode_t *nox_BagEnumerateEx(nox_Bag_t *bag, nox_BagNode_t **subtree,
                                          nox_BagEnumProc_t procedure, void *context);

NOX_END_DECLS

/* ---------------------------------------------------------------------------------------------
 * Chains. A node's first word links it to its next node (a doubly linked node's second word to
 * its previous one); a node taken out gets NOX_CHAIN_NO_LINK in its links.
 * --------------------------------------------------------------------------------------------- */

#define NOX_CHAIN_NO_LINK ((void *)~(uintptr_t)0)

// A singly linked chain: its first node, NULL when empty.
typedef struct nox_SChain {
  void *first;
} nox_SChain;

// A singly linked chain with its length, as the heaps keep their free blocks.
typedef struct nox_CountedSChain {
  void *first;
  int32_t count;
} nox_CountedSChain;

// A doubly linked list: its first and last nodes.
typedef struct nox_DList {
  void *first;
  void *last;
} nox_DList;

// A chain predicate: nonzero takes the node out of the chain.
typedef int (*nox_SChainPredicate_t)(void *context, void *node);

NOX_BEGIN_DECLS

// Unlinks a node; its link becomes NOX_CHAIN_NO_LINK. A node not in the chain is reported and the
// chain stays as it is.
NOX_API void nox_SChainRemove(nox_SChain *chain, void *node);
// Unlinks every node the predicate accepts (their links stay as they are); gives their number.
// The predicate may free the node it accepts.
NOX_API int nox_SChainRemoveNodes(nox_SChain *chain, void *context,
                                  nox_SChainPredicate_t predicate);
// Pushes a node at the front; 0, or -1 for a NULL or unlinked chain or node.
NOX_API int nox_SChainPush(nox_SChain *chain, void *node);
// Inserts a node after another (at the front when after is NULL); 0 or -1 as nox_SChainPush.
NOX_API int nox_SChainInsertAfter(nox_SChain *chain, void *after, void *node);
// Takes the first node of a counted chain, or NULL when it is empty.
NOX_API void *nox_CountedSChainPop(nox_CountedSChain *chain);

// The list operations take the list's count, or NULL when the list keeps none.
NOX_API void nox_DListPush(nox_DList *list, int32_t *count, void *node);
NOX_API void nox_DListInsertAfter(nox_DList *list, int32_t *count, void *after, void *node);
NOX_API void *nox_DListPop(nox_DList *list, int32_t *count);
// 0, or -1 when the list or the node's links are damaged (reported; nothing changes).
NOX_API int nox_DListRemove(nox_DList *list, int32_t *count, void *node);

/* ---------------------------------------------------------------------------------------------
 * CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, pre- and post-inverted). A first call
 * passes 0; the CRC of two pieces continued equals the CRC of the whole.
 * --------------------------------------------------------------------------------------------- */

NOX_API const uint32_t *GetCRC32Table(void);
NOX_API uint32_t CalcMoreCRC32(uint32_t crc, const void *data, size_t length);
// Over the text's bytes and its terminating NUL.
NOX_API uint32_t CalcMoreStrCRC32(uint32_t crc, const char *text);

NOX_END_DECLS

#ifdef __cplusplus

namespace nox {

// A tree node for C++ records: the node, free until inserted.
class NOX_API BSTNode : public _nox_BSTNode {
 public:
  BSTNode() { nox_BSTNodeInit(this, 0); }
  uint32_t Key() const { return key; }
  // True when the node is in no tree; a damaged node is reported and is not free.
  bool IsFree() const;
};

// A tree root with a spare pointer after it. Created empty by Create and destroyed (forced, the
// nodes left as they are) by Destroy or the destructor.
class NOX_API BSTRoot {
 public:
  BSTRoot();
  ~BSTRoot();
  BSTRoot(const BSTRoot &) = delete;
  BSTRoot &operator=(const BSTRoot &) = delete;

  // Throws the int result of nox_BSTCreate on failure.
  void Create(nox_BSTCompare_t compare = nullptr, uint32_t flags = 0);
  int Destroy();
  BSTNode *Find(uint32_t key);
  int Insert(BSTNode *node, uint32_t key);
  // The node when removed, else NULL.
  BSTNode *Remove(BSTNode *node);
  BSTNode *NodeRoot(int side) { return static_cast<BSTNode *>(nox_BSTNodeRoot(&root_, side)); }
  BSTNode *First() { return NodeRoot(NOX_BST_FIRST); }
  static BSTNode *Next(BSTNode *node) {
    return static_cast<BSTNode *>(nox_BSTNodeNext(node, NOX_BST_NEXT));
  }
  int Count() const;
  _nox_BSTRoot *C() { return &root_; }

 private:
  _nox_BSTRoot root_;
  void *spare_ = nullptr;
  bool created_ = false;
};

// A singly linked chain; its destructor reports a chain that still holds nodes.
class NOX_API SChain : public nox_SChain {
 public:
  SChain() { first = nullptr; }
  ~SChain();
  SChain(const SChain &) = delete;
  SChain &operator=(const SChain &) = delete;
  int Push(void *node) { return nox_SChainPush(this, node); }
  void Remove(void *node) { nox_SChainRemove(this, node); }
  bool IsEmpty() const { return first == nullptr; }
  void *First() const { return first; }
  static void *Next(void *node) { return *static_cast<void **>(node); }
};

// A doubly linked list with its node count.
class NOX_API DList : public nox_DList {
 public:
  DList() {
    first = last = nullptr;
    count_ = 0;
  }
  DList(const DList &) = delete;
  DList &operator=(const DList &) = delete;
  // After a node, or at the head for NULL.
  void InsertAfter(void *after, void *node) { nox_DListInsertAfter(this, &count_, after, node); }
  void Push(void *node) { nox_DListPush(this, &count_, node); }
  void *Pop() { return nox_DListPop(this, &count_); }
  int Remove(void *node) { return nox_DListRemove(this, &count_, node); }
  void *Head() const { return first; }
  void *Tail() const { return last; }
  static void *Next(void *node) { return static_cast<void **>(node)[0]; }
  static void *Prev(void *node) { return static_cast<void **>(node)[1]; }
  int32_t Count() const { return count_; }

 protected:
  int32_t count_;
};

}  // namespace nox

#endif
