// The association trees of a PPD: constraints ("*UIConstraints", "*NonUIConstraints"), actions
// ("*UIActions") and proxies ("*UIProxy"), read from the structure table and finished into the
// form the settings model stores and the constraint resolver walks.
#pragma once

#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "driver/framework/PPDStatement.h"
#include "w32types.h"

#include <vector>

class CBaseSoup;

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
    virtual void Finish(AssociationTree* tree) = 0;
    // Adds the items of the lists with this statement id (PPDParser::kKwUIConstraints,
    // kKwNonUIConstraints, kKwUIActions or kKwUIProxy) from the structure table (size bytes)
    // to the tree. Answers 1 when the walk reached the end of the table, 0 when a list ran past it
    // or a table or tree is missing; what was added before stays.
    virtual int Associate(AssociationTree* tree, int statementId, const BYTE* array, DWORD size);
    // Called by the model on every tree it decodes from a stored image; nothing to do here.
    virtual void OnLoaded(AssociationTree* tree);

protected:
    using Pair = std::pair<SoupSlotID, SoupSlotID>;

    // Takes one item read from the table: first is associated with second.
    virtual void AddItem(AssociationTree* tree, const Pair& first, const Pair& second) = 0;

    // Whether the key is defined at all, and its options in PPD order (null when it has none).
    bool IsDefined(SoupSlotID key) const;
    const std::vector<COptData>* OptionsOf(SoupSlotID key) const;
    bool HasOption(SoupSlotID key, SoupSlotID option) const;
    // A side that names a defined key and either one of its options or, with -1, the whole key
    // (which then must have options).
    bool IsValidSide(const Pair& side) const;

    // The finishing steps; each clears its destination first and walks the source in pair order.
    //
    // Groups each node's targets by key: a defined key keeps its options (ascending, without
    // repeats) while they are fewer than all of its options, else it stands as a whole (-1).
    // keepUndefined: keys without definition keep their options and keys come in the order they
    // first appear; otherwise they are dropped and keys come in slot order.
    void Normalise(const AssociationTree& source, AssociationTree* destination, bool keepUndefined) const;
    // Every target gets the node it was listed under.
    void Reverse(const AssociationTree& source, AssociationTree* destination) const;
    // Whole-key targets become the key's options (ExpandWholeKey). checked: nodes and targets
    // whose option is not one of their key's are dropped, so whole-key nodes go.
    void Expand(const AssociationTree& source, AssociationTree* destination, bool checked) const;
    // Each node gets the targets reachable from it in up to seven steps, the deepest first.
    void CloseOver(const AssociationTree& source, AssociationTree* destination) const;

    // Appends (key, option) to the list of node for every option of the key but one: the first
    // that is "None", "Off", "False" or the key's default. out is the node's list, made with the
    // first option appended.
    void ExpandWholeKey(AssociationTree* destination, const Pair& node, SoupSlotID key,
                        AssociationTree::List*& out) const;

    CBaseSoup* m_soup;
    KVCache* m_defaults;
    KeyDefinitions* m_definitions;
    // Slots of the neutral option words "False", "None" and "Off" (-1 when the soup has none).
    SoupSlotID m_false;
    SoupSlotID m_none;
    SoupSlotID m_off;

private:
    void Follow(const AssociationTree& source, AssociationTree* destination, const Pair& owner, const Pair& target,
                int depth) const;
};

// Options that may not be chosen together. The finished tree maps every concrete (key, option)
// to the concrete pairs it conflicts with, in the direction the statement was written.
class ConstraintUtil : public CAssociationsUtil {
public:
    using CAssociationsUtil::CAssociationsUtil;

    void Finish(AssociationTree* tree) override;

    // The print-size views of a finished constraint tree: a copy of its concrete nodes in which
    // the key from is replaced by to, in node keys and in list elements; nodes that fall together
    // have their lists joined in walking order. The destination is cleared first.
    static void SubstituteKey(const AssociationTree& source, const KeyDefinitions* definitions, SoupSlotID from,
                              SoupSlotID to, AssociationTree* destination);

protected:
    void AddItem(AssociationTree* tree, const Pair& first, const Pair& second) override;
};

// Keys that stand for another key's options: the first side is kept as written.
class CProxyUtil : public CAssociationsUtil {
public:
    using CAssociationsUtil::CAssociationsUtil;

    void Finish(AssociationTree* tree) override;

protected:
    void AddItem(AssociationTree* tree, const Pair& first, const Pair& second) override;
};

// Options that choosing another option brings along; finishing closes the tree over chains of
// actions up to seven steps long.
class CActionUtil : public CAssociationsUtil {
public:
    using CAssociationsUtil::CAssociationsUtil;

    void Finish(AssociationTree* tree) override;

protected:
    void AddItem(AssociationTree* tree, const Pair& first, const Pair& second) override;
};
