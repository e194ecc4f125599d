// KeyForest: an ordered map from a key to an owned datum and an owned list of items.
#pragma once

#include "driver/framework/SoupSlotID.h"

#include <map>
#include <memory>
#include <optional>
#include <iterator>
#include <type_traits>
#include <vector>

// Per key a node holding an owned D (may be absent) and an owned list of E (may be absent),
// walked in ascending key order. Its uses:
//   KeyForest<SoupSlotID, CKeyData, COptData>      key definitions: each key's options in PPD order
//   KeyForest<SoupSlotID, CKeyData, SoupSlotID>    each key's listed option slots
//   KeyForest<SoupSlotID, SoupSlotID, SoupSlotID>  conflict sets: keys with candidate options
//   KeyForest<std::pair<SoupSlotID, SoupSlotID>, SoupSlotID, COptConstraints>  association trees
// Pointers handed out stay valid until the node's datum or list is replaced or the forest is
// cleared or destroyed. It takes no lock: its owner uses it from one thread at a time.
template <class K, class D, class E>
class KeyForest {
public:
    using List = std::vector<E>;

    class Node {
    public:
        D* Data() const { return m_data ? &*m_data : nullptr; }
        List* Options() const { return m_list ? &*m_list : nullptr; }

    private:
        friend class KeyForest;
        // Kept inside the node (which the map never moves): a node costs one allocation, not three.
        mutable std::optional<D> m_data;
        mutable std::optional<List> m_list;
    };

    using Map = std::map<K, Node>;
    using Position = typename Map::const_iterator;

    KeyForest() = default;
    virtual ~KeyForest() = default;

    KeyForest(const KeyForest&) = delete;
    KeyForest& operator=(const KeyForest&) = delete;

    // Drops every node with its datum and list.
    void Clear() { m_nodes.clear(); }

    // Stores a copy of data for the key, replacing an earlier one; the node's list is kept.
    void SetKeyData(const K& key, const D& data) { SetData(m_nodes[key], data); }

    // Appends a copy of item to the key's list, making node and list as needed. No duplicate check.
    void AddOption(const K& key, const E& item) { ListOf(key).push_back(item); }
    // SetKeyData and AddOption in one look-up.
    void AddOption(const K& key, const D& data, const E& item) {
        Node& node = m_nodes[key];
        SetData(node, data);
        ListOf(node).push_back(item);
    }

    // The key's list, making node and list as needed: for appending many items with one look-up.
    List& ListOf(const K& key) { return ListOf(m_nodes[key]); }
    // SetKeyData, then the key's list as ListOf gives it.
    List& ListOf(const K& key, const D& data) {
        Node& node = m_nodes[key];
        SetData(node, data);
        return ListOf(node);
    }
    void AddOptions(const K& key, const List& items) {
        List& list = ListOf(key);
        list.insert(list.end(), items.begin(), items.end());
    }
    // The same, moving the items in (a new list takes the vector whole).
    void AddOptions(const K& key, List&& items) {
        Node& node = m_nodes[key];
        if (!node.m_list) {
            node.m_list.emplace(std::move(items));
            return;
        }
        node.m_list->insert(node.m_list->end(), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
    }

    // Empties the key's list when it has one; the node and its datum stay.
    void EmptyOptions(const K& key) {
        auto it = m_nodes.find(key);
        if (it != m_nodes.end() && it->second.m_list) it->second.m_list->clear();
    }

    // The key's datum, or null.
    D* FindKey(const K& key) const {
        auto it = m_nodes.find(key);
        return it == m_nodes.end() ? nullptr : it->second.Data();
    }

    // The key's list, or null.
    List* Find(const K& key) const {
        auto it = m_nodes.find(key);
        return it == m_nodes.end() ? nullptr : it->second.Options();
    }

    // Key definitions only: the key's first option whose payload selects option, or null.
    E* FindOption(const K& key, SoupSlotID option) const
        requires std::is_same_v<K, SoupSlotID> && requires(const E& e, SoupSlotID o) { e.IsOption(o); }
    {
        List* list = Find(key);
        if (!list) return nullptr;
        for (E& item : *list)
            if (item.IsOption(option)) return &item;
        return nullptr;
    }

    bool IsEmpty() const { return m_nodes.empty(); }
    size_t Size() const { return m_nodes.size(); }
    Position Begin() const { return m_nodes.begin(); }
    Position End() const { return m_nodes.end(); }

private:
    static List& ListOf(Node& node) {
        if (!node.m_list) node.m_list.emplace();
        return *node.m_list;
    }
    // A datum already there is overwritten in place rather than made again.
    static void SetData(Node& node, const D& data) {
        if constexpr (std::is_copy_assignable_v<D>) {
            if (node.m_data) {
                *node.m_data = data;
                return;
            }
        }
        node.m_data.emplace(data);
    }

    Map m_nodes;
};
