// Constraints, proxies and actions on small PPDs: what each kind of statement leaves in its
// finished tree, the structure-table walk, the print-size views, the tree image and the
// constraint resolver.
#include "AssociationsUtil.h"
#include "ConstraintModel.h"
#include "driver/framework/ConstraintResolver.h"
#include "TreeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using constrainttest::Model;

// One PickOne option group of a test PPD. defaultOption should name one of options, as it does in
// each fixture here. The order of options matters too: PpdText writes them in this order, and the
// expected trees and resolver candidates depend on it.
struct Feature {
    std::string name;  // without "*"
    std::string defaultOption;
    std::vector<std::string> options;
};

// A PPD of PickOne features followed by the given statements.
std::string PpdText(const std::vector<Feature>& features, const std::string& statements) {
    // The statements go in after the option groups and directly before "*End", so a caller's
    // statement text has to finish with its own newline, or "*End" would run on into its last
    // line.
    std::string text = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*LanguageEncoding: ISOLatin1\n"
                       "*LanguageVersion: English\n*ModelName: \"Constraint Fixture\"\n";
    for (const Feature& f : features) {
        text += "*OpenUI *" + f.name + "/" + f.name + ": PickOne\n";
        text += "*Default" + f.name + ": " + f.defaultOption + "\n";
        for (const std::string& option : f.options)
            text += "*" + f.name + " " + option + "/" + option + ": \"(" + option + ") pop\"\n";
        text += "*CloseUI: *" + f.name + "\n";
    }
    return text + statements + "*End\n";
}

// A: three options; B: two; One: a single option; N: a neutral option between two others;
// D: its default before its neutral option.
const std::vector<Feature> kFeatures = {
    {"A", "X", {"X", "Y", "Z"}},
    {"B", "Y", {"Y", "W"}},
    {"One", "Only", {"Only"}},
    {"N", "Tray2", {"Tray1", "None", "Tray2"}},
    {"D", "On", {"On", "Off"}},
};

// Fixture for tests that start from PPD text. m is null until Load has run, and each Load replaces
// the whole model, so slots, list pointers and table pointers taken from an earlier one must not
// be used after it.
class Associations : public ::testing::Test {
protected:
    // Loads a model of the features and statements into m->
    void Load(const std::vector<Feature>& features, const std::string& statements) {
        m = std::make_unique<Model>();
        const std::string path = m_folder.Write("fixture.ppd", PpdText(features, statements));
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
        ASSERT_TRUE(m->Load(path));
    }

    ppdtest::TextFolder m_folder;
    std::unique_ptr<Model> m;
};

// One row of a statement table. An empty tree text means that no node with targets is left,
// because Describe passes over nodes whose list is missing or empty.
struct TreeCase {
    const char* statements;
    const char* tree;  // Model::Describe of the finished tree
};

// Whole first keys show how the omitted option is picked. N lists Tray1, None, Tray2 with default
// Tray2: None is met before the default, so None is left out and Tray1 and Tray2 get nodes. D
// lists On, Off with default On: On is met first, so only Off gets one. The last case shows that a
// finished list need not follow statement order: *B W comes before *N Tray1, though its statement
// stands second.
TEST_F(Associations, ConstraintStatementsFinishIntoConcretePairs) {
    const TreeCase cases[] = {
        {"*UIConstraints: *A X *B W\n", "*A X: *B W\n"},
        {"*NonUIConstraints: *A X *B W\n", "*A X: *B W\n"},
        // A key with one option: the target is the whole key, which leaves no entry.
        {"*UIConstraints: *A X *One Only\n", ""},
        // A whole first key is spread over its options but the first neutral or default one
        // (nodes in slot order: the default's text is interned first).
        {"*UIConstraints: *N *B W\n", "*N Tray2: *B W\n*N Tray1: *B W\n"},
        {"*UIConstraints: *D *B W\n", "*D Off: *B W\n"},
        // A whole second key leaves nothing.
        {"*UIConstraints: *A X *B\n", ""},
        {"*UIConstraints: *A *B\n", ""},
        // Options and keys that the PPD does not define.
        {"*UIConstraints: *A Q *B W\n", ""},
        {"*UIConstraints: *A X *B Q\n", ""},
        {"*UIConstraints: *Unknown X *B W\n", ""},
        // Targets that cover every option of their key stand for the whole key.
        {"*UIConstraints: *A X *B Y\n*UIConstraints: *A X *B W\n", ""},
        // Repeats fall together; each direction keeps its own node.
        {"*UIConstraints: *A X *B W\n*UIConstraints: *A X *B W\n*UIConstraints: *B W *A X\n",
         "*A X: *B W\n*B W: *A X\n"},
        {"*UIConstraints: *A X *N Tray1\n*UIConstraints: *A X *B W\n*UIConstraints: *A Y *B W\n",
         "*A X: *B W, *N Tray1\n*A Y: *B W\n"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.statements);
        Load(kFeatures, c.statements);
        // The result stays 1 for the rows that end in an empty tree as well: a statement that is
        // dropped does not count as a failure. Model::Load joins the results of both statement
        // kinds with &, so this checks the two walks at once.
        EXPECT_EQ(m->constraintResult, 1);
        EXPECT_EQ(m->Describe(m->constraints), c.tree);
    }
}

// Booklet is no feature of the fixture, yet its nodes stay, with or without an option. The target
// side is held to the PPD: *A Q vanishes, and a whole *A becomes Y and Z, without its default X.
TEST_F(Associations, ProxyStatementsKeepTheirFirstSide) {
    const TreeCase cases[] = {
        {"*UIProxy: *Booklet *A X\n", "*Booklet *: *A X\n"},
        {"*UIProxy: *Booklet All *A X\n", "*Booklet All: *A X\n"},
        // The first option is not validated; the second is.
        {"*UIProxy: *Booklet Bogus *A X\n", "*Booklet Bogus: *A X\n"},
        {"*UIProxy: *Booklet All *A Q\n", ""},
        {"*UIProxy: *Booklet All *A\n", "*Booklet All: *A Y, *A Z\n"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.statements);
        Load(kFeatures, c.statements);
        EXPECT_EQ(m->proxyResult, 1);
        EXPECT_EQ(m->Describe(m->proxies), c.tree);
    }
}

// A whole first key is treated differently from constraints: *A *B W gives nodes for X, Y and Z,
// the default included. In the chain case A X brings B W, which brings N Tray1, which brings D
// Off, so the list of A X reads D Off, N Tray1, B W, and the nodes further down the chain hold the
// shorter remainders.
TEST_F(Associations, ActionStatementsExpandAndCloseOverChains) {
    const TreeCase cases[] = {
        {"*UIActions: *A X *B W\n", "*A X: *B W\n"},
        // All of B's options are brought along, which finishing reads as the whole key: every
        // option but its default.
        {"*UIActions: *A X *B\n", "*A X: *B W\n"},
        {"*UIActions: *A *B W\n", "*A X: *B W\n*A Y: *B W\n*A Z: *B W\n"},
        // Chains: the deepest target first.
        {"*UIActions: *A X *B W\n*UIActions: *B W *N Tray1\n*UIActions: *N Tray1 *D Off\n",
         "*A X: *D Off, *N Tray1, *B W\n*B W: *D Off, *N Tray1\n*N Tray1: *D Off\n"},
        // A cycle is followed seven steps and no further; a pair bringing itself along is passed over.
        {"*UIActions: *A X *B W\n*UIActions: *B W *A X\n*UIActions: *D Off *D Off\n",
         "*A X: *B W, *A X, *B W, *A X, *B W, *A X, *B W\n*B W: *A X, *B W, *A X, *B W, *A X, *B W, *A X\n"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.statements);
        Load(kFeatures, c.statements);
        EXPECT_EQ(m->actionResult, 1);
        EXPECT_EQ(m->Describe(m->actions), c.tree);
    }
}

// Nine keys are linked by eight actions, K1 b to K2 b up to K8 b to K9 b. From K1 the seventh step
// reaches K8, so K9, eight steps away, must be missing from the list.
TEST_F(Associations, ActionChainsEndSevenStepsAway) {
    std::vector<Feature> features;
    std::string statements;
    for (int i = 1; i <= 9; ++i) {
        features.push_back({"K" + std::to_string(i), "a", {"a", "b"}});
        // The first key has no predecessor to link from, so the statements start with the second
        // one.
        if (i > 1)
            statements += "*UIActions: *K" + std::to_string(i - 1) + " b *K" + std::to_string(i) + " b\n";
    }
    Load(features, statements);
    // The option texts "a" and "b" are shared by the nine keys and have one slot each in the soup,
    // so only the pair of key and option identifies a node.
    const AssociationTree::List* list = m->actions.Find({m->Slot("*K1"), m->Slot("b")});
    ASSERT_NE(list, nullptr);
    std::string targets;
    for (const COptConstraints& target : *list)
        targets += m->Text(target.first) + " ";
    EXPECT_EQ(targets, "*K8 *K7 *K6 *K5 *K4 *K3 *K2 ");
}

// Cuts the structure table at chosen byte counts. Items take 8 bytes, so full - 8 removes just the
// spare bytes, full - 9 also takes the last byte of the second item, and full - 8 - 16 - 1 reaches
// one byte into the list's 6-byte header. A list that does not fit adds nothing, not even its
// first item that is still complete, while what was read from earlier lists stays in the tree
// although the result is 0.
TEST_F(Associations, WalkEndsAtAListThatRunsPastTheTable) {
    Load(kFeatures, "*UIConstraints: *A X *B W\n*NonUIConstraints: *A Y *B W\n*NonUIConstraints: *B W *A Z\n");
    const std::vector<BYTE>& table = m->structure;
    const DWORD full = DWORD(table.size());
    // The last list is the "*NonUIConstraints" one: 6 bytes of header, two items, 8 spare bytes.
    struct Case {
        const char* what;
        // Points into the model's own table, which must not be resized or reloaded while the cases
        // run. Only the size passed along gets smaller, so the bytes past the cut are still there.
        const BYTE* array;
        DWORD size;
        int statementId;
        int result;
        const char* tree;
    };
    const Case cases[] = {
        {"whole table", table.data(), full, PPDParser::kKwUIConstraints, 1, "*A X: *B W\n"},
        {"without the spare bytes", table.data(), full - 8, PPDParser::kKwNonUIConstraints, 1,
         "*A Y: *B W\n*B W: *A Z\n"},
        {"last item cut", table.data(), full - 9, PPDParser::kKwUIConstraints, 0, "*A X: *B W\n"},
        {"last item cut", table.data(), full - 9, PPDParser::kKwNonUIConstraints, 0, ""},
        {"list header cut", table.data(), full - 8 - 16 - 1, PPDParser::kKwUIConstraints, 0, "*A X: *B W\n"},
        {"header only", table.data(), PPDParser::kStructureHeaderSize, PPDParser::kKwUIConstraints, 1, ""},
        {"short of the header", table.data(), PPDParser::kStructureHeaderSize - 1, PPDParser::kKwUIConstraints, 0,
         ""},
        {"no table", nullptr, full, PPDParser::kKwUIConstraints, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.statementId));
        AssociationTree tree;
        // Only Associate runs here, without Finish, so the expected texts show the pairs as the
        // walk leaves them.
        ConstraintUtil util(&m->soup, &m->defaults, &m->definitions);
        EXPECT_EQ(util.Associate(&tree, c.statementId, c.array, c.size), c.result);
        EXPECT_EQ(m->Describe(tree), c.tree);
    }
}

// The two size keys appear as nodes and as targets, so the views have to swap both sides. With
// *NXPrintSize replaced by *PageSize, the nodes *PageSize A4 (target A Y) and *NXPrintSize A4
// (target A Z) fall together into one node with both targets.
TEST_F(Associations, PrintSizeViewsReplaceOneKeyByTheOther) {
    const std::vector<Feature> features = {
        {"PageSize", "Letter", {"Letter", "A4"}},
        {"NXPrintSize", "Letter", {"Letter", "A4"}},
        {"A", "X", {"X", "Y", "Z"}},
    };
    Load(features,
         "*UIConstraints: *PageSize A4 *A Y\n*UIConstraints: *NXPrintSize A4 *A Z\n"
         "*UIConstraints: *A X *NXPrintSize A4\n*UIConstraints: *A Y *PageSize Letter\n");
    // The views depend on these two numbers standing for the two size keys, so their texts are
    // checked before any tree is compared.
    const SoupSlotID pageSize = m->soup.GetWellKnown(5095, TRUE);
    const SoupSlotID printSize = m->soup.GetWellKnown(5096, TRUE);
    ASSERT_EQ(m->Text(pageSize), "*PageSize");
    ASSERT_EQ(m->Text(printSize), "*NXPrintSize");

    AssociationTree view;
    ConstraintUtil::SubstituteKey(m->constraints, &m->definitions, printSize, pageSize, &view);
    EXPECT_EQ(m->Describe(view), "*PageSize A4: *A Y, *A Z\n*A X: *PageSize A4\n*A Y: *PageSize Letter\n");
    // The same view object is used again and must hold the second result alone, so SubstituteKey
    // replaces the content of its output. The source tree has to be unchanged by the first call
    // for this expectation to hold.
    ConstraintUtil::SubstituteKey(m->constraints, &m->definitions, pageSize, printSize, &view);
    EXPECT_EQ(m->Describe(view),
              "*NXPrintSize A4: *A Y, *A Z\n*A X: *NXPrintSize A4\n*A Y: *NXPrintSize Letter\n");
}

// ---- Tree images -------------------------------------------------------------------------

void Add(AssociationTree* tree, int key, int option, std::vector<std::pair<int, int>> targets) {
    // Keys and options are bare slot numbers with no soup behind them, -1 being the invalid slot
    // that stands for a whole key. This lets the codec tests run without a PPD.
    tree->SetKeyData({key, option}, key);
    for (auto [k, o] : targets)
        tree->AddOption({key, option}, COptConstraints(k, o));
}

// Writes a tree as numbers, for example "3/7: 4/-1;" for node 3/7 with the target 4/-1. Nodes
// without elements are skipped just as WriteTreeImage skips them, so a tree and its decoded image
// give the same text.
std::string Dump(const AssociationTree& tree) {
    std::string out;
    for (auto node = tree.Begin(); node != tree.End(); ++node) {
        const AssociationTree::List* list = node->second.Options();
        if (!list || list->empty())
            continue;
        out += std::to_string(node->first.first.Value()) + "/" + std::to_string(node->first.second.Value()) + ":";
        for (const COptConstraints& target : *list)
            out += " " + std::to_string(target.first.Value()) + "/" + std::to_string(target.second.Value());
        out += ";";
    }
    return out;
}

// Asks for the size with a null buffer first and then writes into a buffer of exactly that size;
// both calls must return the same number. EXPECT is used because ASSERT cannot stand in a function
// that returns a value.
std::vector<BYTE> Image(const AssociationTree& tree) {
    std::vector<BYTE> image(WriteTreeImage(&tree, nullptr, 0));
    EXPECT_EQ(WriteTreeImage(&tree, image.data(), DWORD(image.size())), image.size());
    return image;
}

// The nodes are added as 3/7 and then 1/2, so the expected bytes also prove that records are
// written in pair order. The sizes add up as 42 bytes of header, 4 of directory, 6 of data header,
// then 26 and 18 for the records: 96 in total.
TEST(TreeImageCodec, LayoutOfASmallTree) {
    AssociationTree tree;
    Add(&tree, 3, 7, {{4, -1}});
    Add(&tree, 1, 2, {{5, 6}, {0x12345, 9}});
    tree.SetKeyData({9, 9}, 9);  // a node without elements is not written
    const std::vector<BYTE> image = Image(tree);
    std::vector<BYTE> expected;
    const auto le16 = [&](WORD v) { expected.insert(expected.end(), {BYTE(v), BYTE(v >> 8)}); };
    const auto le32 = [&](DWORD v) { expected.insert(expected.end(), {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}); };
    // Header: tag 0, directory at 42, total size, one entry, counters, the entry at 46.
    le16(0), le32(42), le32(96), le32(1);
    // The four fields so far take 2 + 4 + 4 + 4 = 14 bytes; 28 zero bytes for the counters bring
    // the header to 42, where the directory starts.
    expected.resize(expected.size() + 28);
    le32(46);
    // Tree data: 11, two records in pair order.
    le16(11), le32(2);
    // A record is a 16-bit target count, the node's pair and then the target pairs, each slot in
    // 32 bits: 2 + 8 + 2 * 8 = 26 bytes here. The target key 0x12345 needs more than 16 bits, so a
    // slot cut short would show.
    le16(2), le32(1), le32(2), le32(5), le32(6), le32(0x12345), le32(9);
    le16(1), le32(3), le32(7), le32(4), le32(DWORD(-1));
    EXPECT_EQ(image, expected);

    AssociationTree decoded;
    Add(&decoded, 1, 2, {{8, 8}});  // decoding appends
    ASSERT_EQ(DecodeTreeImage(&decoded, image.data(), DWORD(image.size())), 1);
    // 74565 is 0x12345 in decimal. The target 8/8 that was there before comes first, since decoded
    // targets go to the end of an existing node's list.
    EXPECT_EQ(Dump(decoded), "1/2: 8/8 5/6 74565/9;3/7: 4/-1;");
}

TEST(TreeImageCodec, AnEmptyTreeHasAWholeImage) {
    // Written over old bytes, the image of a tree without records is the same every time.
    AssociationTree tree;
    tree.SetKeyData({9, 9}, 9);
    std::vector<BYTE> image(WriteTreeImage(&tree, nullptr, 0), 0xAA);
    // 42 bytes of header, 4 of directory and 6 of data header; the node without elements adds
    // nothing.
    ASSERT_EQ(image.size(), 52u);
    ASSERT_EQ(WriteTreeImage(&tree, image.data(), DWORD(image.size())), 52u);
    EXPECT_EQ(PPDParser::ReadLE32(image.data() + 6), 52u);
    EXPECT_EQ(PPDParser::ReadLE32(image.data() + 42), 46u);
    EXPECT_EQ(PPDParser::ReadLE16(image.data() + 46), kTreeDataTag);
    EXPECT_EQ(PPDParser::ReadLE32(image.data() + 48), 0u);
    // No field of this image contains the byte 0xAA, so one that is left over would be a byte the
    // writer skipped.
    EXPECT_EQ(std::count(image.begin(), image.end(), BYTE(0xAA)), 0);
}

// EncodeTreeImage handles the data part alone, without the 46 bytes of header and directory. It
// returns the size needed for the whole tree however little room it gets, so a caller has to
// compare that size with the room to notice that records were left out.
TEST(TreeImageCodec, EncodingWithLittleRoomWritesTheRecordsThatFit) {
    AssociationTree tree;
    Add(&tree, 1, 1, {{2, 2}});           // 18 bytes
    Add(&tree, 2, 2, {{3, 3}, {4, 4}});   // 26 bytes
    Add(&tree, 3, 3, {{5, 5}});           // 18 bytes
    const DWORD total = 6 + 18 + 26 + 18;
    struct Case {
        DWORD room;
        DWORD written;  // records counted in the data
    };
    for (const Case c : {Case{total, 3}, Case{total - 1, 2}, Case{6 + 18 + 26, 2}, Case{6 + 18, 1}, Case{24, 1},
                         Case{23, 0}}) {
        SCOPED_TRACE(c.room);
        std::vector<BYTE> data(total, 0xAA);
        EXPECT_EQ(EncodeTreeImage(&tree, data.data(), c.room), total);
        // 24 bytes are the data header (6) plus the first record (18). With less room nothing is
        // written, not even the tag and the count, so there is no header to check.
        if (c.room < 24) {
            EXPECT_EQ(data, std::vector<BYTE>(total, 0xAA));
            continue;
        }
        EXPECT_EQ(PPDParser::ReadLE16(data.data()), kTreeDataTag);
        EXPECT_EQ(PPDParser::ReadLE32(data.data() + 2), c.written);
    }
    EXPECT_EQ(EncodeTreeImage(&tree, nullptr, 0), total);
    // A null tree is sized like an empty one: tag and record count only.
    EXPECT_EQ(EncodeTreeImage(nullptr, nullptr, 0), 6u);
}

// The count in a record has 16 bits and ends at 65535, so 70000 targets are split over two records
// of the same node. Each has 10 bytes before its targets, hence 2 * 10 + 8 * 70000. Decoding
// appends, which joins the two parts into one list again, in order.
TEST(TreeImageCodec, ListsLongerThanARecordReadBackWhole) {
    AssociationTree tree;
    std::vector<std::pair<int, int>> targets;
    for (int i = 0; i < 70000; ++i)
        targets.emplace_back(i % 300, i);
    Add(&tree, 5, 5, targets);
    const std::vector<BYTE> image = Image(tree);
    EXPECT_EQ(image.size(), 46u + 6 + 2 * 10 + 8 * 70000);
    AssociationTree decoded;
    ASSERT_EQ(DecodeTreeImage(&decoded, image.data(), DWORD(image.size())), 1);
    EXPECT_EQ(Dump(decoded), Dump(tree));
}

// The changed bytes are the low bytes of header and record fields: 2 is the directory offset, 10
// the entry count, 42 the directory entry, 48 the record count, 52 and 78 the target counts of the
// two records. 0xF0 is 240, well past the 96 bytes of the image. With a count of 2, the second
// record would need 26 bytes where 18 are left.
TEST(TreeImageCodec, DamagedImagesAreRejectedWhole) {
    AssociationTree tree;
    Add(&tree, 1, 2, {{5, 6}, {7, 8}});
    Add(&tree, 3, 7, {{4, -1}});
    const std::vector<BYTE> good = Image(tree);  // records at 52 (26 bytes) and 78 (18 bytes)

    struct Case {
        const char* what;
        size_t at;     // byte to change (or the new size when value < 0)
        long value;
    };
    const Case cases[] = {
        {"last byte missing", good.size() - 1, -1},
        {"second record missing", 78, -1},
        {"data header cut", 50, -1},
        {"directory cut", 44, -1},
        {"header cut", 41, -1},
        {"directory offset past the end", 2, 0xF0},
        {"directory entries past the end", 10, 0xF0},
        {"entry offset past the end", 42, 0xF0},
        {"more records than written", 48, 3},
        {"record longer than written", 78, 2},
        {"first record longer than all", 52, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> image = good;
        if (c.value < 0)
            image.resize(c.at);
        else
            image[c.at] = BYTE(c.value);
        AssociationTree decoded;
        // A node that is there beforehand shows whether a rejected image changed anything. In
        // several cases the first record is intact, so the decoder must not add records before it
        // has checked the rest.
        Add(&decoded, 9, 9, {{1, 1}});
        EXPECT_EQ(DecodeTreeImage(&decoded, image.data(), DWORD(image.size())), 0);
        EXPECT_EQ(Dump(decoded), "9/9: 1/1;");
    }

    // An image without records does not decode: the model then has no tree.
    AssociationTree empty;
    const std::vector<BYTE> none = Image(empty);
    EXPECT_EQ(none.size(), 52u);
    EXPECT_EQ(DecodeTreeImage(&empty, none.data(), DWORD(none.size())), 0);
    EXPECT_EQ(DecodeTreeImage(&empty, nullptr, 100), 0);
    EXPECT_EQ(DecodeTreeImage(nullptr, good.data(), DWORD(good.size())), 0);
}

// The fixed seed makes each run damage the same bytes, so the round number printed on a failure is
// enough to repeat it.
TEST(TreeImageCodec, RandomDamageIsReadWholeOrNotAtAll) {
    AssociationTree tree;
    for (int i = 0; i < 6; ++i)
        Add(&tree, i, i + 1, {{i + 2, i}, {i + 3, -1}, {i, i}});
    const std::vector<BYTE> good = Image(tree);
    uint32_t seed = 12345;
    // Takes 16 bits from the middle of the state, because the lowest bits of a generator that
    // wraps at a power of two repeat after few steps.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 3000; ++round) {
        std::vector<BYTE> image = good;
        // One to four bytes are changed while the image still has its full size. The cut below may
        // leave it empty, and the remainder by its size would then divide by zero.
        for (int changes = int(next() % 4) + 1; changes > 0; --changes)
            image[next() % image.size()] = BYTE(next());
        if (next() % 3 == 0)
            image.resize(next() % image.size());
        AssociationTree decoded;
        Add(&decoded, 99, 99, {{1, 1}});
        // The exact size, so that a read past the image is one past the allocation.
        std::unique_ptr<BYTE[]> exact(new BYTE[image.size() + 1]);
        std::copy(image.begin(), image.end(), exact.get());
        // Only rejected rounds are checked for an unchanged tree. Damage may still leave a
        // well-formed image with other numbers in it, so there is no expected content for a round
        // that decodes.
        if (DecodeTreeImage(&decoded, exact.get(), DWORD(image.size())) == 0) {
            EXPECT_EQ(Dump(decoded), "99/99: 1/1;") << round;
        }
    }
}

TEST_F(Associations, FinishedTreesSurviveTheirImage) {
    Load(kFeatures,
         "*UIConstraints: *N *B W\n*UIConstraints: *A X *N Tray1\n*UIConstraints: *D Off *A Y\n"
         "*UIActions: *A X *B W\n*UIActions: *B W *D Off\n*UIProxy: *Booklet All *A\n");
    for (const AssociationTree* tree : {&m->constraints, &m->actions, &m->proxies}) {
        // An image without records does not decode, so an empty tree would fail below for a reason
        // that has nothing to do with the codec. The statements above give each of the three trees
        // something to write.
        ASSERT_FALSE(m->Describe(*tree).empty());
        const std::vector<BYTE> image = Image(*tree);
        AssociationTree decoded;
        ASSERT_EQ(DecodeTreeImage(&decoded, image.data(), DWORD(image.size())), 1);
        // The image holds slot numbers, not texts, so the decoded tree can only be described with
        // the soup of the model it came from.
        EXPECT_EQ(m->Describe(decoded), m->Describe(*tree));
    }
}

// ---- The resolver ------------------------------------------------------------------------

class ConstraintResolving : public Associations {
protected:
    // The defaults Letter, None, Plain and Tray1 are free of conflict, so a conflict in these
    // tests comes from what the test sets or excludes. The whole *Duplex leaves out None, its
    // first neutral option, and so gives both other options a node against Env10. The last two
    // statements are given in one direction only.
    void SetUp() override {
        Load({{"PageSize", "Letter", {"Letter", "A4", "Env10"}},
              {"Duplex", "None", {"None", "DuplexNoTumble", "DuplexTumble"}},
              {"MediaType", "Plain", {"Plain", "Transparency"}},
              {"InputSlot", "Tray1", {"Tray1", "Manual"}}},
             "*UIConstraints: *PageSize Env10 *Duplex DuplexNoTumble\n"
             "*UIConstraints: *PageSize Env10 *Duplex DuplexTumble\n*UIConstraints: *Duplex *PageSize Env10\n"
             "*UIConstraints: *MediaType Transparency *InputSlot Tray1\n"
             "*UIConstraints: *InputSlot Manual *PageSize Letter\n");
        current.Assign(&m->defaults);
    }

    // Slot gives an invalid slot for a text that the soup does not hold, so a misspelled key or
    // option in a test stops here instead of being set.
    void Set(KVCache* settings, const char* key, const char* option) {
        const CKeyOldSetting setting(m->Slot(key), m->Slot(option));
        ASSERT_TRUE(setting.GetKey().IsValid() && setting.GetOptionID().IsValid()) << key << " " << option;
        settings->Set(&setting);
    }

    // The text follows the cache's own order, which need not be the order of the Set calls: a
    // proposal that starts with *MediaType can come back with *PageSize in front.
    std::string Settings(const KVCache& settings) {
        std::string out;
        for (auto it = settings.Begin(); it != settings.End(); ++it)
            out += m->Text(it->first) + "=" + m->Text(settings.At(it)->GetOptionID()) + " ";
        return out;
    }

    // Unlike Describe, this keeps keys with an empty or missing list and shows them as "*Key[ ]":
    // a conflict for which no option may be offered.
    std::string Conflicts(const ConflictSet& conflicts) {
        std::string out;
        for (auto node = conflicts.Begin(); node != conflicts.End(); ++node) {
            out += m->Text(node->first) + "[";
            if (const ConflictSet::List* candidates = node->second.Options()) {
                for (SoupSlotID candidate : *candidates)
                    out += " " + m->Text(candidate);
            }
            out += " ] ";
        }
        return out;
    }

    KVCache current;
};

// The proposal names only the changed key; *Duplex comes from the current settings and is added to
// the proposal with its new option. Candidates are listed in PPD order, with the option now set
// among them, and None is the first that goes with Env10.
TEST_F(ConstraintResolving, ConflictingKeysGetTheFirstOptionThatResolves) {
    Set(&current, "*Duplex", "DuplexNoTumble");
    KVCache proposal;
    Set(&proposal, "*PageSize", "Env10");
    ConflictSet conflicts;
    ConstraintResolver resolver(&current, &m->constraints, &m->definitions);
    EXPECT_EQ(resolver.ResolveChange(&proposal, &conflicts, 0, FALSE), 1);
    EXPECT_EQ(Conflicts(conflicts), "*Duplex[ None DuplexNoTumble DuplexTumble ] ");
    EXPECT_EQ(Settings(proposal), "*PageSize=Env10 *Duplex=None ");

    // A proposal without conflict comes back as it was.
    KVCache fine;
    Set(&fine, "*PageSize", "A4");
    // The same conflict set is passed again and must come back empty, so a call does not add to
    // the results of the one before.
    EXPECT_EQ(resolver.ResolveChange(&fine, &conflicts, 0, FALSE), 1);
    EXPECT_EQ(Conflicts(conflicts), "");
    EXPECT_EQ(Settings(fine), "*PageSize=A4 ");
}

// Both conflicting keys are part of the proposal. Told to keep it (TRUE), the resolver has no
// other key to change: both get no candidates, the result is 0 and the proposal stays as it was.
// With FALSE both are changed, to Letter and None.
TEST_F(ConstraintResolving, KeepingTheProposalLeavesOnlyOtherKeysToChange) {
    KVCache proposal;
    Set(&proposal, "*PageSize", "Env10");
    Set(&proposal, "*Duplex", "DuplexTumble");
    ConstraintResolver resolver(&current, &m->constraints, &m->definitions);
    ConflictSet conflicts;

    KVCache kept(proposal);
    EXPECT_EQ(resolver.ResolveChange(&kept, &conflicts, 0, TRUE), 0);
    EXPECT_EQ(Conflicts(conflicts), "*PageSize[ ] *Duplex[ ] ");
    EXPECT_EQ(Settings(kept), "*PageSize=Env10 *Duplex=DuplexTumble ");

    KVCache changed(proposal);
    EXPECT_EQ(resolver.ResolveChange(&changed, &conflicts, 0, FALSE), 1);
    EXPECT_EQ(Settings(changed), "*PageSize=Letter *Duplex=None ");
}

TEST_F(ConstraintResolving, FlaggedAndExcludedOptionsAreNeverProposed) {
    ConstraintResolver resolver(&current, &m->constraints, &m->definitions);
    ConflictSet conflicts;
    Set(&current, "*Duplex", "DuplexNoTumble");

    // The only option that resolves, keeping the proposed size, may not be chosen.
    m->definitions.FindOption(m->Slot("*Duplex"), m->Slot("None"))->SetExclusion(1);
    KVCache proposal;
    Set(&proposal, "*PageSize", "Env10");
    // *PageSize must stay Env10, and both remaining *Duplex options conflict with it, so the
    // search fails. They are still reported as candidates; only the excluded None is missing.
    EXPECT_EQ(resolver.ResolveChange(&proposal, &conflicts, 0, TRUE), 0);
    EXPECT_EQ(Conflicts(conflicts), "*Duplex[ DuplexNoTumble DuplexTumble ] ");

    // Choosing an excluded option is itself a conflict.
    current.Assign(&m->defaults);
    KVCache excluded;
    Set(&excluded, "*Duplex", "None");
    EXPECT_EQ(resolver.ResolveChange(&excluded, &conflicts, 0, FALSE), 1);
    EXPECT_EQ(Conflicts(conflicts), "*Duplex[ DuplexNoTumble DuplexTumble ] ");
    EXPECT_EQ(Settings(excluded), "*Duplex=DuplexNoTumble ");

    // A flagged key gets no candidates.
    m->definitions.FindOption(m->Slot("*Duplex"), m->Slot("None"))->SetExclusion(0);
    Set(&current, "*Duplex", "DuplexNoTumble");
    SetKeyDataFlag(&m->definitions, m->Slot("*Duplex"));
    KVCache flagged;
    Set(&flagged, "*PageSize", "Env10");
    EXPECT_EQ(resolver.ResolveChange(&flagged, &conflicts, 0, FALSE), 0);
    EXPECT_EQ(Conflicts(conflicts), "*Duplex[ ] ");
}

// The slot Tray1 still conflicts with Transparency, so Manual is tried; Manual conflicts with the
// current size Letter, and one level deeper A4 settles that. The reported conflicts are those of
// the original proposal: *InputSlot is listed, *PageSize is not, though it was changed too.
TEST_F(ConstraintResolving, ChangesThatBringNewConflictsAreSearchedDeeper) {
    // Transparency needs another slot than Tray1; the manual slot then needs another size.
    KVCache proposal;
    Set(&proposal, "*MediaType", "Transparency");
    ConflictSet conflicts;
    ConstraintResolver resolver(&current, &m->constraints, &m->definitions);
    EXPECT_EQ(resolver.ResolveChange(&proposal, &conflicts, 0, FALSE), 1);
    EXPECT_EQ(Conflicts(conflicts), "*InputSlot[ Tray1 Manual ] ");
    EXPECT_EQ(Settings(proposal), "*PageSize=A4 *MediaType=Transparency *InputSlot=Manual ");
}

TEST_F(ConstraintResolving, InvalidResolverChangesNothing) {
    KVCache proposal;
    Set(&proposal, "*PageSize", "Env10");
    Set(&current, "*Duplex", "DuplexNoTumble");
    ConflictSet conflicts;
    // Each resolver lacks one of its three inputs and belongs to this loop, which deletes it at
    // the end of its pass. The checks are EXPECTs, so a failed one does not leave the loop before
    // the delete.
    for (ConstraintResolver* resolver :
         {new ConstraintResolver(nullptr, &m->constraints, &m->definitions),
          new ConstraintResolver(&current, nullptr, &m->definitions),
          new ConstraintResolver(&current, &m->constraints, nullptr)}) {
        EXPECT_FALSE(resolver->IsValid());
        EXPECT_EQ(resolver->ResolveChange(&proposal, &conflicts, 0, FALSE), 0);
        EXPECT_TRUE(conflicts.IsEmpty());
        EXPECT_EQ(Settings(proposal), "*PageSize=Env10 ");
        delete resolver;
    }
    ConstraintResolver valid(&current, &m->constraints, &m->definitions);
    EXPECT_EQ(valid.ResolveChange(nullptr, &conflicts, 0, FALSE), 0);
}

TEST_F(Associations, SearchGivesUpAtItsDepthLimit) {
    // K0 b conflicts with K1 a, K1 b with K2 a, and so on: each level of the search settles one
    // more key, so a chain of n keys needs n - 1 levels.
    for (const int keys : {ConstraintResolver::kMaxDepth, ConstraintResolver::kMaxDepth + 1}) {
        SCOPED_TRACE(keys);
        std::vector<Feature> features;
        std::string statements;
        for (int i = 0; i < keys; ++i) {
            features.push_back({"K" + std::to_string(i), "a", {"a", "b"}});
            // With the defaults at "a", setting K0 to b conflicts with K1 a; moving K1 to b
            // conflicts with K2 a, and so on. The last key can take b freely, which ends the
            // chain.
            if (i > 0)
                statements += "*UIConstraints: *K" + std::to_string(i - 1) + " b *K" + std::to_string(i) + " a\n";
        }
        Load(features, statements);
        KVCache current(m->defaults);
        KVCache proposal;
        const CKeyOldSetting first(m->Slot("*K0"), m->Slot("b"));
        proposal.Set(&first);
        ConflictSet conflicts;
        ConstraintResolver resolver(&current, &m->constraints, &m->definitions);
        const int result = resolver.ResolveChange(&proposal, &conflicts, 0, FALSE);
        EXPECT_EQ(result, keys <= ConstraintResolver::kMaxDepth ? 1 : 0);
        if (result == 1) {
            // Starting from a proposal with K0 alone, a successful search must have added each
            // other key of the chain, and each of them has to stand at b.
            ASSERT_EQ(proposal.Size(), size_t(keys));
            for (auto it = proposal.Begin(); it != proposal.End(); ++it)
                EXPECT_EQ(m->Text(proposal.At(it)->GetOptionID()), "b") << m->Text(it->first);
        }
    }
}

}  // namespace
