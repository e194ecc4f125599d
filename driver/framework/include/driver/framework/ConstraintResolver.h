// Finding the keys that conflict with a proposed change of settings, and options for them that
// remove every conflict.
#pragma once

#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "w32types.h"

// Walks a finished constraint tree over the current settings. It borrows the settings, the
// tree and the key definitions, and lives for one operation of its caller; it is valid only
// when all three are given.
class ConstraintResolver {
public:
    ConstraintResolver(KVCache* current, AssociationTree* constraints, KeyDefinitions* definitions);
    virtual ~ConstraintResolver();

    ConstraintResolver(const ConstraintResolver&) = delete;
    ConstraintResolver& operator=(const ConstraintResolver&) = delete;

    bool IsValid() const { return m_current && m_constraints && m_definitions; }

    // Looks for settings that, applied over the current ones, break no constraint. conflicts
    // receives the keys that conflict with the proposal as passed, each with its candidate
    // options. Answers 1 when a proposal free of conflicts was found (the proposal then holds
    // it), else 0 (the proposal holds the last one tried). With keepProposed, keys that the
    // proposal sets are never offered other options. The third argument carries nothing. An
    // invalid resolver answers 0 and leaves the proposal as it was.
    int ResolveChange(KVCache* proposal, ConflictSet* conflicts, int unused, BOOL keepProposed);

    // Deepest nesting of the search.
    static constexpr int kMaxDepth = 128;

private:
    int Search(KVCache* proposal, ConflictSet* conflicts);
    // 1 when proposal applied over the current settings breaks no constraint; else the keys that
    // must change are in conflicts.
    int Check(const KVCache& proposal, ConflictSet* conflicts);
    void AddConflict(const KVCache& proposal, ConflictSet* conflicts, SoupSlotID key);

    KVCache* m_current;
    AssociationTree* m_constraints;
    KeyDefinitions* m_definitions;
    BOOL m_keepProposed = FALSE;
    int m_depth = 0;
};

// Marks a key so that the resolver never offers it other options.
void SetKeyDataFlag(KeyDefinitions* definitions, SoupSlotID key);
