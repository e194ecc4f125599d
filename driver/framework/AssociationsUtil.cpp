#include "AssociationsUtil.h"

#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/Soup.h"

#include <algorithm>
#include <vector>

namespace {

using Pair = std::pair<SoupSlotID, SoupSlotID>;

// Well-known keywords of the neutral option words.
constexpr int32_t kWellKnownNone = 5036;
constexpr int32_t kWellKnownOff = 5041;
constexpr int32_t kWellKnownFalse = 5057;

using PPDParser::StructureRecord;

// Depth with which the closure over actions follows a target: targets up to seven steps away.
constexpr int kActionFollowDepth = 5;

SoupSlotID SlotOrNone(SHORT slot) {
    return slot < 0 ? SoupSlotID() : SoupSlotID(slot);
}

// The targets of one list grouped by key: each key's options without repeats in ascending
// order (a run of the sorted targets), and the keys either in ascending order or in the order in
// which they first appear. Its vectors are kept from one list to the next.
class Grouped {
public:
    struct Run {
        SoupSlotID key;
        size_t begin, end;  // in Targets()
    };

    void Group(const AssociationTree::List& list, bool firstAppearance) {
        m_targets.assign(list.begin(), list.end());
        std::sort(m_targets.begin(), m_targets.end());
        m_targets.erase(std::unique(m_targets.begin(), m_targets.end()), m_targets.end());
        m_runs.clear();
        for (size_t i = 0; i < m_targets.size();) {
            size_t end = i + 1;
            while (end < m_targets.size() && m_targets[end].first == m_targets[i].first)
                ++end;
            m_runs.push_back({m_targets[i].first, i, end});
            i = end;
        }
        if (!firstAppearance || m_runs.size() < 2)
            return;
        // Each run's first appearance in the list, then the runs in that order.
        m_first.assign(m_runs.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const auto run = std::lower_bound(m_runs.begin(), m_runs.end(), list[i].first,
                                              [](const Run& r, SoupSlotID key) { return r.key < key; });
            size_t& first = m_first[size_t(run - m_runs.begin())];
            first = std::min(first, i);
        }
        m_order.resize(m_runs.size());
        for (size_t i = 0; i < m_order.size(); ++i)
            m_order[i] = i;
        std::sort(m_order.begin(), m_order.end(), [this](size_t a, size_t b) { return m_first[a] < m_first[b]; });
        m_ordered.clear();
        for (size_t i : m_order)
            m_ordered.push_back(m_runs[i]);
        m_runs.swap(m_ordered);
    }

    const std::vector<Run>& Runs() const { return m_runs; }
    const std::vector<Pair>& Targets() const { return m_targets; }

private:
    std::vector<Pair> m_targets;
    std::vector<Run> m_runs;
    std::vector<size_t> m_first;
    std::vector<size_t> m_order;
    std::vector<Run> m_ordered;
};

}  // namespace

CAssociationsUtil::CAssociationsUtil(CBaseSoup* soup, KVCache* defaults, KeyDefinitions* definitions)
    : m_soup(soup), m_defaults(defaults), m_definitions(definitions) {
    if (m_soup) {
        m_false = m_soup->GetWellKnown(kWellKnownFalse, TRUE);
        m_none = m_soup->GetWellKnown(kWellKnownNone, TRUE);
        m_off = m_soup->GetWellKnown(kWellKnownOff, TRUE);
    }
}

CAssociationsUtil::~CAssociationsUtil() = default;

int CAssociationsUtil::Associate(AssociationTree* tree, int statementId, const BYTE* array, DWORD size) {
    using Words = StructureRecord::Row::Words;
    if (!tree || !array || size < PPDParser::StructureTable::kHeaderSize)
        return 0;
    // The records are walked one after the other; the table's directory is not needed.
    uint64_t at = PPDParser::StructureTable::kHeaderSize;
    while (at < size) {
        if (size - at < StructureRecord::kFixedSize)
            return 0;
        const BYTE* list = array + at;
        const int id = SHORT(StructureRecord::Id::Get(list));
        const uint64_t count = StructureRecord::RowCount::Get(list);
        if (at + StructureRecord::Rows::End(count) > size)
            return 0;
        if (id == statementId) {
            for (uint64_t i = 0; i < count; ++i) {
                const BYTE* item = StructureRecord::Rows::At(list, i);
                const SoupSlotID s1 = SlotOrNone(Words::Get(item, 0));
                const SoupSlotID s2 = SlotOrNone(Words::Get(item, 1));
                const SoupSlotID s3 = SlotOrNone(Words::Get(item, 2));
                const SoupSlotID s4 = SlotOrNone(Words::Get(item, 3));
                if (s1.IsInvalid() || s2.IsInvalid() || !m_defaults || !m_defaults->Find(s1))
                    continue;
                // A second word that names a key makes the first key stand as a whole.
                const bool secondIsKey = m_defaults->Find(s2) != nullptr;
                const Pair first = secondIsKey ? Pair(s1, SoupSlotID()) : Pair(s1, s2);
                const Pair second = secondIsKey ? Pair(s2, s3) : Pair(s3, s4);
                if (second.first.IsInvalid() || !m_defaults->Find(second.first))
                    continue;
                AddItem(tree, first, second);
            }
        }
        at += StructureRecord::SizeFor(count);
    }
    return 1;
}

void CAssociationsUtil::OnLoaded(AssociationTree*) {}

bool CAssociationsUtil::IsDefined(SoupSlotID key) const {
    return m_definitions && (m_definitions->FindKey(key) || m_definitions->Find(key));
}

const std::vector<COptData>* CAssociationsUtil::OptionsOf(SoupSlotID key) const {
    return m_definitions ? m_definitions->Find(key) : nullptr;
}

bool CAssociationsUtil::HasOption(SoupSlotID key, SoupSlotID option) const {
    return option.IsValid() && m_definitions && m_definitions->FindOption(key, option);
}

bool CAssociationsUtil::IsValidSide(const Pair& side) const {
    if (!IsDefined(side.first))
        return false;
    if (side.second.IsInvalid()) {
        const std::vector<COptData>* options = OptionsOf(side.first);
        return options && !options->empty();
    }
    return HasOption(side.first, side.second);
}

void CAssociationsUtil::Normalise(const AssociationTree& source, AssociationTree* destination,
                                  bool keepUndefined) const {
    destination->Clear();
    Grouped grouped;
    for (auto node = source.Begin(); node != source.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        if (!list)
            continue;
        const Pair& owner = node->first;
        grouped.Group(*list, keepUndefined);
        AssociationTree::List* out = nullptr;  // the owner's node, made with its first target
        for (const Grouped::Run& run : grouped.Runs()) {
            const SoupSlotID key = run.key;
            const bool defined = IsDefined(key);
            if (!defined && !keepUndefined)
                continue;
            if (!out)
                out = &destination->ListOf(owner, owner.first);
            const std::vector<COptData>* options = OptionsOf(key);
            const size_t optionCount = options ? options->size() : 0;
            // Targets that cover every option of a defined key stand for the key as a whole.
            if (defined && run.end - run.begin >= optionCount) {
                out->push_back(COptConstraints(key, SoupSlotID()));
                continue;
            }
            for (size_t i = run.begin; i < run.end; ++i)
                out->push_back(COptConstraints(key, grouped.Targets()[i].second));
        }
    }
}

void CAssociationsUtil::Reverse(const AssociationTree& source, AssociationTree* destination) const {
    destination->Clear();
    for (auto node = source.Begin(); node != source.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        if (!list)
            continue;
        for (const COptConstraints& target : *list) {
            const Pair reversed(target.first, target.second);
            destination->AddOption(reversed, reversed.first, COptConstraints(node->first));
        }
    }
}

void CAssociationsUtil::ExpandWholeKey(AssociationTree* destination, const Pair& node, SoupSlotID key,
                                       AssociationTree::List*& out) const {
    const std::vector<COptData>* options = OptionsOf(key);
    if (!options)
        return;
    const CKeySetting* fallback = m_defaults ? m_defaults->Find(key) : nullptr;
    const SoupSlotID defaultOption = fallback ? fallback->GetOptionID() : SoupSlotID();
    bool leftOut = false;
    for (const COptData& data : *options) {
        const SoupSlotID option = data.GetOption();
        if (!leftOut && option.IsValid() &&
            (option == m_none || option == m_off || option == m_false || option == defaultOption)) {
            leftOut = true;
            continue;
        }
        if (!out)
            out = &destination->ListOf(node);
        out->push_back(COptConstraints(key, option));
    }
}

void CAssociationsUtil::Expand(const AssociationTree& source, AssociationTree* destination, bool checked) const {
    destination->Clear();
    for (auto node = source.Begin(); node != source.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        if (!list)
            continue;
        const Pair& owner = node->first;
        if (checked && !HasOption(owner.first, owner.second))
            continue;
        destination->SetKeyData(owner, owner.first);
        AssociationTree::List* out = nullptr;  // made with the first target, as AddOption makes it
        for (const COptConstraints& target : *list) {
            if (target.second.IsInvalid()) {
                ExpandWholeKey(destination, owner, target.first, out);
            } else if (!checked || HasOption(target.first, target.second)) {
                if (!out)
                    out = &destination->ListOf(owner);
                out->push_back(COptConstraints(target.first, target.second));
            }
        }
    }
}

void CAssociationsUtil::CloseOver(const AssociationTree& source, AssociationTree* destination) const {
    destination->Clear();
    for (auto node = source.Begin(); node != source.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        if (!list)
            continue;
        const Pair& owner = node->first;
        for (const COptConstraints& target : *list) {
            const Pair pair(target.first, target.second);
            if (pair == owner)
                continue;
            destination->SetKeyData(owner, owner.first);
            Follow(source, destination, owner, pair, kActionFollowDepth);
        }
    }
}

// Appends what target brings along (deepest first), then target itself. Cycles are cut only by
// the depth.
void CAssociationsUtil::Follow(const AssociationTree& source, AssociationTree* destination, const Pair& owner,
                               const Pair& target, int depth) const {
    if (depth >= 0) {
        if (const AssociationTree::List* list = source.Find(target)) {
            for (const COptConstraints& next : *list)
                Follow(source, destination, owner, Pair(next.first, next.second), depth - 1);
        }
    }
    destination->AddOption(owner, COptConstraints(target));
}

void ConstraintUtil::AddItem(AssociationTree* tree, const Pair& first, const Pair& second) {
    if (!IsValidSide(first) || !IsValidSide(second))
        return;
    tree->SetKeyData(first, first.first);
    tree->AddOption(first, COptConstraints(second));
}

void ConstraintUtil::Finish(AssociationTree* tree) {
    if (!tree)
        return;
    AssociationTree scratch;
    Normalise(*tree, &scratch, false);
    Reverse(scratch, tree);
    Normalise(*tree, &scratch, false);
    Expand(scratch, tree, true);
    Reverse(*tree, &scratch);
    Expand(scratch, tree, true);
}

void ConstraintUtil::SubstituteKey(const AssociationTree& source, const KeyDefinitions* definitions,
                                   SoupSlotID from, SoupSlotID to, AssociationTree* destination) {
    if (!destination)
        return;
    destination->Clear();
    if (!definitions)
        return;
    const auto substitute = [&](SoupSlotID key) { return key == from ? to : key; };
    for (auto node = source.Begin(); node != source.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        const auto& [key, option] = node->first;
        if (!list || option.IsInvalid() || !definitions->FindOption(key, option))
            continue;
        const Pair owner(substitute(key), option);
        destination->SetKeyData(owner, owner.first);
        for (const COptConstraints& target : *list)
            destination->AddOption(owner, COptConstraints(substitute(target.first), target.second));
    }
}

void CProxyUtil::AddItem(AssociationTree* tree, const Pair& first, const Pair& second) {
    if (!IsValidSide(second))
        return;
    tree->SetKeyData(first, first.first);
    tree->AddOption(first, COptConstraints(second));
}

void CProxyUtil::Finish(AssociationTree* tree) {
    if (!tree)
        return;
    AssociationTree scratch;
    Normalise(*tree, &scratch, true);
    Expand(scratch, tree, false);
}

void CActionUtil::AddItem(AssociationTree* tree, const Pair& first, const Pair& second) {
    // A defined key stands for the options it names (all of them for the whole key); a key the
    // definitions do not know stays as written.
    const auto expand = [this](const Pair& side) {
        std::vector<Pair> pairs;
        if (!IsDefined(side.first)) {
            pairs.push_back(side);
        } else if (side.second.IsInvalid()) {
            if (const std::vector<COptData>* options = OptionsOf(side.first)) {
                for (const COptData& option : *options)
                    pairs.emplace_back(side.first, option.GetOption());
            }
        } else if (HasOption(side.first, side.second)) {
            pairs.push_back(side);
        }
        return pairs;
    };
    const std::vector<Pair> sources = expand(first);
    const std::vector<Pair> targets = expand(second);
    for (const Pair& source : sources) {
        for (const Pair& target : targets) {
            tree->SetKeyData(source, source.first);
            tree->AddOption(source, COptConstraints(target));
        }
    }
}

void CActionUtil::Finish(AssociationTree* tree) {
    if (!tree)
        return;
    AssociationTree scratch;
    Normalise(*tree, &scratch, true);
    Expand(scratch, tree, false);
    CloseOver(*tree, &scratch);
    Expand(scratch, tree, false);
}
