#include "AssociationsUtil.h"

#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/Soup.h"

#include <algorithm>
#include <utility>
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

    void Group(std::span<const Pair> list, bool firstAppearance) {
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

// Key slots below this bound are indexed directly; a larger one makes the index search.
constexpr int32_t kDenseKeyLimit = 1 << 16;

// Below this many edges a comparison sort is the faster.
constexpr size_t kRadixSortMinimum = 2048;

// Sorts n words by their high 32 bits, keeping the order of words with equal high bits, in
// passes of 11 bits over the bits that highBits (all the high words or-ed together) uses. The
// sorted words end in scratch's keys.
void SortByHighWord(FlatTree::SortScratch& scratch, size_t n, uint64_t highBits) {
    constexpr int kDigitBits = 11;
    constexpr size_t kDigits = size_t(1) << kDigitBits;
    size_t counts[kDigits];
    for (int shift = 32; shift < 64 && (highBits >> (shift - 32)) != 0; shift += kDigitBits) {
        const uint64_t* words = scratch.Keys(n);
        uint64_t* sorted = scratch.Spare(n);
        std::fill(counts, counts + kDigits, 0);
        for (size_t i = 0; i < n; ++i)
            ++counts[(words[i] >> shift) & (kDigits - 1)];
        size_t start = 0;
        for (size_t& count : counts)
            start += std::exchange(count, start);
        for (size_t i = 0; i < n; ++i)
            sorted[counts[(words[i] >> shift) & (kDigits - 1)]++] = words[i];
        scratch.SwapKeys();
    }
}

// A (key, option) pair as one word, and its place in a table of 2^bits words. No stored pair has
// an invalid option, so the word of (-1, -1) marks a free place.
uint64_t PackPair(SoupSlotID key, SoupSlotID option) {
    return uint64_t(uint32_t(key.Value())) << 32 | uint32_t(option.Value());
}
constexpr uint64_t kNoPair = ~uint64_t(0);
size_t PairHash(uint64_t pair, int bits) { return size_t((pair * 0x9E3779B97F4A7C15ull) >> (64 - bits)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// FlatTree

const FlatTree::Node* FlatTree::Find(const AssociationPair& owner) const {
    const auto at = std::lower_bound(m_nodes.begin(), m_nodes.end(), owner,
                                     [](const Node& node, const AssociationPair& pair) { return node.owner < pair; });
    return at != m_nodes.end() && at->owner == owner && at->hasList ? &*at : nullptr;
}

namespace {

// Fills tree (cleared first) with n items, itemAt(i) giving the edge of item i: one node per
// owner, each list in the order of the items. The items are put in order by sorting (owner,
// position) keys, which keeps each owner's items in their order. Slots of table records (-1 to
// 65534) make the key one word.
template <class ItemAt>
void FillFromItems(FlatTree& tree, size_t n, const ItemAt& itemAt, FlatTree::SortScratch& scratch) {
    tree.Clear();
    tree.Reserve(n, n);
    const auto add = [&](const AssociationEdge& edge, bool newOwner) {
        if (newOwner)
            tree.Open(edge.owner, false);
        if (edge.hasTarget)
            tree.Push(edge.target);
    };
    const auto isShort = [](SoupSlotID slot) { return uint32_t(slot.Value() + 1) < 0x10000u; };
    bool shortSlots = n < 0x100000000u;
    for (size_t i = 0; shortSlots && i < n; ++i) {
        const AssociationPair owner = itemAt(i).owner;
        shortSlots = isShort(owner.first) && isShort(owner.second);
    }
    if (shortSlots) {
        const auto word = [](const AssociationPair& pair) {
            return uint64_t(uint32_t(pair.first.Value() + 1) << 16 | uint32_t(pair.second.Value() + 1));
        };
        uint64_t* keys = scratch.Keys(n);
        uint64_t highest = 0;
        for (size_t i = 0; i < n; ++i) {
            keys[i] = word(itemAt(i).owner) << 32 | i;
            highest |= keys[i];
        }
        if (n < kRadixSortMinimum)
            std::sort(keys, keys + n);
        else
            SortByHighWord(scratch, n, highest >> 32);
        keys = scratch.Keys(n);
        for (size_t i = 0; i < n; ++i)
            add(itemAt(uint32_t(keys[i])), i == 0 || keys[i] >> 32 != keys[i - 1] >> 32);
        return;
    }
    std::vector<std::pair<AssociationPair, size_t>>& order = scratch.wide;
    order.resize(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = {itemAt(i).owner, i};
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (size_t i = 0; i < n; ++i)
        add(itemAt(order[i].second), i == 0 || order[i].first != order[i - 1].first);
}

}  // namespace

void FlatTree::FromEdges(const std::vector<AssociationEdge>& edges, SortScratch& scratch) {
    FillFromItems(*this, edges.size(), [&edges](size_t i) -> const AssociationEdge& { return edges[i]; }, scratch);
}

void FlatTree::FromTree(const AssociationTree& tree) {
    Clear();
    for (auto node = tree.Begin(); node != tree.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        Open(node->first, list != nullptr);
        if (list)
            for (const COptConstraints& target : *list)
                Push(target);
    }
}

void FlatTree::ToTree(AssociationTree* tree) const {
    tree->Clear();
    for (const Node& node : m_nodes) {
        if (!node.hasList) {
            tree->SetKeyData(node.owner, node.owner.first);
            continue;
        }
        AssociationTree::List& list = tree->ListOf(node.owner, node.owner.first);
        list.reserve(node.end - node.begin);
        for (const Pair& target : ListOf(node))
            list.push_back(COptConstraints(target));
    }
}

// ---------------------------------------------------------------------------------------------
// CAssociationsUtil

CAssociationsUtil::CAssociationsUtil(CBaseSoup* soup, KVCache* defaults, KeyDefinitions* definitions)
    : m_soup(soup), m_defaults(defaults), m_definitions(definitions) {
    if (m_soup) {
        m_false = m_soup->GetWellKnown(kWellKnownFalse, TRUE);
        m_none = m_soup->GetWellKnown(kWellKnownNone, TRUE);
        m_off = m_soup->GetWellKnown(kWellKnownOff, TRUE);
    }
}

CAssociationsUtil::~CAssociationsUtil() = default;

void CAssociationsUtil::IndexDefinitions() {
    m_indexed = true;
    m_keys.clear();
    size_t optionCount = 0;
    // Both maps walk in ascending key order: one merge gives the keys in order.
    KeyDefinitions::Position definition;
    KVCache::Position setting;
    if (m_definitions)
        definition = m_definitions->Begin();
    if (m_defaults)
        setting = m_defaults->Begin();
    const auto definitionsLeft = [&] { return m_definitions && definition != m_definitions->End(); };
    const auto defaultsLeft = [&] { return m_defaults && setting != m_defaults->End(); };
    while (definitionsLeft() || defaultsLeft()) {
        const bool takeDefinition = definitionsLeft() && (!defaultsLeft() || definition->first <= setting->first);
        const bool takeSetting = defaultsLeft() && (!definitionsLeft() || setting->first <= definition->first);
        KeyInfo info;
        info.key = takeDefinition ? definition->first : setting->first;
        if (takeDefinition) {
            const KeyDefinitions::Node& node = definition->second;
            info.defined = node.Data() || node.Options();
            info.options = node.Options();
            optionCount += info.options ? info.options->size() : 0;
            ++definition;
        }
        if (takeSetting) {
            if (const CKeySetting* value = setting->second.Get()) {
                info.hasDefault = true;
                info.defaultOption = value->GetOptionID();
            }
            ++setting;
        }
        m_keys.push_back(info);
    }
    // Every (key, option) pair with a valid option, in an open-addressed table at most half full.
    int bits = 4;
    while ((size_t(1) << bits) < 2 * optionCount)
        ++bits;
    m_optionBits = bits;
    m_optionTable.assign(size_t(1) << bits, kNoPair);
    for (const KeyInfo& info : m_keys) {
        if (!info.options)
            continue;
        for (const COptData& data : *info.options) {
            const SoupSlotID option = data.GetOption();
            if (option.IsInvalid())
                continue;
            const uint64_t pair = PackPair(info.key, option);
            for (size_t at = PairHash(pair, bits);; at = (at + 1) & (m_optionTable.size() - 1)) {
                if (m_optionTable[at] == pair)
                    break;
                if (m_optionTable[at] == kNoPair) {
                    m_optionTable[at] = pair;
                    break;
                }
            }
        }
    }
    m_dense = m_keys.empty() || (m_keys.front().key.IsValid() && m_keys.back().key.Value() < kDenseKeyLimit);
    m_keyAt.clear();
    if (m_dense) {
        m_keyAt.resize(m_keys.empty() ? 0 : size_t(m_keys.back().key.Value()) + 1, 0);
        for (size_t i = 0; i < m_keys.size(); ++i)
            m_keyAt[size_t(m_keys[i].key.Value())] = uint32_t(i + 1);
    }
}

const CAssociationsUtil::KeyInfo* CAssociationsUtil::Info(SoupSlotID key) const {
    if (m_dense) {
        const size_t slot = size_t(key.Value());
        const uint32_t at = key.IsValid() && slot < m_keyAt.size() ? m_keyAt[slot] : 0;
        return at ? &m_keys[at - 1] : nullptr;
    }
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key,
                                     [](const KeyInfo& info, SoupSlotID k) { return info.key < k; });
    return at != m_keys.end() && at->key == key ? &*at : nullptr;
}

int CAssociationsUtil::Associate(AssociationTree* tree, int statementId, const BYTE* array, DWORD size) {
    if (!tree)
        return 0;
    IndexDefinitions();
    m_edges.clear();
    const int result = Associate(&m_edges, statementId, array, size);
    for (const AssociationEdge& edge : m_edges) {
        tree->SetKeyData(edge.owner, edge.owner.first);
        if (edge.hasTarget)
            tree->AddOption(edge.owner, COptConstraints(edge.target));
    }
    return result;
}

int CAssociationsUtil::Associate(std::vector<AssociationEdge>* edges, int statementId, const BYTE* array,
                                 DWORD size) {
    using Words = StructureRecord::Row::Words;
    if (!edges || !array || size < PPDParser::StructureTable::kHeaderSize)
        return 0;
    IndexOnce();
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
                if (s1.IsInvalid() || s2.IsInvalid() || !HasDefault(s1))
                    continue;
                // A second word that names a key makes the first key stand as a whole.
                const bool secondIsKey = HasDefault(s2);
                const Pair first = secondIsKey ? Pair(s1, SoupSlotID()) : Pair(s1, s2);
                const Pair second = secondIsKey ? Pair(s2, s3) : Pair(s3, s4);
                if (second.first.IsInvalid() || !HasDefault(second.first))
                    continue;
                AddItem(edges, first, second);
            }
        }
        at += StructureRecord::SizeFor(count);
    }
    return 1;
}

void CAssociationsUtil::Finish(AssociationTree* tree) {
    if (!tree)
        return;
    IndexDefinitions();
    FlatTree flat;
    flat.FromTree(*tree);
    FinishFlat(&flat, &m_scratchTree);
    flat.ToTree(tree);
}

void CAssociationsUtil::Finish(const std::vector<AssociationEdge>& edges, FlatTree* tree) {
    if (!tree)
        return;
    IndexOnce();
    tree->FromEdges(edges, m_sort);
    FinishFlat(tree, &m_scratchTree);
}

void CAssociationsUtil::OnLoaded(AssociationTree*) {}

bool CAssociationsUtil::IsDefined(SoupSlotID key) const {
    const KeyInfo* info = Info(key);
    return info && info->defined;
}

const std::vector<COptData>* CAssociationsUtil::OptionsOf(SoupSlotID key) const {
    const KeyInfo* info = Info(key);
    return info ? info->options : nullptr;
}

bool CAssociationsUtil::HasOption(SoupSlotID key, SoupSlotID option) const {
    if (option.IsInvalid())
        return false;
    const uint64_t pair = PackPair(key, option);
    for (size_t at = PairHash(pair, m_optionBits);; at = (at + 1) & (m_optionTable.size() - 1)) {
        if (m_optionTable[at] == pair)
            return true;
        if (m_optionTable[at] == kNoPair)
            return false;
    }
}

bool CAssociationsUtil::IsValidSide(const Pair& side) const {
    const KeyInfo* info = Info(side.first);
    if (!info || !info->defined)
        return false;
    if (side.second.IsInvalid())
        return info->options && !info->options->empty();
    return HasOption(side.first, side.second);
}

void CAssociationsUtil::Normalise(const FlatTree& source, FlatTree* destination, bool keepUndefined) const {
    destination->Clear();
    Grouped grouped;
    for (const FlatTree::Node& node : source.Nodes()) {
        if (!node.hasList)
            continue;
        grouped.Group(source.ListOf(node), keepUndefined);
        bool opened = false;  // the owner's node is made with its first target
        for (const Grouped::Run& run : grouped.Runs()) {
            const SoupSlotID key = run.key;
            const KeyInfo* info = Info(key);
            const bool defined = info && info->defined;
            if (!defined && !keepUndefined)
                continue;
            if (!opened) {
                destination->Open(node.owner, true);
                opened = true;
            }
            const size_t optionCount = info && info->options ? info->options->size() : 0;
            // Targets that cover every option of a defined key stand for the key as a whole.
            if (defined && run.end - run.begin >= optionCount) {
                destination->Push(Pair(key, SoupSlotID()));
                continue;
            }
            for (size_t i = run.begin; i < run.end; ++i)
                destination->Push(Pair(key, grouped.Targets()[i].second));
        }
    }
}

void CAssociationsUtil::Reverse(const FlatTree& source, FlatTree* destination) const {
    // Every target of the source lies in the list of a node, in walk order: each gets the node
    // it was listed under.
    const std::vector<FlatTree::Node>& nodes = source.Nodes();
    const std::span<const Pair> targets = source.Targets();
    m_nodeOf.resize(targets.size());
    for (size_t n = 0; n < nodes.size(); ++n)
        std::fill(m_nodeOf.begin() + nodes[n].begin, m_nodeOf.begin() + nodes[n].end, uint32_t(n));
    FillFromItems(
        *destination, targets.size(),
        [&](size_t i) { return AssociationEdge{targets[i], nodes[m_nodeOf[i]].owner, true}; }, m_sort);
}

void CAssociationsUtil::ExpandWholeKey(FlatTree* destination, SoupSlotID key) const {
    const KeyInfo* info = Info(key);
    if (!info || !info->options)
        return;
    const SoupSlotID defaultOption = info->hasDefault ? info->defaultOption : SoupSlotID();
    bool leftOut = false;
    for (const COptData& data : *info->options) {
        const SoupSlotID option = data.GetOption();
        if (!leftOut && option.IsValid() &&
            (option == m_none || option == m_off || option == m_false || option == defaultOption)) {
            leftOut = true;
            continue;
        }
        destination->Push(Pair(key, option));
    }
}

void CAssociationsUtil::Expand(const FlatTree& source, FlatTree* destination, bool checked) const {
    destination->Clear();
    for (const FlatTree::Node& node : source.Nodes()) {
        if (!node.hasList)
            continue;
        const Pair& owner = node.owner;
        if (checked && !HasOption(owner.first, owner.second))
            continue;
        destination->Open(owner, false);
        for (const Pair& target : source.ListOf(node)) {
            if (target.second.IsInvalid())
                ExpandWholeKey(destination, target.first);
            else if (!checked || HasOption(target.first, target.second))
                destination->Push(target);
        }
    }
}

void CAssociationsUtil::CloseOver(const FlatTree& source, FlatTree* destination) const {
    destination->Clear();
    for (const FlatTree::Node& node : source.Nodes()) {
        if (!node.hasList)
            continue;
        bool opened = false;
        for (const Pair& target : source.ListOf(node)) {
            if (target == node.owner)
                continue;
            if (!opened) {
                destination->Open(node.owner, true);
                opened = true;
            }
            Follow(source, destination, target, kActionFollowDepth);
        }
    }
}

// Pushes what target brings along (deepest first), then target itself, onto the last node of
// destination. Cycles are cut only by the depth.
void CAssociationsUtil::Follow(const FlatTree& source, FlatTree* destination, const Pair& target, int depth) const {
    if (depth >= 0) {
        if (const FlatTree::Node* node = source.Find(target)) {
            for (const Pair& next : source.ListOf(*node))
                Follow(source, destination, next, depth - 1);
        }
    }
    destination->Push(target);
}

void ConstraintUtil::AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) {
    if (!IsValidSide(first) || !IsValidSide(second))
        return;
    edges->push_back({first, second, true});
}

void ConstraintUtil::FinishFlat(FlatTree* tree, FlatTree* scratch) {
    Normalise(*tree, scratch, false);
    Reverse(*scratch, tree);
    Normalise(*tree, scratch, false);
    Expand(*scratch, tree, true);
    Reverse(*tree, scratch);
    Expand(*scratch, tree, true);
}

void ConstraintUtil::SubstituteKey(const AssociationTree& source, const KeyDefinitions* definitions,
                                   SoupSlotID from, SoupSlotID to, AssociationTree* destination) {
    if (!destination)
        return;
    destination->Clear();
    if (!definitions)
        return;
    // Only the definitions are read.
    ConstraintUtil util(nullptr, nullptr, const_cast<KeyDefinitions*>(definitions));
    FlatTree flat, view;
    flat.FromTree(source);
    util.SubstituteKey(flat, from, to, &view);
    view.ToTree(destination);
}

void ConstraintUtil::SubstituteKey(const FlatTree& source, SoupSlotID from, SoupSlotID to, FlatTree* destination) {
    if (!destination)
        return;
    destination->Clear();
    if (!m_definitions)
        return;
    IndexOnce();
    const auto substitute = [&](SoupSlotID key) { return key == from ? to : key; };
    // The nodes taken are the concrete ones; those of the key from (one run, in option order)
    // become nodes of the key to and are merged into the others in one walk. A node that falls
    // on a node of to joins its list in the order of the source walk: the lower key's first.
    const auto taken = [&](const FlatTree::Node& node) {
        return node.hasList && HasOption(node.owner.first, node.owner.second);
    };
    const std::vector<FlatTree::Node>& nodes = source.Nodes();
    const bool moves = from != to;
    const auto isMoved = [&](const FlatTree::Node& node) { return moves && node.owner.first == from; };
    const auto movedBegin = std::find_if(nodes.begin(), nodes.end(), isMoved);
    const auto movedEnd = std::find_if_not(movedBegin, nodes.end(), isMoved);
    auto stay = nodes.begin();
    auto moved = movedBegin;
    const auto next = [&](auto& at, auto end, bool skipMoved) {
        while (at != end && (!taken(*at) || (skipMoved && at >= movedBegin && at < movedEnd)))
            ++at;
    };
    const auto append = [&](const FlatTree::Node& node) {
        for (const Pair& target : source.ListOf(node))
            destination->Push(Pair(substitute(target.first), target.second));
    };
    const bool movedFirst = from < to;
    for (next(stay, nodes.end(), true), next(moved, movedEnd, false); stay != nodes.end() || moved != movedEnd;) {
        const Pair movedOwner = moved != movedEnd ? Pair(to, moved->owner.second) : Pair();
        const bool takeStay = stay != nodes.end() && (moved == movedEnd || stay->owner <= movedOwner);
        const bool takeMoved = moved != movedEnd && (stay == nodes.end() || movedOwner <= stay->owner);
        destination->Open(takeStay ? stay->owner : movedOwner, false);
        if (takeStay && takeMoved && movedFirst) {
            append(*moved);
            append(*stay);
        } else {
            if (takeStay)
                append(*stay);
            if (takeMoved)
                append(*moved);
        }
        if (takeStay)
            next(++stay, nodes.end(), true);
        if (takeMoved)
            next(++moved, movedEnd, false);
    }
}

void CProxyUtil::AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) {
    if (!IsValidSide(second))
        return;
    edges->push_back({first, second, true});
}

void CProxyUtil::FinishFlat(FlatTree* tree, FlatTree* scratch) {
    Normalise(*tree, scratch, true);
    Expand(*scratch, tree, false);
}

void CActionUtil::AddItem(std::vector<AssociationEdge>* edges, const Pair& first, const Pair& second) {
    // A defined key stands for the options it names (all of them for the whole key); a key the
    // definitions do not know stays as written.
    const auto expand = [this](const Pair& side, std::vector<Pair>& pairs) {
        pairs.clear();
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
    };
    std::vector<Pair>& sources = m_sides[0];
    std::vector<Pair>& targets = m_sides[1];
    expand(first, sources);
    expand(second, targets);
    for (const Pair& source : sources)
        for (const Pair& target : targets)
            edges->push_back({source, target, true});
}

void CActionUtil::FinishFlat(FlatTree* tree, FlatTree* scratch) {
    Normalise(*tree, scratch, true);
    Expand(*scratch, tree, false);
    CloseOver(*tree, scratch);
    Expand(*scratch, tree, false);
}
