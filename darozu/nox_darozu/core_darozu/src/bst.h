// The search tree's working parts, shared by the plain tree (bst.cpp) and the multi-root tree
// (mrbst.cpp). Operations named ...Locked run between RootBegin and RootEnd.
#pragma once

#include <cstdint>

#include "nox_trees.h"

namespace nox_bst {

// A tree as the operations see it: its root and, for a multi-root tree, its route word count.
struct Tree {
  _nox_BSTRoot *root;
  uint32_t maps;  // W; 0 for a plain tree
};

inline uintptr_t NodeCheck(const _nox_BSTNode *n) {
  return reinterpret_cast<uintptr_t>(n->parent) ^ reinterpret_cast<uintptr_t>(n->child[0]) ^
         reinterpret_cast<uintptr_t>(n->child[1]) ^ n->weight ^ n->key;
}
inline void Seal(_nox_BSTNode *n) { n->check = NodeCheck(n); }
inline uint32_t Weight(const _nox_BSTNode *n) { return n ? n->weight : 0; }
inline _nox_BSTNode *Pseudo(_nox_BSTRoot *r) { return reinterpret_cast<_nox_BSTNode *>(&r->top); }


bool RootSound(const _nox_BSTRoot *r);
// 0 when the root may be worked on (its mutex taken); -1 after a report.
int RootBegin(_nox_BSTRoot *r);
// Gives the mutex back; the result passes through unless that fails (-1).
int RootEnd(_nox_BSTRoot *r, int result);

// Node soundness; with a root, a top node's parent must be that root's pseudo-node.
bool NodeSound(const _nox_BSTNode *n, _nox_BSTRoot *r);
// Checks every weight of the subtree, reporting each wrong one; true when all are right.
bool WeightsRight(const _nox_BSTNode *n);
// The tree's node equal to the probe, or NULL (also after a report).
_nox_BSTNode *FindLocked(_nox_BSTRoot *r, const _nox_BSTNode *probe);
_nox_BSTNode *Step(_nox_BSTNode *n, int direction);

int InsertLocked(const Tree &t, _nox_BSTNode *node, uint32_t key);
int RemoveLocked(const Tree &t, _nox_BSTNode *node);
// Rebuilds the subtree under n so that no node's children weigh more than 1 apart.
void Rebuild(const Tree &t, _nox_BSTNode *n);

// Multi-root trees: recomputes a node's subtree route words from its children, and its CRC when
// they changed (or always); true when they changed.
bool Summarise(_nox_BSTNode *node, uint32_t maps, bool always = false);
// Gives a node the subtree route words of another, whose place it takes.
void TakeUnions(_nox_BSTNode *to, const _nox_BSTNode *from, uint32_t maps);

}  // namespace nox_bst
