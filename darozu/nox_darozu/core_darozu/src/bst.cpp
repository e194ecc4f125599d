// nox_bst: the intrusive weight-balanced search tree. Each node carries its subtree's weight, so
// balance decisions and walks by position need no memory of their own; roots and nodes carry XOR
// integrity words that every operation checks on the nodes it passes.
//
// Balance: a subtree is rebuilt to perfect balance when an insertion or removal leaves, at the
// highest node of its path, child weights further apart than NOX_BST_TOLERANCE: 1 for small
// subtrees, half the subtree's weight for larger ones. Rebuilding a large subtree costs its
// size, and the relative tolerance makes that happen rarely enough that an update stays
// logarithmic (amortised), while small trees stay perfectly balanced after every update.
#include <cstring>
#include <vector>

#include "bst.h"

namespace nox_bst {

namespace {

int DefaultCompare(const _nox_BSTNode *, const _nox_BSTNode *) { return 0; }

inline bool Unbalanced(uint32_t a, uint32_t b) {
  uint32_t d = a > b ? a - b : b - a;
  return d > NOX_BST_TOLERANCE(a + b + 1);
}

inline int Order(nox_BSTCompare_t compare, const _nox_BSTNode *a, const _nox_BSTNode *b) {
  if (a->key != b->key) return a->key < b->key ? -1 : 1;
  if (a == b || compare == nullptr) return 0;
  return compare(a, b);
}

uintptr_t RootCheckA(const _nox_BSTRoot *r) {
  return reinterpret_cast<uintptr_t>(r->top) ^ reinterpret_cast<uintptr_t>(r->zero[0]) ^
         reinterpret_cast<uintptr_t>(r->zero[1]) ^ reinterpret_cast<uintptr_t>(r->first) ^
         reinterpret_cast<uintptr_t>(r->last) ^ static_cast<uint32_t>(r->count) ^
         reinterpret_cast<uintptr_t>(r);
}

uintptr_t RootCheckB(const _nox_BSTRoot *r) {
  uintptr_t mutex = (r->flags & NOX_BST_OWN_MUTEX) ? reinterpret_cast<uintptr_t>(r->mutex) : 0;
  return mutex ^ r->flags ^ reinterpret_cast<uintptr_t>(r->compare);
}

void SealRoot(_nox_BSTRoot *r) { r->checkA = RootCheckA(r); }

// The root whose pseudo-node p is.
_nox_BSTRoot *RootOfPseudo(_nox_BSTNode *p) {
  return reinterpret_cast<_nox_BSTRoot *>(reinterpret_cast<char *>(p) - offsetof(_nox_BSTRoot, top));
}

// Puts by in the place of node under node's parent p (a node or a pseudo-node).
void Replace(_nox_BSTNode *p, _nox_BSTNode *node, _nox_BSTNode *by) {
  if (p->child[0] == node) {
    p->child[0] = by;
    Seal(p);
  } else if (p->child[1] == node) {
    p->child[1] = by;
    Seal(p);
  } else {
    _nox_BSTRoot *r = RootOfPseudo(p);
    r->top = by;
    SealRoot(r);
  }
  if (by) by->parent = p;
}

inline void Fix(const Tree &t, _nox_BSTNode *n) {
  if (t.maps) Summarise(n, t.maps);
  Seal(n);
}

// A thread's buffer for the nodes of a subtree being rebuilt. Exit handlers still change trees
// after the main thread's thread-local objects are gone: the buffer then reports itself gone
// (a flag without destructor stays readable) and the rebuild takes a buffer of its own.
thread_local bool t_rebuildBufferGone = false;
struct RebuildNodes {
  std::vector<_nox_BSTNode *> nodes;
  ~RebuildNodes() { t_rebuildBufferGone = true; }
};
std::vector<_nox_BSTNode *> *RebuildBuffer() {
  if (t_rebuildBufferGone) return nullptr;
  thread_local RebuildNodes buffer;
  return &buffer.nodes;
}

_nox_BSTNode *Build(const Tree &t, _nox_BSTNode **nodes, uint32_t n, _nox_BSTNode *parent) {
  if (n == 0) return nullptr;
  uint32_t mid = n / 2;
  _nox_BSTNode *x = nodes[mid];
  x->parent = parent;
  x->child[0] = Build(t, nodes, mid, x);
  x->child[1] = Build(t, nodes + mid + 1, n - mid - 1, x);
  x->weight = n;
  Fix(t, x);
  return x;
}

}  // namespace

bool RootSound(const _nox_BSTRoot *r) {
  if (r->count < 0 || r->checkA != RootCheckA(r) || r->zero[0] || r->zero[1]) return false;
  bool filled = r->count > 0;
  return (r->top != nullptr) == filled && (r->first != nullptr) == filled &&
         (r->last != nullptr) == filled;
}

int RootBegin(_nox_BSTRoot *r) {
  if (r == nullptr || r->checkB != RootCheckB(r)) {
    NOX_ASSERT("s_BSTRootBegin(): bad root!");
    return -1;
  }
  if ((r->flags & NOX_BST_OWN_MUTEX) && (r->mutex == nullptr || nox_SemTake(r->mutex) != 0)) {
    NOX_ASSERT("s_BSTRootBegin(): bad root!");
    return -1;
  }
  if (!RootSound(r)) {
    NOX_ASSERT("s_BSTRootBegin: bad root!");
    if (r->flags & NOX_BST_OWN_MUTEX) nox_SemGive(r->mutex);
    return -1;
  }
  return 0;
}

int RootEnd(_nox_BSTRoot *r, int result) {
  if (r == nullptr || r->checkB != RootCheckB(r)) {
    NOX_ASSERT("s_BSTRootEnd(): bad root!");
    return -1;
  }
  if (!RootSound(r)) NOX_ASSERT("s_BSTRootEnd(): bad root!");
  if ((r->flags & NOX_BST_OWN_MUTEX) && nox_SemGive(r->mutex) != 0) return -1;
  return result;
}

bool NodeSound(const _nox_BSTNode *n, _nox_BSTRoot *r) {
  if (n == nullptr || n->check != NodeCheck(n)) return false;
  const _nox_BSTNode *c0 = n->child[0], *c1 = n->child[1];
  if (n->weight != Weight(c0) + Weight(c1) + 1) return false;
  if ((c0 && c0->parent != n) || (c1 && c1->parent != n)) return false;
  const _nox_BSTNode *p = n->parent;
  if (p == nullptr) return false;
  if (r != nullptr && p == Pseudo(r)) return r->top == n;
  // A pseudo-node's parent word is its root's top node.
  return p->child[0] == n || p->child[1] == n || p->parent == n;
}

bool WeightsRight(const _nox_BSTNode *n) {
  if (n == nullptr) return true;
  // Walk the subtree without recursion: a damaged tree may be deep.
  bool right = true;
  std::vector<const _nox_BSTNode *> stack;
  try {
    stack.push_back(n);
    while (!stack.empty()) {
      const _nox_BSTNode *x = stack.back();
      stack.pop_back();
      if (x->weight != Weight(x->child[0]) + Weight(x->child[1]) + 1) {
        NOX_ASSERT("s_CalcRealWt(): weight mismatch!");
        right = false;
      }
      if (stack.size() > (1u << 26)) return false;  // a cycle
      for (const _nox_BSTNode *c : x->child)
        if (c) stack.push_back(c);
    }
  } catch (...) {
    return false;
  }
  return right;
}

_nox_BSTNode *FindLocked(_nox_BSTRoot *r, const _nox_BSTNode *probe) {
  _nox_BSTNode *from = Pseudo(r);
  _nox_BSTNode *x = r->top;
  nox_BSTCompare_t compare = r->compare;
  while (x) {
    if (x->check != NodeCheck(x) || x->weight == 0) {
      NOX_ASSERT("s_FindLikeNode(): Bad node!");
      return nullptr;
    }
    if (x->parent != from) {
      NOX_ASSERT("s_FindLikeNode(): dysfunctional family (child rejects parent)!");
      return nullptr;
    }
    int c = Order(compare, probe, x);
    if (c == 0) return x;
    from = x;
    x = x->child[c > 0];
  }
  return nullptr;
}

_nox_BSTNode *Step(_nox_BSTNode *n, int direction) {
  int d = direction == NOX_BST_NEXT ? 1 : 0;
  if (n->child[d]) {
    n = n->child[d];
    while (n->child[1 - d]) n = n->child[1 - d];
    return n;
  }
  _nox_BSTNode *p = n->parent;
  while (p && p->child[d] == n) {
    n = p;
    p = p->parent;
  }
  // Above the top node is the pseudo-node, of which no node is a child.
  return (p && p->child[1 - d] == n) ? p : nullptr;
}

int InsertLocked(const Tree &t, _nox_BSTNode *node, uint32_t key) {
  _nox_BSTRoot *r = t.root;
  node->parent = node->child[0] = node->child[1] = nullptr;
  node->weight = 1;
  node->key = key;
  _nox_BSTNode *pseudo = Pseudo(r);
  _nox_BSTNode *from = pseudo, *x = r->top, *rebalance = nullptr;
  uint32_t fromWeight = 0;  // the parent's weight before this insertion
  bool first = true, last = true;
  int side = 0, failure = 0;
  while (x) {
    uint32_t old = x->weight;
    if (x->check != NodeCheck(x) || x->parent != from || old == 0 ||
        (from != pseudo && fromWeight < old + 1)) {
      NOX_ASSERT("BSTNodeInsert: Bad node!");
      failure = 1;
      break;
    }
    // The sibling's weight follows from the parent's, so the sibling itself is not visited.
    if (rebalance == nullptr && from != pseudo && Unbalanced(old + 1, fromWeight - 1 - old))
      rebalance = from;
    x->weight = old + 1;
    x->check ^= old ^ (old + 1);
    int c = Order(r->compare, node, x);
    if (c == 0) {
      failure = 2;
      from = x;
      break;
    }
    side = c > 0;
    (side ? first : last) = false;
    fromWeight = old;
    from = x;
    x = x->child[side];
  }
  if (failure) {
    // Take back the weight added on the way down.
    for (_nox_BSTNode *y = from; y != pseudo && y != nullptr; y = y->parent) {
      y->check ^= y->weight ^ (y->weight - 1);
      --y->weight;
    }
    node->parent = node->child[0] = node->child[1] = nullptr;
    node->check = 0;
    node->weight = 0;
    return -1;
  }
  if (from == pseudo) {
    if (r->first || r->last) NOX_ASSERT("nox_BSTNodeInsert(): Empty tree has unexpected value(s)!");
    r->top = r->first = r->last = node;
    node->parent = pseudo;
  } else {
    node->parent = from;
    from->child[side] = node;
    from->check ^= reinterpret_cast<uintptr_t>(node);
    if (first) r->first = node;
    if (last) r->last = node;
  }
  if (t.maps) Summarise(node, t.maps, true);
  Seal(node);
  ++r->count;
  SealRoot(r);
  if (rebalance) Rebuild(t, rebalance);
  return 0;
}

int RemoveLocked(const Tree &t, _nox_BSTNode *node) {
  _nox_BSTRoot *r = t.root;
  if (!NodeSound(node, r)) {
    NOX_ASSERT("nox_BSTNodeRemove(): bad node!");
    return -1;
  }
  _nox_BSTNode *pseudo = Pseudo(r);
  _nox_BSTNode *c0 = node->child[0], *c1 = node->child[1];
  _nox_BSTNode *start;  // the lowest node whose subtree loses a node
  _nox_BSTNode *repl = nullptr;
  if (c0 && c1) {
    // The in-order neighbour from the heavier side takes the node's place.
    int s = c0->weight > c1->weight ? 0 : 1;
    repl = node->child[s];
    while (repl->child[1 - s]) repl = repl->child[1 - s];
    if (!NodeSound(repl, r)) {
      NOX_ASSERT("BSTNodeRemove: bad adjacent!");
      return -1;
    }
  }
  if (r->first == node) r->first = Step(node, NOX_BST_NEXT);
  if (r->last == node) r->last = Step(node, NOX_BST_PREV);
  if (repl) {
    int s = c0->weight > c1->weight ? 0 : 1;
    _nox_BSTNode *q = repl->parent;
    _nox_BSTNode *k = repl->child[s];
    if (q != node) {
      q->child[1 - s] = k;
      if (k) {
        k->parent = q;
        Seal(k);
      }
      repl->child[s] = node->child[s];
      repl->child[s]->parent = repl;
      Seal(repl->child[s]);
    }
    repl->child[1 - s] = node->child[1 - s];
    repl->child[1 - s]->parent = repl;
    Seal(repl->child[1 - s]);
    repl->weight = node->weight;
    // Above the replacement, the unions are compared with those of the node it replaces.
    if (t.maps) TakeUnions(repl, node, t.maps);
    Replace(node->parent, node, repl);
    start = q == node ? repl : q;
  } else {
    _nox_BSTNode *k = c0 ? c0 : c1;
    start = node->parent;
    Replace(start, node, k);
    if (k) Seal(k);
  }
  // Every subtree on the way up loses one node; the highest one left out of balance is rebuilt.
  // Route unions change from the unlinked place up to the replacement at least, and above it only
  // as far as some union still changes.
  _nox_BSTNode *rebalance = nullptr, *below = nullptr;
  bool routes = t.maps != 0, reachReplacement = repl != nullptr;
  for (_nox_BSTNode *x = start; x != pseudo; below = x, x = x->parent) {
    --x->weight;
    if (routes) {
      bool changed = Summarise(x, t.maps, x == repl);
      if (x == repl) reachReplacement = false;
      routes = changed || reachReplacement;
    }
    Seal(x);
    uint32_t a, b;
    if (below == nullptr) {
      a = Weight(x->child[0]);
      b = Weight(x->child[1]);
    } else {
      a = below->weight;
      b = x->weight - 1 - a;
    }
    if (Unbalanced(a, b)) rebalance = x;
  }
  --r->count;
  SealRoot(r);
  node->parent = node->child[0] = node->child[1] = nullptr;
  node->check = 0;
  node->weight = 0;
  if (rebalance) Rebuild(t, rebalance);
  return 0;
}

void Rebuild(const Tree &t, _nox_BSTNode *n) {
  uint32_t count = n->weight;
  if (count < 3) return;
  std::vector<_nox_BSTNode *> late;
  std::vector<_nox_BSTNode *> *buffer = RebuildBuffer();
  std::vector<_nox_BSTNode *> &nodes = buffer != nullptr ? *buffer : late;
  try {
    nodes.resize(count);
  } catch (...) {
    return;  // the tree stays as it is, merely less balanced
  }
  // In order, through the parent links: the subtree is sound, its nodes were just checked.
  _nox_BSTNode *x = n;
  while (x->child[0]) x = x->child[0];
  uint32_t i = 0;
  for (;;) {
    nodes[i++] = x;
    if (i == count) break;
    if (x->child[1]) {
      x = x->child[1];
      while (x->child[0]) x = x->child[0];
    } else {
      while (x->parent->child[1] == x) x = x->parent;
      x = x->parent;
    }
  }
  _nox_BSTNode *parent = n->parent;
  Replace(parent, n, Build(t, nodes.data(), count, parent));
}

}  // namespace nox_bst

using namespace nox_bst;

namespace {

int Create(_nox_BSTRoot *root, nox_BSTCompare_t compare, uint32_t flags) {
  if (root == nullptr || (flags & ~(NOX_BST_OWN_MUTEX | NOX_BST_KEEP))) return -1;
  std::memset(root, 0, sizeof *root);
  root->compare = compare ? compare : DefaultCompare;
  root->flags = flags;
  int result = 0;
  if (flags & NOX_BST_OWN_MUTEX) {
    root->mutex = nox_SemMCreate();
    if (root->mutex == nullptr) result = -1;
  }
  SealRoot(root);
  root->checkB = RootCheckB(root);
  return result;
}

// A multi-root root given to the plain calls keeps its route unions right all the same.
uint32_t MapsOf(const _nox_BSTRoot *root) {
  return (root->flags & NOX_BST_MULTI) ? reinterpret_cast<const _nox_MrBSTRoot *>(root)->mapCount : 0;
}

}  // namespace

int nox_BSTCreate(_nox_BSTRoot *root, nox_BSTCompare_t compare, uint32_t flags) {
  return Create(root, compare, flags);
}

int nox_BSTDestroy(_nox_BSTRoot *root, uint32_t flags) {
  if (root == nullptr || (flags & ~(NOX_BST_FORCE | NOX_BST_KEEP))) return -1;
  if (root->checkB != RootCheckB(root)) {
    NOX_ASSERT("nox_BSTDestroy(): corrupted bstRoot!");
    return -1;
  }
  bool own = root->flags & NOX_BST_OWN_MUTEX;
  nox_Sem_t mutex = root->mutex;
  if (own && (mutex == nullptr || nox_SemTake(mutex) != 0)) return -1;
  bool force = flags & NOX_BST_FORCE;
  bool refuse = !force && (!RootSound(root) || root->count != 0 || (!own && mutex != nullptr));
  if (own && nox_SemGive(mutex) != 0) return -1;
  if (refuse) return -1;
  std::memset(root, 0, sizeof *root);
  if (own && nox_SemDestroy(mutex) != 0) NOX_ASSERT("nox_BSTDestroy(): destroy failed!");
  return 0;
}

int nox_BSTVerify(_nox_BSTRoot *root) {
  if (RootBegin(root) != 0) return -1;
  int result = root->compare ? 0 : -1;
  return RootEnd(root, result);
}

int nox_BSTBatchBegin(_nox_BSTRoot *root, uint32_t flags) {
  if (flags != 0) NOX_ASSERT("nox_BSTBatchBegin(): invalid flags specified!");
  return RootBegin(root);
}

int nox_BSTBatchEnd(_nox_BSTRoot *root, uint32_t flags) {
  if (flags != 0) NOX_ASSERT("nox_BSTBatchEnd(): invalid flags specified!");
  return RootEnd(root, 0);
}

int nox_BSTNodeVerify(_nox_BSTRoot *root, _nox_BSTNode *node) {
  if (root == nullptr) return NodeSound(node, nullptr) ? 0 : -1;
  if (RootBegin(root) != 0) return -1;
  int result = -1;
  if (NodeSound(node, root) && FindLocked(root, node) == node && WeightsRight(node)) result = 0;
  return RootEnd(root, result);
}

_nox_BSTNode *nox_BSTFindNodeEx(_nox_BSTRoot *root, const _nox_BSTNode *probe,
                                _nox_BSTNode *neighbours[2]) {
  if (probe == nullptr || root == nullptr || RootBegin(root) != 0) {
    NOX_ASSERT("Bad argument(s)!");
    return nullptr;
  }
  if (RootEnd(root, 0) != 0) {
    NOX_ASSERT("Bad argument(s)!");
    return nullptr;
  }
  if (neighbours == nullptr) return FindLocked(root, probe);
  neighbours[0] = neighbours[1] = nullptr;
  _nox_BSTNode *from = Pseudo(root), *x = root->top;
  while (x) {
    if (x->check != NodeCheck(x) || x->weight == 0) {
      NOX_ASSERT("s_FindNodeInterval(): Bad node!");
      return nullptr;
    }
    if (x->parent != from) {
      NOX_ASSERT("s_FindNodeInterval(): bad family (child rejects parent)!");
      return nullptr;
    }
    int c = Order(root->compare, probe, x);
    if (c == 0) {
      neighbours[1] = Step(x, NOX_BST_PREV);
      neighbours[0] = Step(x, NOX_BST_NEXT);
      return x;
    }
    neighbours[c < 0 ? 1 : 0] = x;
    from = x;
    x = x->child[c > 0];
  }
  return nullptr;
}

int nox_BSTNodeInsert(_nox_BSTRoot *root, _nox_BSTNode *node, uint32_t key) {
  if (node == nullptr) return -1;
  if (RootBegin(root) != 0) return -1;
  return RootEnd(root, InsertLocked(Tree{root, MapsOf(root)}, node, key));
}

int nox_BSTNodeRemove(_nox_BSTRoot *root, _nox_BSTNode *node) {
  if (node == nullptr || node->check != NodeCheck(node)) return -1;
  if (RootBegin(root) != 0) return -1;
  return RootEnd(root, RemoveLocked(Tree{root, MapsOf(root)}, node));
}

int nox_BSTNodeIsBalanced(_nox_BSTRoot *root, _nox_BSTNode *node, uint32_t tolerance) {
  if (root != nullptr && RootBegin(root) != 0) return 0;
  int result = 0;
  if (!NodeSound(node, root)) {
    NOX_ASSERT("nox_BSTNodeIsBalanced(): Bad node!");
  } else if (WeightsRight(node)) {
    uint32_t a = Weight(node->child[0]), b = Weight(node->child[1]);
    result = (a > b ? a - b : b - a) <= tolerance;
  }
  if (root != nullptr) result = RootEnd(root, result) < 0 ? 0 : result;
  return result;
}

int nox_BSTBalance(_nox_BSTRoot *root, _nox_BSTNode *node) {
  if (RootBegin(root) != 0) return -1;
  if (node == nullptr) node = root->top;
  if (node != nullptr) {
    if (!NodeSound(node, nullptr) || !WeightsRight(node)) {
      NOX_ASSERT("s_BalanceNodes(): Bad node!");
      return RootEnd(root, -1);
    }
    if (FindLocked(root, node) != node) NOX_ASSERT("BSTBalance: bad subTree");
    Rebuild(Tree{root, MapsOf(root)}, node);
  }
  return RootEnd(root, 0);
}

void nox_BSTNodeInit(_nox_BSTNode *node, uint32_t key) {
  if (node == nullptr) {
    nox_Assert(__LINE__, __FILE__, "NULL pointer!");
    return;
  }
  std::memset(node, 0, sizeof *node);
  node->key = key;
}

_nox_BSTNode *nox_BSTNodeRoot(_nox_BSTRoot *root, int side) {
  if (RootBegin(root) != 0) {
    NOX_ASSERT("nox_BSTNodeRoot(): bad root!");
    return nullptr;
  }
  _nox_BSTNode *n = nullptr;
  if (side != NOX_BST_FIRST && side != NOX_BST_LAST) {
    NOX_ASSERT("nox_BSTNodeRoot(): Bad side!");
  } else {
    n = side == NOX_BST_FIRST ? root->first : root->last;
    if (n && !NodeSound(n, root)) {
      NOX_ASSERT("nox_BSTNodeRoot(): bad side node!");
      n = nullptr;
    }
  }
  return RootEnd(root, 0) == 0 ? n : nullptr;
}

_nox_BSTNode *nox_BSTNodeNext(_nox_BSTNode *node, int direction) {
  if (node == nullptr || (direction != NOX_BST_PREV && direction != NOX_BST_NEXT) ||
      node->check != NodeCheck(node) || node->weight == 0) {
    NOX_ASSERT("nox_BSTNodeNext(): bad parameter(s)!");
    return nullptr;
  }
  return Step(node, direction);
}

// Reads whole aligned words, which never cross into the next page but may pass the text's end
// inside its word: the address checker would take that for an overflow.
__attribute__((no_sanitize_address)) uint32_t _nox_SafeStringSigValue(const char *text) {
  if (text == nullptr) return 0;
  // Aligned words only: the word holding the NUL is the last one read.
  uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const unsigned char *word = reinterpret_cast<const unsigned char *>(address & ~uintptr_t{3});
  unsigned offset = address & 3;
  uint32_t value = 0;
  int taken = 0;
  bool ended = false;
  while (taken < 4) {
    unsigned char bytes[4];
    std::memcpy(bytes, word, 4);
    for (unsigned i = offset; i < 4 && taken < 4; ++i, ++taken) {
      if (bytes[i] == 0) ended = true;
      value = (value << 8) | (ended ? 0 : bytes[i]);
    }
    if (ended) {
      value <<= 8 * (4 - taken);
      break;
    }
    word += 4;
    offset = 0;
  }
  return value;
}

uint32_t _nox_StringSigValue(const char *text) {
  unsigned char b[4];
  std::memcpy(b, text, 4);
  uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  if (b[0] == 0) return 0;
  if (b[1] == 0) return v & 0xFF000000u;
  if (b[2] == 0) return v & 0xFFFF0000u;
  return v;
}

// ----- C++ wrappers -------------------------------------------------------------------------

namespace nox {

bool BSTNode::IsFree() const {
  if (weight == 0) return true;
  if (nox_BSTNodeVerify(nullptr, const_cast<BSTNode *>(this)) != 0)
    nox_Assert(__LINE__, __FILE__, "Invalid BST node!");
  return false;
}

BSTRoot::BSTRoot() { std::memset(&root_, 0, sizeof root_); }

BSTRoot::~BSTRoot() {
  if (created_ && Destroy() != 0) NOX_ASSERT("~BSTRoot(): nox_BSTDestroy() failed!");
}

void BSTRoot::Create(nox_BSTCompare_t compare, uint32_t flags) {
  int result = nox_BSTCreate(&root_, compare, flags);
  if (result != 0) {
    NOX_ASSERT("BSTRoot: nox_BSTCreate() failed!");
    throw result;
  }
  created_ = true;
}

int BSTRoot::Destroy() {
  int result = nox_BSTDestroy(&root_, NOX_BST_FORCE);
  if (result == 0) created_ = false;
  return result;
}

BSTNode *BSTRoot::Find(uint32_t key) {
  _nox_BSTNode probe;
  nox_BSTNodeInit(&probe, key);
  return static_cast<BSTNode *>(nox_BSTFindNodeEx(&root_, &probe, nullptr));
}

int BSTRoot::Insert(BSTNode *node, uint32_t key) { return nox_BSTNodeInsert(&root_, node, key); }

BSTNode *BSTRoot::Remove(BSTNode *node) {
  return nox_BSTNodeRemove(&root_, node) == 0 ? node : nullptr;
}

int BSTRoot::Count() const {
  if (nox_BSTVerify(const_cast<_nox_BSTRoot *>(&root_)) != 0) {
    NOX_ASSERT("Bad BST root!");
    return -1;
  }
  return root_.count;
}

}  // namespace nox
