// The association tree in one piece that the model's build finishes and writes: made from edges
// in any order, turned to and from an AssociationTree, and written as the same image.
#include "AssociationsUtil.h"
#include "TreeImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pair = AssociationPair;

// A tree as text, one node a line: "1 2: 3 4, 5 6" (no colon: the node has no list).
std::string Describe(const FlatTree& tree, int32_t offset = 0) {
    std::string out;
    const auto text = [offset](const Pair& pair) {
        const auto slot = [offset](SoupSlotID s) { return std::to_string(s.IsValid() ? s.Value() - offset : -1); };
        return slot(pair.first) + " " + slot(pair.second);
    };
    for (const FlatTree::Node& node : tree.Nodes()) {
        out += text(node.owner);
        if (node.hasList) {
            out += ":";
            const char* separator = " ";
            for (const Pair& target : tree.ListOf(node)) {
                out += separator + text(target);
                separator = ", ";
            }
        }
        out += "\n";
    }
    return out;
}

TEST(FlatTree, EdgesMakeOneNodePerOwnerInPairOrderWithListsInEdgeOrder) {
    struct Case {
        const char* what;
        std::vector<AssociationEdge> edges;
        const char* tree;
    };
    const Pair a{1, 2}, b{1, 7}, c{4, -1}, x{9, 9}, y{3, 5}, z{0, 0};
    const Case cases[] = {
        {"no edges", {}, ""},
        {"owners out of order", {{b, x}, {a, y}, {c, z}}, "1 2: 3 5\n1 7: 9 9\n4 -1: 0 0\n"},
        {"one owner's edges keep their order across others",
         {{a, x}, {b, z}, {a, z}, {a, y}, {b, x}, {a, x}},
         "1 2: 9 9, 0 0, 3 5, 9 9\n1 7: 0 0, 9 9\n"},
        {"an owner with edges without target only has no list", {{b, x}, {a, {}, false}, {a, {}, false}},
         "1 2\n1 7: 9 9\n"},
        {"an edge without target joins the owner's list of the others", {{a, {}, false}, {a, y}, {a, {}, false}, {a, x}},
         "1 2: 3 5, 9 9\n"},
    };
    // Slots beyond what table records hold take another way through the sort: the same tree.
    for (const int32_t offset : {0, 1 << 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (offset ? " (large slots)" : ""));
            std::vector<AssociationEdge> edges = c.edges;
            const auto shift = [offset](Pair& pair) {
                for (SoupSlotID* slot : {&pair.first, &pair.second})
                    if (slot->IsValid())
                        *slot = SoupSlotID(slot->Value() + offset);
            };
            for (AssociationEdge& edge : edges) {
                shift(edge.owner);
                shift(edge.target);
            }
            FlatTree tree;
            tree.FromEdges(edges);
            EXPECT_EQ(Describe(tree, offset), c.tree);
        }
    }
}

TEST(FlatTree, ManyEdgesKeepTheirOrderUnderEachOwner) {
    // Enough edges for the sort that large trees take, over owners whose keys and options use
    // many bits, given in descending owner order.
    for (const int32_t scale : {1, 5000}) {
        SCOPED_TRACE(scale);
        std::vector<AssociationEdge> edges;
        const int32_t owners = 7;
        for (int32_t i = 0; i < 5000; ++i) {
            const int32_t owner = owners - 1 - i % owners;
            edges.push_back({{owner * scale % 65000, (owner * 977) % 4096}, {i, owner}, true});
        }
        FlatTree tree;
        tree.FromEdges(edges);
        ASSERT_EQ(tree.Nodes().size(), size_t(owners));
        for (size_t n = 1; n < tree.Nodes().size(); ++n)
            EXPECT_LT(tree.Nodes()[n - 1].owner, tree.Nodes()[n].owner);
        for (const FlatTree::Node& node : tree.Nodes()) {
            const auto list = tree.ListOf(node);
            ASSERT_FALSE(list.empty());
            for (size_t k = 0; k < list.size(); ++k) {
                EXPECT_EQ(list[k].second, list[0].second);  // every edge under its own owner
                if (k > 0) {
                    EXPECT_EQ(list[k].first.Value(), list[k - 1].first.Value() + owners);  // in edge order
                }
            }
        }
    }
}

TEST(FlatTree, KeepsNodesWithoutListAndEmptyListsThroughAnAssociationTree) {
    AssociationTree tree;
    tree.SetKeyData({5, 1}, 5);                 // no list
    tree.ListOf({2, 3}, 2);                     // an empty list
    tree.AddOption({2, -1}, 2, COptConstraints(7, 8));
    tree.AddOption({2, -1}, 2, COptConstraints(6, -1));
    FlatTree flat;
    flat.FromTree(tree);
    EXPECT_EQ(Describe(flat), "2 -1: 7 8, 6 -1\n2 3:\n5 1\n");
    EXPECT_EQ(flat.Find({5, 1}), nullptr);
    ASSERT_NE(flat.Find({2, 3}), nullptr);
    EXPECT_EQ(flat.Find({9, 9}), nullptr);

    AssociationTree back;
    back.AddOption({1, 1}, 1, COptConstraints(1, 1));  // replaced
    flat.ToTree(&back);
    EXPECT_EQ(back.Size(), 3u);
    EXPECT_EQ(back.Find({5, 1}), nullptr);
    ASSERT_NE(back.FindKey({5, 1}), nullptr);
    EXPECT_EQ(*back.FindKey({5, 1}), SoupSlotID(5));
    ASSERT_NE(back.Find({2, 3}), nullptr);
    EXPECT_TRUE(back.Find({2, 3})->empty());
    ASSERT_NE(back.Find({2, -1}), nullptr);
    EXPECT_EQ(back.Find({2, -1})->size(), 2u);
}

TEST(FlatTree, WritesTheImageOfTheEqualAssociationTree) {
    // A list longer than one record holds, a node without list and one with an empty list.
    AssociationTree tree;
    std::vector<AssociationEdge> edges;
    for (int32_t i = 0; i < 70000; ++i) {
        tree.AddOption({3, 4}, 3, COptConstraints(i % 300, i));
        edges.push_back({{3, 4}, {i % 300, i}, true});
    }
    tree.AddOption({1, -1}, 1, COptConstraints(2, 2));
    edges.push_back({{1, -1}, {2, 2}, true});
    tree.SetKeyData({0, 0}, 0);
    edges.push_back({{0, 0}, {}, false});
    FlatTree flat;
    flat.FromEdges(edges);

    const DWORD size = WriteTreeImage(&tree, nullptr, 0);
    ASSERT_EQ(WriteTreeImage(flat, nullptr, 0), size);
    std::vector<BYTE> expected(size), image(size);
    ASSERT_EQ(WriteTreeImage(&tree, expected.data(), size), size);
    ASSERT_EQ(WriteTreeImage(flat, image.data(), size), size);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(EncodeTreeImage(flat, nullptr, 0), EncodeTreeImage(&tree, nullptr, 0));

    FlatTree empty;
    std::vector<BYTE> emptyImage(WriteTreeImage(empty, nullptr, 0));
    ASSERT_EQ(WriteTreeImage(empty, emptyImage.data(), DWORD(emptyImage.size())), emptyImage.size());
    EXPECT_TRUE(IsEmptyTreeImage(emptyImage.data(), DWORD(emptyImage.size())));
}

}  // namespace
