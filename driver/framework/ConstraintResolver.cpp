/*
 * Decides whether proposed key and option choices break a constraint and, if so, hunts for
 * replacements that don't. ResolveChange resets the shared search state and enters Search, which
 * tests the proposal with Check, then tries the candidates that AddConflict gathered and calls
 * itself for a deeper look. The proposal is both working copy and answer: when the result is 1, it
 * holds the settings that passed. The caller's conflict set keeps the findings for the original
 * proposal.
 */
#include "driver/framework/ConstraintResolver.h"

#include <vector>

namespace {

// How many times the trials may cycle the candidates: once checking each trial, once searching
// deeper from each trial that sets keys the proposal did not.
constexpr int kPasses = 2;

// An option that may not be chosen.
bool IsExcluded(const KeyDefinitions& definitions, SoupSlotID key, SoupSlotID option) {
    const COptData* data = definitions.FindOption(key, option);
    return data && data->GetExclusion() != 0;
}

}  // namespace

ConstraintResolver::ConstraintResolver(KVCache* current, AssociationTree* constraints, KeyDefinitions* definitions)
    : m_current(current), m_constraints(constraints), m_definitions(definitions) {}

ConstraintResolver::~ConstraintResolver() = default;

int ConstraintResolver::ResolveChange(KVCache* proposal, ConflictSet* conflicts, int, BOOL keepProposed) {
    if (conflicts)
        conflicts->Clear();
    if (!IsValid() || !proposal || !conflicts)
        return 0;
    m_keepProposed = keepProposed;
    m_depth = 0;
    return Search(proposal, conflicts);
}

int ConstraintResolver::Search(KVCache* proposal, ConflictSet* conflicts) {
    if (!proposal)
        return 0;
    const KVCache start(*proposal);
    conflicts->Clear();
    ++m_depth;
    int result = 0;
    if (m_depth < kMaxDepth) {
        result = Check(start, conflicts);
        if (result != 1) {
            // One cursor per conflicting key that has candidates; the trials move them in lock
            // step rather than trying every combination.
            struct Cursor {
                SoupSlotID key;
                // Points into the conflict set, which must therefore stay unchanged while the
                // trials run; this is why they check into a fresh set.
                const ConflictSet::List* candidates;
                size_t next;
            };
            std::vector<Cursor> cursors;
            for (auto node = conflicts->Begin(); node != conflicts->End(); ++node) {
                const ConflictSet::List* candidates = node->second.Options();
                if (candidates && !candidates->empty())
                    cursors.push_back({node->first, candidates, 0});
            }
            int pass = 0;
            while (pass < kPasses && result != 1) {
                proposal->Assign(&start);
                // Stays true when all cursors wrap in the same trial, which ends the pass with the
                // cursors back at 0. Lists of 2 and 4 options give four trials, (0,0), (1,1),
                // (0,2) and (1,3), not eight. With no cursors it stays true at once, so the loop
                // still ends.
                bool allWrapped = true;
                for (Cursor& cursor : cursors) {
                    const CKeyOldSetting trial(cursor.key, (*cursor.candidates)[cursor.next]);
                    proposal->Set(&trial);
                    if (++cursor.next == cursor.candidates->size())
                        cursor.next = 0;
                    else
                        allWrapped = false;
                }
                if (pass == 0) {
                    ConflictSet fresh;
                    result = Check(*proposal, &fresh);
                } else if (!(*proposal == start)) {
                    ConflictSet fresh;
                    result = Search(proposal, &fresh);
                }
                if (allWrapped)
                    ++pass;
            }
        }
    }
    --m_depth;
    return result;
}

int ConstraintResolver::Check(const KVCache& proposal, ConflictSet* conflicts) {
    // The settings as they would be are the proposal over the current values; a key's value is
    // looked up in that order rather than merged into a copy for every trial.
    const auto held = [&](SoupSlotID key) -> const CKeySetting* {
        const CKeySetting* setting = proposal.Find(key);
        return setting ? setting : m_current->Find(key);
    };
    conflicts->Clear();
    for (auto it = proposal.Begin(); it != proposal.End(); ++it) {
        const CKeySetting* setting = proposal.At(it);
        if (!setting)
            continue;
        const auto [key, option] = setting->GetKeyValue();
        if (!m_definitions->FindKey(key) && !m_definitions->Find(key))
            continue;
        if (IsExcluded(*m_definitions, key, option))
            AddConflict(proposal, conflicts, key);
        // Constraints are followed from proposed settings alone; a current setting counts merely
        // as a target. If (A, 1) lists (B, 2), proposing A=1 while B is held at 2 reports B, not
        // A.
        const AssociationTree::List* targets = m_constraints->Find({key, option});
        if (!targets)
            continue;
        for (const COptConstraints& target : *targets) {
            if (target.first.IsInvalid())
                continue;
            const CKeySetting* value = held(target.first);
            if (value && value->GetOptionID() == target.second)
                AddConflict(proposal, conflicts, target.first);
        }
    }
    return conflicts->IsEmpty() ? 1 : 0;
}

void ConstraintResolver::AddConflict(const KVCache& proposal, ConflictSet* conflicts, SoupSlotID key) {
    if (!IsValid() || conflicts->FindKey(key))
        return;
    // The key is recorded before its candidates are considered, because Check fails a proposal
    // when the set is not empty. A key without candidates thus still counts.
    conflicts->SetKeyData(key, key);
    const CKeyData* data = m_definitions->FindKey(key);
    const std::vector<COptData>* options = m_definitions->Find(key);
    if (!data && !options)
        return;
    // Such a key is reported but gets no candidates, so Search leaves it alone. In a deeper search
    // the proposal is the outer trial, so with m_keepProposed the keys which that trial set are
    // fixed as well.
    if ((data && data->GetFlagWord() != 0) || (m_keepProposed && proposal.Find(key)))
        return;
    if (!options)
        return;
    for (const COptData& option : *options) {
        if (option.GetExclusion() == 0)
            conflicts->AddOption(key, option.GetOption());
    }
}

// A nonzero flag word makes AddConflict offer no candidates for the key, so a resolver using these
// definitions won't pick another option for it.
void SetKeyDataFlag(KeyDefinitions* definitions, SoupSlotID key) {
    if (!definitions)
        return;
    if (CKeyData* data = definitions->FindKey(key))
        data->SetFlagWord(1);
}
