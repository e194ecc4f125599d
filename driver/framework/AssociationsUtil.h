// The association trees of a PPD: constraints ("*UIConstraints", "*NonUIConstraints"), actions
// ("*UIActions") and proxies ("*UIProxy"), read from the structure table and finished into the
// form the settings model stores and the constraint resolver walks.
#pragma once

#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "driver/framework/PPDStatement.h"
#include "w32types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class CBaseSoup;

using AssociationPair = std::pair<SoupSlotID, SoupSlotID>;

// One association read from the structure table or made by a pass: owner is associated with
// target. Without a target the edge only makes the owner's node (a node that has no list).
struct AssociationEdge {
    AssociationPair owner;
    AssociationPair target;
    bool hasTarget = true;
};

// An association tree in one piece, as the builders' passes make and walk it: the nodes in
// ascending pair order, each with its list as a run of one shared array of targets. A node
// either has a list (perhaps empty) or none, as in AssociationTree; a node's datum there is
// always its key. Made by appending nodes in ascending order, or from edges in any order.
class FlatTree {
public:
    struct Node {
        AssociationPair owner;
        uint32_t begin = 0, end = 0;  // the list: a run of the shared array of targets
        bool hasList = false;
    };

    void Clear() {
        m_nodes.clear();
        m_targets.clear();
    }
    const std::vector<Node>& Nodes() const { return m_nodes; }
    size_t TargetCount() const { return m_targets.size(); }
    // The lists of all nodes back to back, in node order.
    std::span<const AssociationPair> Targets() const { return m_targets; }
    void Reserve(size_t nodes, size_t targets) {
        m_nodes.reserve(nodes);
        m_targets.reserve(targets);
    }
    std::span<const AssociationPair> ListOf(const Node& node) const {
        return {m_targets.data() + node.begin, node.end - node.begin};
    }
    // The node of owner when it has a list, else null.
    const Node* Find(const AssociationPair& owner) const;

    // Appends a node after every node there (its pair above theirs), with or without a list.
    void Open(const AssociationPair& owner, bool hasList) {
        m_nodes.push_back({owner, uint32_t(m_targets.size()), uint32_t(m_targets.size()), hasList});
    }
    // Appends a target to the list of the last node opened, which has a list from then on.
    void Push(const AssociationPair& target) {
        m_targets.push_back(target);
        m_nodes.back().end = uint32_t(m_targets.size());
        m_nodes.back().hasList = true;
    }

    // The sort keys of FromEdges, kept by a caller that makes many trees (their memory is
    // reused rather than taken fresh each time).
    class SortScratch {
    public:
        // Room for n keys of each array, their contents left as they are.
        uint64_t* Keys(size_t n) { return Room(m_keys, m_keysSize, n); }
        uint64_t* Spare(size_t n) { return Room(m_spare, m_spareSize, n); }
        void SwapKeys() {
            m_keys.swap(m_spare);
            std::swap(m_keysSize, m_spareSize);
        }
        std::vector<std::pair<AssociationPair, size_t>> wide;  // keys of slots beyond 16 bits

    private:
        static uint64_t* Room(std::unique_ptr<uint64_t[]>& words, size_t& size, size_t n) {
            if (size < n) {
                words.reset(new uint64_t[n]);
                size = n;
            }
            return words.get();
        }
        std::unique_ptr<uint64_t[]> m_keys, m_spare;
        size_t m_keysSize = 0, m_spareSize = 0;
    };

    // Makes the tree of edges: one node per owner, each list in the order of its edges.
    void FromEdges(const std::vector<AssociationEdge>& edges, SortScratch& scratch);
    void FromEdges(const std::vector<AssociationEdge>& edges) {
        SortScratch scratch;
        FromEdges(edges, scratch);
    }
    void FromTree(const AssociationTree& tree);
    // Replaces the contents of tree by this tree's nodes.
    void ToTree(AssociationTree* tree) const;

private:
    std::vector<Node> m_nodes;
    std::vector<AssociationPair> m_targets;
};

// What the three association builders share: reading the statements of one kind out of the
// structure table into a tree, and the steps from which each builder's finishing is made.
//
// The soup, the PPD's defaults and the key definitions are borrowed. A statement whose first key
// (or second key) has no default setting is not read: only keys the model knows take part.
class CAssociationsUtil {
public:
    CAssociationsUtil(CBaseSoup* soup, KVCache* defaults, KeyDefinitions* definitions);
    virtual ~CAssociationsUtil();

    CAssociationsUtil(const CAssociationsUtil&) = delete;
    CAssociationsUtil& operator=(const CAssociationsUtil&) = delete;

    // Normalises, reverses and expands a tree in place, by the rules of the builder.
    virtual void Finish(AssociationTree* tree);
    // Adds the items of the lists with this statement id (PPDParser::kKwUIConstraints,
    // kKwNonUIConstraints, kKwUIActions or kKwUIProxy) from the structure table (size bytes)
    // to the tree. Answers 1 when the walk reached the end of the table, 0 when a list ran past it
    // or a table or tree is missing; what was added before stays.
    virtual int Associate(AssociationTree* tree, int statementId, const BYTE* array, DWORD size);
    // The same, appending the items to edges as AddItem makes them. This and the other
    // operations on edges and flat trees read the definitions and defaults as they were at the
    // first such call.
    int Associate(std::vector<AssociationEdge>* edges, int statementId, const BYTE* array, DWORD size);
    // Finishes the tree of edges into tree, which is cleared first.
    void Finish(const std::vector<AssociationEdge>& edges, FlatTree* tree);
    // Called by the model on every tree it decodes from a stored image; nothing to do here.
    virtual void OnLoaded(AssociationTree* tree);

protected:
    using Pair = AssociationPair;

    // Takes one item read from the table: first is associated with second.
    virtual void AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) = 0;
    // Normalises, reverses and expands a tree in place, by the rules of the builder; scratch is
    // a second tree for the passes.
    virtual void FinishFlat(FlatTree* tree, FlatTree* scratch) = 0;

    // Whether the key is defined at all, and its options in PPD order (null when it has none).
    bool IsDefined(SoupSlotID key) const;
    const std::vector<COptData>* OptionsOf(SoupSlotID key) const;
    bool HasOption(SoupSlotID key, SoupSlotID option) const;
    // A side that names a defined key and either one of its options or, with -1, the whole key
    // (which then must have options).
    bool IsValidSide(const Pair& side) const;

    // The finishing passes; each clears its destination first and walks the source in pair
    // order, passing over nodes that have no list.
    //
    // Groups each node's targets by key: a defined key keeps its options (ascending, without
    // repeats) while they are fewer than all of its options, else it stands as a whole (-1).
    // keepUndefined: keys without definition keep their options and keys come in the order they
    // first appear; otherwise they are dropped and keys come in slot order.
    void Normalise(const FlatTree& source, FlatTree* destination, bool keepUndefined) const;
    // Every target gets the node it was listed under.
    void Reverse(const FlatTree& source, FlatTree* destination) const;
    // Whole-key targets become the key's options (ExpandWholeKey). checked: nodes and targets
    // whose option is not one of their key's are dropped, so whole-key nodes go. Every node
    // passed on is made, even when its list comes out empty (it then has none).
    void Expand(const FlatTree& source, FlatTree* destination, bool checked) const;
    // Each node gets the targets reachable from it in up to seven steps, the deepest first.
    void CloseOver(const FlatTree& source, FlatTree* destination) const;

    // Pushes (key, option) onto the last node of destination for every option of the key but
    // one: the first that is "None", "Off", "False" or the key's default.
    void ExpandWholeKey(FlatTree* destination, SoupSlotID key) const;

    // What the passes ask of the definitions and defaults: made again at the start of each
    // operation on an AssociationTree (the caller may have changed them in between), and once,
    // at the first call, for the operations on edges and flat trees, whose caller changes
    // neither while it uses the builder.
    void IndexDefinitions();
    void IndexOnce() {
        if (!m_indexed)
            IndexDefinitions();
    }

    CBaseSoup* m_soup;
    KVCache* m_defaults;
    KeyDefinitions* m_definitions;
    // Slots of the neutral option words "False", "None" and "Off" (-1 when the soup has none).
    SoupSlotID m_false;
    SoupSlotID m_none;
    SoupSlotID m_off;

private:
    struct KeyInfo {
        SoupSlotID key;
        const std::vector<COptData>* options = nullptr;  // the definitions' list, or null
        SoupSlotID defaultOption;                        // the default setting's option
        bool defined = false;                            // the definitions hold the key
        bool hasDefault = false;                         // the defaults hold a setting of the key
    };
    // What the index holds of a key, or null.
    const KeyInfo* Info(SoupSlotID key) const;
    bool HasDefault(SoupSlotID key) const {
        const KeyInfo* info = Info(key);
        return info && info->hasDefault;
    }
    void Follow(const FlatTree& source, FlatTree* destination, const Pair& target, int depth) const;

    std::vector<KeyInfo> m_keys;    // in ascending key order
    std::vector<uint32_t> m_keyAt;  // by key slot: 1 + the key's index in m_keys, 0 for none
    bool m_dense = true;            // m_keyAt covers every key; else keys are searched in m_keys
    bool m_indexed = false;
    std::vector<uint64_t> m_optionTable;  // every defined (key, option), hashed
    int m_optionBits = 0;

protected:
    // Scratch vectors: edges of the tree-based Associate, Reverse and SubstituteKey; the sides of
    // CActionUtil::AddItem.
    mutable std::vector<AssociationEdge> m_edges;
    // The sort keys and the second tree of the passes, kept from one pass to the next.
    mutable FlatTree::SortScratch m_sort;
    mutable std::vector<uint32_t> m_nodeOf;  // of Reverse
    FlatTree m_scratchTree;
    std::vector<Pair> m_sides[2];
};

// Options that may not be chosen together. The finished tree maps every concrete (key, option)
// to the concrete pairs it conflicts with, in the direction the statement was written.
class ConstraintUtil : public CAssociationsUtil {
public:
    using CAssociationsUtil::CAssociationsUtil;

    // The print-size views of a finished constraint tree: a copy of its concrete nodes in which
    // the key from is replaced by to, in node keys and in list elements; nodes that fall together
    // have their lists joined in walking order. The destination is cleared first.
    static void SubstituteKey(const AssociationTree& source, const KeyDefinitions* definitions, SoupSlotID from,
                              SoupSlotID to, AssociationTree* destination);
    // The same over flat trees, with this builder's definitions.
    void SubstituteKey(const FlatTree& source, SoupSlotID from, SoupSlotID to, FlatTree* destination);

protected:
    void AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) override;
    void FinishFlat(FlatTree* tree, FlatTree* scratch) override;
};

// Keys that stand for another key's options: the first side is kept as written.
class CProxyUtil : public CAssociationsUtil {
public:
    using CAssociationsUtil::CAssociationsUtil;

protected:
    void AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) override;
    void FinishFlat(FlatTree* tree, FlatTree* scratch) override;
};

// Options that choosing another option brings along; finishing closes the tree over chains of
// actions up to seven steps long.
class CActionUtil : public CAssociationsUtil {
public:
    using CAssociationsUtil::CAssociationsUtil;

protected:
    void AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) override;
    void FinishFlat(FlatTree* tree, FlatTree* scratch) override;
};
