// The part of a settings model that the association tests need, built from a PPD file the way
// the model builder does it: the soup, the defaults and definitions of the option keys (from
// the key tables, in table order 0, 1, 2, 5, 3, 4, 6), the structure table, and the finished
// constraint, action and proxy trees.
#pragma once

#include "AssociationsUtil.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "PPDTestUtil.h"
#include "driver/framework/Soup.h"

#include <map>
#include <string>
#include <vector>

namespace constrainttest {

class Model {
public:
    // Reads the PPD at path and builds everything; false when the PPD could not be read or a
    // table did not read back.
    bool Load(const std::string& path) {
        PPDParser::CPPDSettings settings;
        if (settings.Read(ppdtest::Wide(path).c_str()) != 1)
            return false;
        settings.BuildEntries(settings.Statements(), 1);
        for (int category = 0; category < PPDParser::kCategoryCount; ++category)
            settings.ExpandProxies(category);
        for (int category : {0, 1, 2, 5, 3, 4, 6}) {
            std::vector<BYTE> table(settings.WriteKeyTable(category, Intern, &soup, nullptr, 0));
            settings.WriteKeyTable(category, Intern, &soup, table.data(), DWORD(table.size()));
            PPDParser::CKeyTableView view;
            if (!view.Attach(table.data(), DWORD(table.size())))
                return false;
            for (DWORD i = 0; i < view.RecordCount(); ++i)
                LoadRecord(view.Record(i));
        }
        structure.resize(settings.WriteStructureTable(Intern, &soup, nullptr, 0));
        settings.WriteStructureTable(Intern, &soup, structure.data(), DWORD(structure.size()));

        CProxyUtil proxyUtil(&soup, &defaults, &definitions);
        proxyResult = proxyUtil.Associate(&proxies, PPDParser::kKwUIProxy, structure.data(), DWORD(structure.size()));
        proxyUtil.Finish(&proxies);
        ConstraintUtil constraintUtil(&soup, &defaults, &definitions);
        constraintResult = constraintUtil.Associate(&constraints, PPDParser::kKwUIConstraints, structure.data(),
                                                    DWORD(structure.size())) &
                           constraintUtil.Associate(&constraints, PPDParser::kKwNonUIConstraints, structure.data(),
                                                    DWORD(structure.size()));
        constraintUtil.Finish(&constraints);
        CActionUtil actionUtil(&soup, &defaults, &definitions);
        actionResult = actionUtil.Associate(&actions, PPDParser::kKwUIActions, structure.data(),
                                            DWORD(structure.size()));
        actionUtil.Finish(&actions);
        return true;
    }

    // The slot of a text already in the soup, -1 when it is not.
    SoupSlotID Slot(const std::string& text) { return soup.Find(ppdtest::Wide(text).c_str()); }
    std::string Text(SoupSlotID slot) {
        const WCHAR* text = soup.GetString(slot);
        return slot.IsValid() && text ? ppdtest::Narrow(text) : std::string("-");
    }

    // A tree as text, one node a line: "*A X: *B Y, *B Z"; a whole key shows its option as "*".
    std::string Describe(const AssociationTree& tree) {
        std::string out;
        for (auto node = tree.Begin(); node != tree.End(); ++node) {
            const AssociationTree::List* list = node->second.Options();
            if (!list || list->empty())
                continue;
            out += PairText(node->first) + ":";
            const char* separator = " ";
            for (const COptConstraints& target : *list) {
                out += separator + PairText(target);
                separator = ", ";
            }
            out += "\n";
        }
        return out;
    }

    CStrSoupTmplt<LessSensitive> soup;
    KVCache defaults;
    KeyDefinitions definitions;
    std::vector<BYTE> structure;
    AssociationTree constraints;
    AssociationTree actions;
    AssociationTree proxies;
    int constraintResult = 0;
    int actionResult = 0;
    int proxyResult = 0;

private:
    static SHORT Intern(void* context, std::u16string_view text, uint32_t hash) {
        return text.empty() ? SHORT(-1) : SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text, hash).Value());
    }

    std::string PairText(const std::pair<SoupSlotID, SoupSlotID>& pair) {
        return Text(pair.first) + " " + (pair.second.IsInvalid() ? std::string("*") : Text(pair.second));
    }

    // Option keys only: the association trees name options, and every other kind of key takes
    // part only through its default.
    void LoadRecord(const BYTE* record) {
        std::unique_ptr<CKeyOptSetting> key(CKeyOptSetting::Create(&soup, record));
        if (!key)
            return;
        const SoupSlotID slot = key->GetKey();
        const SoupSlotID translation = PPDParser::KeyRecord::Translation::Get(record);
        defaults.Set(key.get());
        definitions.SetKeyData(slot, CKeyData(slot, translation.IsValid() ? translation : slot,
                                              SoupSlotID(PPDParser::KeyRecord::FlagText::Get(record))));
        std::vector<COptData> options;
        key->LoadOptionDefinitions(record, &options);
        definitions.AddOptions(slot, options);
    }
};

}  // namespace constrainttest
