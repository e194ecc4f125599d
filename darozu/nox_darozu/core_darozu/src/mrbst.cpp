// Multi-root search trees: the weight-balanced tree of bst.cpp whose nodes also carry route words
// and, per word, the union over their subtree, kept under a CRC. One ordered tree thus serves as
// many ordered sets over shared nodes, and a route's first, last, next and previous nodes are
// found by skipping every subtree that holds none of its nodes.
#include <cstring>
#include <vector>

#include "bst.h"
#include "entry_guard.h"

namespace nox_bst {

namespace {

// The cast holds in both directions only while base is the first member of _nox_MrBSTNode.
inline _nox_MrBSTNode *Mr(_nox_BSTNode *n) { return reinterpret_cast<_nox_MrBSTNode *>(n); }
// The routes array interleaves two words per map: the node's own word at 2 * i and its subtree's
// union at 2 * i + 1.
inline uint32_t Own(const _nox_BSTNode *n, uint32_t i) {
  return reinterpret_cast<const _nox_MrBSTNode *>(n)->routes[2 * i];
}
inline uint32_t Sub(const _nox_BSTNode *n, uint32_t i) {
  // A missing child counts as 0, so callers can OR both children in without testing for null.
  return n ? reinterpret_cast<const _nox_MrBSTNode *>(n)->routes[2 * i + 1] : 0;
}
// Eight bytes a map cover the own word and the union alike, so a write to either leaves the CRC
// stale until it is taken again.
inline uint32_t RouteCrc(const _nox_MrBSTNode *n, uint32_t maps) {
  return CalcMoreCRC32(0, n->routes, 8u * maps);
}

}  // namespace

// Copies the unions alone; the CRC of the receiving node does not match until a later step, such
// as Summarise with always set, takes it again.
void TakeUnions(_nox_BSTNode *to, const _nox_BSTNode *from, uint32_t maps) {
  for (uint32_t i = 0; i < maps; ++i) Mr(to)->routes[2 * i + 1] = Sub(from, i);
}

// Reads only the children's stored unions, so after a change the nodes must be summarised from the
// bottom up. The result tells whether a union changed, and so whether the parent's can be
// affected. With always set the CRC is renewed even if the unions came out the same, as is needed
// when other words were written before the call.
bool Summarise(_nox_BSTNode *node, uint32_t maps, bool always) {
  _nox_MrBSTNode *n = Mr(node);
  const _nox_BSTNode *c0 = node->child[0], *c1 = node->child[1];
  bool changed = false;
  for (uint32_t i = 0; i < maps; ++i) {
    uint32_t now = n->routes[2 * i] | Sub(c0, i) | Sub(c1, i);
    changed |= n->routes[2 * i + 1] != now;
    n->routes[2 * i + 1] = now;
  }
  if (changed || always) n->crc = RouteCrc(n, maps);
  return changed;
}

}  // namespace nox_bst

using namespace nox_bst;

namespace {

// Mixes in the root's own address, so a root copied or moved elsewhere no longer passes. With 2
// maps and 40 routes the mixed-in value is 0x280002.
uintptr_t CheckC(const _nox_MrBSTRoot *r) {
  return reinterpret_cast<uintptr_t>(r) ^ (r->mapCount | uint32_t{r->routes} << 16);
}

// Checks one level only: the children's unions are taken as they stand, and SubtreeRouteSound
// repeats the test on each node below.
bool RouteSound(const _nox_MrBSTNode *n, uint32_t maps) {
  const _nox_BSTNode *c0 = n->base.child[0], *c1 = n->base.child[1];
  for (uint32_t i = 0; i < maps; ++i)
    if (n->routes[2 * i + 1] != (n->routes[2 * i] | Sub(c0, i) | Sub(c1, i))) return false;
  return n->crc == RouteCrc(n, maps);
}

// A damaged root is reported, yet RootEnd still runs, because it must pair the RootBegin made in
// MrBegin.
int MrEnd(_nox_MrBSTRoot *r, int result) {
  if (r == nullptr) {
    NOX_ASSERT("s_MrRootEnd(): bad root!");
    return -1;
  }
  if (!(r->base.flags & NOX_BST_MULTI) || r->checkC != CheckC(r) || !RootSound(&r->base))
    NOX_ASSERT("s_MrRootEnd(): bad root!");
  return RootEnd(&r->base, result);
}

// When this returns -1 the root has already been ended, or was never begun, so the caller must
// return without calling MrEnd.
int MrBegin(_nox_MrBSTRoot *r) {
  if (r == nullptr || RootBegin(&r->base) != 0) return -1;
  if (r->routes == 0 || r->mapCount < NOX_MRBST_MAPS(r->routes)) NOX_ASSERT("s_MrRootBegin(): bad maps!");
  if ((r->base.flags & NOX_BST_MULTI) && r->checkC == CheckC(r)) return 0;
  if (MrEnd(r, 0) != 0) NOX_ASSERT("s_MrRootEnd() failed!");
  NOX_ASSERT("s_MrRootBegin(): bad root!");
  return -1;
}

// Carries a change of the node's own route words up through the subtree unions. The changing bits
// of each word are in the root's scratch words, and one of its two flags tells the direction.
void Propagate(_nox_MrBSTRoot *r, _nox_BSTNode *x) {
  uint32_t maps = r->mapCount;
  bool adding = r->addingRoutes, clearing = r->clearingRoutes;
  if (adding == clearing) NOX_ASSERT("SET addingRtes OR clringRtes");
  _nox_BSTNode *pseudo = Pseudo(&r->base);
  for (;;) {
    bool changed = false;
    for (uint32_t i = 0; i < maps; ++i) {
      // Adding bit 0x4 to a node whose union was 0x1 gives 0x5 and a change of 0x4. If the
      // parent's union already holds 0x4 through its other child, its change is 0 and the climb
      // ends there.
      uint32_t &sub = Mr(x)->routes[2 * i + 1];
      uint32_t now = Own(x, i) | Sub(x->child[0], i) | Sub(x->child[1], i);
      uint32_t change = sub ^ now;
      if (adding && (sub & ~now)) NOX_ASSERT("Fewer rtes set than before!");
      if (clearing && (now & ~sub)) NOX_ASSERT("More rtes than before!");
      if (change & ~r->scratch[i]) NOX_ASSERT("Unexpected route changing!");
      // Narrows the permitted bits to those that changed here, since a parent's union can change
      // only in bits that changed below it.
      r->scratch[i] = change;
      sub = now;
      changed |= change != 0;
    }
    // The ancestors see this node only through its union, so an unchanged union leaves them all
    // right as they are.
    if (!changed) break;
    Mr(x)->crc = RouteCrc(Mr(x), maps);
    _nox_BSTNode *p = x->parent;
    if (p == pseudo) break;
    if (p == nullptr) {
      NOX_ASSERT("Encountered unexpected node");
      break;
    }
    x = p;
  }
  // Both flags go back to 0, since the next change sets just one and the test at the top expects
  // them to differ.
  r->addingRoutes = r->clearingRoutes = 0;
}

// The masks must hold mapCount words. They are first cut down to the bits that really flip: with
// own word 0x3, adding 0x6 flips 0x4 and gives 0x7, while clearing 0x6 flips 0x2 and gives 0x1. A
// request that flips nothing succeeds without a climb.
int ChangeRoutes(_nox_MrBSTRoot *r, _nox_MrBSTNode *node, const uint32_t *masks, bool add) {
  if (node == nullptr || masks == nullptr) return -1;
  if (MrBegin(r) != 0) return -1;
  uint32_t maps = r->mapCount;
  _nox_BSTNode *n = &node->base;
  if (n->check != NodeCheck(n) || n->weight == 0 || !RouteSound(node, maps)) {
    NOX_ASSERT(add ? "_nox_MrBSTNodeAddRoutes(): bad node!" : "_nox_MrBSTNodeClearRoutes(): bad node!");
    return MrEnd(r, -1);
  }
  bool any = false;
  for (uint32_t i = 0; i < maps; ++i) {
    uint32_t &own = node->routes[2 * i];
    uint32_t bits = add ? masks[i] & ~own : masks[i] & own;
    r->scratch[i] = bits;
    own ^= bits;
    any |= bits != 0;
  }
  if (any) {
    // Needed before the climb, because Propagate renews a CRC only where a union changes. A bit
    // that a child already holds alters the own word but not the union.
    node->crc = RouteCrc(node, maps);
    (add ? r->addingRoutes : r->clearingRoutes) = 1;
    Propagate(r, n);
  }
  return MrEnd(r, 0);
}

// From x, the nearest node in the direction whose own word index holds a bit of mask.
_nox_BSTNode *RouteStep(_nox_BSTNode *x, int direction, uint32_t index, uint32_t mask) {
  int d = direction == NOX_BST_NEXT ? 1 : 0;
  for (;;) {
    _nox_BSTNode *c = x->child[d];
    // The subtree on the far side comes first. The descent then keeps to the near side for as long
    // as the unions show the route there. The node it stops at may lack the bit itself, in which
    // case the loop goes on from it.
    if (c && (Sub(c, index) & mask)) {
      x = c;
      while (x->child[1 - d] && (Sub(x->child[1 - d], index) & mask)) x = x->child[1 - d];
    } else {
      _nox_BSTNode *p = x->parent;
      // Parents reached from their far side lie behind the start and are passed over. Take 20 with
      // children 10 and 30, 25 under 30, and the route on 10 and 25: going next from 10 climbs to
      // 20, which lacks the bit, then descends through 30 to 25.
      while (p && p->child[d] == x) {
        x = p;
        p = p->parent;
      }
      if (p == nullptr || p->child[1 - d] != x) return nullptr;  // past the top
      x = p;
    }
    if (Own(x, index) & mask) return x;
  }
}

// Since each node is compared with its children's unions, a pass over all of them proves every
// union in the subtree. The explicit stack keeps the depth off the call stack.
bool SubtreeRouteSound(_nox_BSTNode *n, uint32_t maps) {
  std::vector<_nox_BSTNode *> stack{n};
  while (!stack.empty()) {
    _nox_BSTNode *x = stack.back();
    stack.pop_back();
    if (!RouteSound(Mr(x), maps)) return false;
    for (_nox_BSTNode *c : x->child)
      if (c) stack.push_back(c);
  }
  return true;
}

// Taking 1 away and masking clears the lowest set bit: 0x8 leaves 0, while 0xA leaves 0x8.
bool SingleBit(uint32_t m) { return m != 0 && (m & (m - 1)) == 0; }

}  // namespace

// The caller's memory must have room for mapCount scratch words, which are cleared here. The limit
// of 65535 is what the 16-bit routes field can hold.
int nox_MrBSTCreate(_nox_MrBSTRoot *root, uint32_t routes, nox_BSTCompare_t compare,
                    uint32_t flags) {
  if (root == nullptr || routes == 0 || routes > 65535) return -1;
  int result = nox_BSTCreate(&root->base, compare, flags);
  if (result != 0) return result;
  root->base.flags |= NOX_BST_MULTI;
  // The same bit is flipped in checkB to keep it in step with the flag just set.
  root->base.checkB ^= NOX_BST_MULTI;
  root->mapCount = static_cast<uint16_t>(NOX_MRBST_MAPS(routes));
  root->routes = static_cast<uint16_t>(routes);
  // Must follow the two assignments above, as the check is made from both.
  root->checkC = CheckC(root);
  root->addingRoutes = root->clearingRoutes = 0;
  root->spare[0] = root->spare[1] = 0;
  std::memset(root->scratch, 0, 4u * root->mapCount);
  return 0;
}

int nox_MrBSTDestroy(_nox_MrBSTRoot *root, uint32_t flags) {
  if (root == nullptr) return -1;
  // Tested before the base is touched, so a refused call leaves the root as it was.
  if (!(flags & NOX_BST_FORCE) && root->checkC != CheckC(root)) return -1;
  int result = nox_BSTDestroy(&root->base, flags);
  if (result == 0)
    std::memset(reinterpret_cast<char *>(root) + sizeof root->base, 0,
                offsetof(_nox_MrBSTRoot, scratch) - sizeof root->base);
  return result;
}

int nox_MrBSTVerify(_nox_MrBSTRoot *root) {
  if (MrBegin(root) != 0) return -1;
  int result = 0;
  if (root->routes == 0 || root->mapCount < NOX_MRBST_MAPS(root->routes) || root->base.compare == nullptr)
    result = -1;
  return MrEnd(root, result);
}

// Without a root only the node's own record is checked. With one, the search must arrive at this
// very node, and the weights and unions beneath it are checked too, so the cost grows with the
// subtree.
int nox_MrBSTNodeVerify(_nox_MrBSTRoot *root, _nox_MrBSTNode *node) {
  if (node == nullptr) return -1;
  if (root == nullptr) return NodeSound(&node->base, nullptr) ? 0 : -1;
  if (nox_MrBSTVerify(root) != 0) {
    NOX_ASSERT("Bad mrRoot!");
    return -1;
  }
  if (MrBegin(root) != 0) return -1;
  uint32_t maps = root->mapCount;
  // The vector in SubtreeRouteSound can throw when memory runs out, hence the guard, with -1 as
  // its fallback, ahead of the MrEnd that has to follow.
  const int result = _nox::GuardEntry(-1, [&] {
    return NodeSound(&node->base, &root->base) && FindLocked(&root->base, &node->base) == &node->base &&
                   WeightsRight(&node->base) && SubtreeRouteSound(&node->base, maps)
               ? 0
               : -1;
  });
  return MrEnd(root, result);
}

// A return of 0 must be paired with nox_MrBSTBatchEnd; after -1 there is nothing to end. Unknown
// flags are reported but do not stop the call.
int nox_MrBSTBatchBegin(_nox_MrBSTRoot *root, uint32_t flags) {
  if (flags != 0) NOX_ASSERT("nox_MrBSTBatchBegin(): invalid flags specified!");
  return MrBegin(root);
}

int nox_MrBSTBatchEnd(_nox_MrBSTRoot *root, uint32_t flags) {
  if (flags != 0) NOX_ASSERT("nox_MrBSTBatchEnd(): invalid flags specified!");
  return MrEnd(root, 0);
}

// The node enters with no routes, whatever its memory held, and gets them afterwards through the
// add calls. Its words are cleared even if the insertion then fails.
int nox_MrBSTNodeInsert(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, uint32_t key) {
  if (node == nullptr) return -1;
  if (MrBegin(root) != 0) return -1;
  uint32_t maps = root->mapCount;
  std::memset(node->routes, 0, 8u * maps);
  node->crc = RouteCrc(node, maps);
  return MrEnd(root, InsertLocked(Tree{&root->base, maps}, &node->base, key));
}

int nox_MrBSTNodeRemove(_nox_MrBSTRoot *root, _nox_MrBSTNode *node) {
  if (node == nullptr || node->base.check != NodeCheck(&node->base)) return -1;
  if (MrBegin(root) != 0) return -1;
  uint32_t maps = root->mapCount;
  if (!RouteSound(node, maps)) {
    NOX_ASSERT("nox_MrBSTNodeRemove(): bad node!");
    return MrEnd(root, -1);
  }
  // Once unlinked, the node is in no subtree: the unions on the removal's way up leave its routes
  // out, and it leaves with none.
  int result = RemoveLocked(Tree{&root->base, maps}, &node->base);
  if (result == 0) {
    std::memset(node->routes, 0, 8u * maps);
    node->crc = RouteCrc(node, maps);
  }
  return MrEnd(root, result);
}

// Takes no map count, so the caller answers for masks holding root->mapCount words.
int _nox_MrBSTNodeAddRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, const uint32_t *masks) {
  return ChangeRoutes(root, node, masks, true);
}

int _nox_MrBSTNodeClearRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, const uint32_t *masks) {
  return ChangeRoutes(root, node, masks, false);
}

// The caller states how many words its masks hold, and a count that differs from the root's is
// refused before any are read.
int nox_MrBSTNodeAddRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, const uint32_t *masks,
                           uint32_t mapCount) {
  if (root == nullptr || mapCount != root->mapCount) {
    NOX_ASSERT("nox_MrBSTNodeAddRoutes(): wrong totalNumRteMaps!");
    return -1;
  }
  return ChangeRoutes(root, node, masks, true);
}

int nox_MrBSTNodeClearRoutes(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, const uint32_t *masks,
                             uint32_t mapCount) {
  if (root == nullptr || mapCount != root->mapCount) {
    NOX_ASSERT("nox_MrBSTNodeClearRoutes(): bad totalNumRteMaps!");
    return -1;
  }
  return ChangeRoutes(root, node, masks, false);
}

// Starts at the tree's outermost node on the given side and steps inwards if that node lacks the
// route. A mask of several bits is reported but still served, with the first node that holds at
// least one of them. A failing MrEnd discards the node found.
_nox_MrBSTNode *nox_MrBSTRouteNodeRootEx(_nox_MrBSTRoot *root, int side, uint32_t index,
                                         uint32_t mask) {
  bool rootSound = nox_MrBSTVerify(root) == 0;
  if (!rootSound || index >= root->mapCount || !SingleBit(mask) ||
      (side != NOX_BST_FIRST && side != NOX_BST_LAST)) {
    NOX_ASSERT("nox_MrBSTRouteNodeRoot(): Bad argument(s)!");
    // Only a mask of several bits leaves a walk that stays inside the tree's records.
    if (!rootSound || index >= root->mapCount || mask == 0 ||
        (side != NOX_BST_FIRST && side != NOX_BST_LAST))
      return nullptr;
  }
  if (MrBegin(root) != 0) return nullptr;
  uint32_t maps = root->mapCount;
  _nox_BSTNode *start = side == NOX_BST_FIRST ? root->base.first : root->base.last;
  _nox_BSTNode *found = nullptr;
  if (start != nullptr) {
    if (!NodeSound(start, &root->base) || !RouteSound(Mr(start), maps)) {
      NOX_ASSERT("Bad side node!");
    } else if (Own(start, index) & mask) {
      found = start;
    } else {
      found = RouteStep(start, side == NOX_BST_FIRST ? NOX_BST_NEXT : NOX_BST_PREV, index, mask);
    }
  }
  return MrEnd(root, 0) == 0 ? Mr(found) : nullptr;
}

// Does not begin or end the root itself, so the caller must keep the tree from changing during a
// walk, for instance with a batch around it.
_nox_MrBSTNode *nox_MrBSTRouteNodeNext(_nox_MrBSTRoot *root, _nox_MrBSTNode *node, int direction,
                                       uint32_t index, uint32_t mask) {
  if (root == nullptr || node == nullptr || mask == 0 || index >= root->mapCount ||
      (direction != NOX_BST_PREV && direction != NOX_BST_NEXT)) {
    NOX_ASSERT("Bad parameter(s)!");
    return nullptr;
  }
  if (node->base.check != NodeCheck(&node->base) || node->base.weight == 0) {
    NOX_ASSERT("Bad parameter(s)!");
    return nullptr;
  }
  return Mr(RouteStep(&node->base, direction, index, mask));
}

_nox_MrBSTNode *nox_MrBSTRouteNodeRoot(_nox_MrBSTRoot *root, int side, uint32_t route) {
  if (root == nullptr || route >= root->routes) {
    NOX_ASSERT("nox_MrBSTRouteNodeRoot(): Bad argument(s)!");
    return nullptr;
  }
  // Route 70 is bit 6 of word 2, so the index is 2 and the mask 0x40.
  return nox_MrBSTRouteNodeRootEx(root, side, route / 32, 1u << (route % 32));
}
