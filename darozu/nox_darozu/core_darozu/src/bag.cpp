// splay: bags, ordered sets of caller-owned nodes in a top-down splay tree (Sleator and Tarjan)
// whose nodes keep their subtree sizes, so a node is also found by rank. Every access splays the
// node it reaches to the root, so frequently used nodes stay near the top.
#include "nox_trees.h"

namespace {

inline uint32_t Size(const nox_BagNode_t *n) { return n ? n->size : 0; }

// Splays the node that order(node) finds towards within the tree under *top to the top; gives the
// last answer of order, the key against the new top. order is the key's comparison with a node.
template <class Order>
int Splay(nox_BagNode_t **top, Order order) {
  nox_BagNode_t *t = *top;
  nox_BagNode_t side{nullptr, nullptr, 0};  // side.right: the left tree, side.left: the right tree
  nox_BagNode_t *l = &side, *r = &side;
  uint32_t lSize = 0, rSize = 0;
  int c = order(t);
  for (;;) {
    if (c < 0) {
      if (t->left == nullptr) break;
      int c2 = order(t->left);
      if (c2 < 0) {
        nox_BagNode_t *y = t->left;  // rotate right
        t->left = y->right;
        y->right = t;
        t->size = Size(t->left) + Size(t->right) + 1;
        t = y;
        if (t->left == nullptr) {
          c = c2;
          break;
        }
        c2 = order(t->left);
      }
      r->left = t;  // link right
      r = t;
      t = t->left;
      rSize += 1 + Size(r->right);
      c = c2;
    } else if (c > 0) {
      if (t->right == nullptr) break;
      int c2 = order(t->right);
      if (c2 > 0) {
        nox_BagNode_t *y = t->right;  // rotate left
        t->right = y->left;
        y->left = t;
        t->size = Size(t->left) + Size(t->right) + 1;
        t = y;
        if (t->right == nullptr) {
          c = c2;
          break;
        }
        c2 = order(t->right);
      }
      l->right = t;  // link left
      l = t;
      t = t->right;
      lSize += 1 + Size(l->left);
      c = c2;
    } else {
      break;
    }
  }
  lSize += Size(t->left);
  rSize += Size(t->right);
  t->size = lSize + rSize + 1;
  l->right = r->left = nullptr;
  // The sizes along the spines of the side trees, from their tops down.
  for (nox_BagNode_t *y = side.right; y != nullptr; y = y->right) {
    y->size = lSize;
    lSize -= 1 + Size(y->left);
  }
  for (nox_BagNode_t *y = side.left; y != nullptr; y = y->left) {
    y->size = rSize;
    rSize -= 1 + Size(y->right);
  }
  l->right = t->left;
  r->left = t->right;
  t->left = side.right;
  t->right = side.left;
  *top = t;
  if (order(t) != c) NOX_ASSERT("");
  return c;
}

struct ByKey {
  const nox_Bag_t *bag;
  const void *key;
  int operator()(const nox_BagNode_t *n) const { return bag->compare(key, n, bag->context); }
};

// Orders every node after the key: splays the smallest node to the top.
int Before(const nox_BagNode_t *) { return -1; }

nox_BagNode_t *Walk(nox_BagNode_t **subtree, nox_BagEnumProc_t procedure, void *context) {
  if (*subtree == nullptr) return nullptr;
  uint32_t remaining = (*subtree)->size;
  Splay(subtree, Before);
  for (nox_BagNode_t *x = *subtree; x != nullptr; x = x->right, --remaining) {
    x->size = remaining;
    if (procedure(x, context) == 0) return x;
    if (x->right) Splay(&x->right, Before);
  }
  if (remaining != 0) NOX_ASSERT("");
  return nullptr;
}

}  // namespace

void nox_BagInit(nox_Bag_t *bag, nox_BagCompare_t compare, void *context) {
  if (bag == nullptr) return;
  bag->root = nullptr;
  bag->count = 0;
  bag->compare = compare;
  bag->context = context;
}

nox_BagNode_t *nox_BagFind(nox_Bag_t *bag, const void *key) {
  if (bag == nullptr || bag->root == nullptr) return nullptr;
  return Splay(&bag->root, ByKey{bag, key}) == 0 ? bag->root : nullptr;
}

nox_BagNode_t *nox_BagAdd(nox_Bag_t *bag, nox_BagNode_t *node) {
  if (bag == nullptr || node == nullptr) return nullptr;
  nox_BagNode_t *root = bag->root;
  if (root == nullptr) {
    node->left = node->right = nullptr;
  } else {
    int c = Splay(&bag->root, ByKey{bag, node});
    root = bag->root;
    if (c == 0) return root;
    if (c < 0) {
      node->left = root->left;
      node->right = root;
      root->left = nullptr;
      root->size = Size(root->right) + 1;
    } else {
      node->right = root->right;
      node->left = root;
      root->right = nullptr;
      root->size = Size(root->left) + 1;
    }
  }
  node->size = Size(node->left) + Size(node->right) + 1;
  bag->root = node;
  ++bag->count;
  return nullptr;
}

nox_BagNode_t *nox_BagRemove(nox_Bag_t *bag, const void *key) {
  if (bag == nullptr || bag->root == nullptr) return nullptr;
  if (Splay(&bag->root, ByKey{bag, key}) != 0) return nullptr;
  nox_BagNode_t *removed = bag->root;
  uint32_t size = removed->size;
  nox_BagNode_t *root;
  if (removed->left) {
    // Splaying the removed node within its left subtree brings that subtree's greatest node up,
    // without a right child.
    root = removed->left;
    Splay(&root, ByKey{bag, removed});
    root->right = removed->right;
  } else {
    root = removed->right;
  }
  if (root) root->size = size - 1;
  bag->root = root;
  --bag->count;
  return removed;
}

nox_BagNode_t *nox_BagFindByRank(nox_Bag_t *bag, uint32_t rank) {
  if (bag == nullptr || bag->root == nullptr || rank >= bag->root->size) return nullptr;
  nox_BagNode_t *x = bag->root;
  for (;;) {
    uint32_t left = Size(x->left);
    if (rank < left) {
      x = x->left;
    } else if (rank > left) {
      rank -= left + 1;
      x = x->right;
    } else {
      break;
    }
  }
  Splay(&bag->root, ByKey{bag, x});
  return bag->root;
}

void nox_BagDeleteEx(nox_BagNode_t *root, nox_BagDeleteProc_t procedure, void *context) {
  while (root != nullptr) {
    Splay(&root, Before);
    if (root->left != nullptr) NOX_ASSERT("");
    nox_BagNode_t *rest = root->right;  // read first: the procedure may free the node
    if (procedure) procedure(root, context);
    root = rest;
  }
}

void nox_BagDelete(nox_Bag_t *bag, nox_BagDeleteProc_t procedure, void *context) {
  if (bag == nullptr) return;
  nox_BagDeleteEx(bag->root, procedure, context);
  bag->root = nullptr;
  bag->count = 0;
}

nox_BagNode_t *nox_BagEnumerate(nox_Bag_t *bag, nox_BagEnumProc_t procedure, void *context) {
  if (bag == nullptr || procedure == nullptr) return nullptr;
  return Walk(&bag->root, procedure, context);
}

nox_BagNode_t *nox_BagEnumerateEx(nox_Bag_t *bag, nox_BagNode_t **subtree,
                                  nox_BagEnumProc_t procedure, void *context) {
  if (bag == nullptr || subtree == nullptr || procedure == nullptr) return nullptr;
  return Walk(subtree, procedure, context);
}
