// Tests of the status panel list: placement, chain operations, reorder and prune.
#include <gtest/gtest.h>

#include <QMap>
#include <algorithm>
#include <list>
#include <random>

#include "console/PhonePanelList.h"

using namespace core;

namespace {

using namespace console;

// Records what the list asks of the window.
class FakePanelView : public IPhonePanelView {
  public:
    // Columns follow this width divided by the pitch of 100 in the cases below: 300 and 399 give
    // 3, 200 gives 2, 150 gives 1 and 99 gives 0.
    int width = 400;
    // VisiblePosition subtracts this from a panel's logical place, so panel 2 at (2, 75) with
    // scroll (0, 30) shows at (2, 45).
    QPoint scroll;
    QMap<int, QPoint> panels;  // live panels and their logical positions
    int created = 0;
    int freed = 0;

    int ContainerWidth() const override { return width; }
    QPoint ScrollPosition() const override { return scroll; }
    // A second create for the same index fails the test but still counts, so `created` shows how
    // many creates the list asked for.
    void CreatePanel(int index) override {
        EXPECT_FALSE(panels.contains(index)) << "panel " << index << " created twice";
        panels.insert(index, {});
        ++created;
    }
    // QMap::remove returns how many entries it dropped, so 1 means the panel existed; freeing an
    // absent panel fails the test.
    void FreePanel(int index) override {
        EXPECT_TRUE(panels.remove(index) == 1) << "panel " << index << " freed without one";
        ++freed;
    }
    // An ASSERT inside a void function returns from this function only, so placing a panel that
    // was never created records a failure and leaves `panels` unchanged.
    void PlacePanel(int index, int x, int y) override {
        ASSERT_TRUE(panels.contains(index));
        panels[index] = {x, y};
    }
};

// Geometry with round numbers: pitch 100 across, row step 10 + 50 + 5 = 65.
constexpr TPanelGeometry kGeom{50, 90, 10, 5, 2, 10};

// Members are initialized in declaration order, so `view` and `colors` exist before `list` is
// built from them.
struct Fixture {
    FakePanelView view;
    TStateColors colors = InitialStateColors();
    TPhonePanelList list{view, colors, kGeom};
};

// Checks the chain both ways and the Listed flags of every port slot.
void ExpectChainSound(const TPhonePanelList& list) {
    // Walks the order from the kHead sentinel and checks that each item's Prev is the one visited
    // before it. It then checks that every port slot outside the order is unlisted with both links
    // at -1.
    const QList<int> order = list.Order();
    int prev = TPhonePanelList::kHead;
    for (int i : order) {
        const TPhonePanelItem* item = list.Item(i);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->Listed);
        EXPECT_EQ(item->Prev, prev);
        prev = i;
    }
    // Item is dereferenced for every index below kMaxPorts, so it must return an item for each
    // in-range port, listed or not.
    for (int i = 0; i < TPhonePanelList::kMaxPorts; ++i) {
        const TPhonePanelItem* item = list.Item(i);
        if (!order.contains(i)) {
            EXPECT_FALSE(item->Listed) << i;
            EXPECT_EQ(item->Next, -1) << i;
            EXPECT_EQ(item->Prev, -1) << i;
        }
    }
}

// Ports are added out of numeric order; the order stays as added, so placement follows insertion
// and not index.
TEST(PhonePanelListTest, PlacementFollowsTheColumnCount) {
    struct Case {
        int width;
        int columns;
        QList<QPoint> expected;  // positions of five panels
    };
    // Each place is x = 2 + 100 * column and y = 10 + 65 * row; at width 399 with 3 columns the
    // fourth panel wraps to (2, 75).
    const Case cases[] = {
        // Narrower than one pitch: nothing is ever in the last column, so one long row.
        {99, 0, {{2, 10}, {102, 10}, {202, 10}, {302, 10}, {402, 10}}},
        // One column: each panel starts a row; the row step includes OriginY.
        {150, 1, {{2, 10}, {2, 75}, {2, 140}, {2, 205}, {2, 270}}},
        {399, 3, {{2, 10}, {102, 10}, {202, 10}, {2, 75}, {102, 75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // A fresh fixture per case lets the width be set before the first Add places anything.
        Fixture f;
        f.view.width = c.width;
        for (int i : {7, 3, 9, 0, 1023}) f.list.Add(i);
        EXPECT_EQ(f.list.Columns(), c.columns);
        const QList<int> order{7, 3, 9, 0, 1023};
        ASSERT_EQ(f.list.Order(), order);
        for (int k = 0; k < order.size(); ++k)
            EXPECT_EQ(f.view.panels[order[k]], c.expected[k]) << k;
        // A relayout at the same width reproduces the same places.
        f.list.Relayout();
        for (int k = 0; k < order.size(); ++k)
            EXPECT_EQ(f.view.panels[order[k]], c.expected[k]) << k;
    }
}

// Four panels at width 200 give 2 columns, so panel 2 is third in order, at row 1, column 0: (2,
// 75). Panel 4 is fifth, at row 2: y = 10 + 2 * 65 = 140, whatever the scroll.
TEST(PhonePanelListTest, RelayoutAfterResizeReflowsAndVisiblePositionFollowsScroll) {
    Fixture f;
    for (int i = 0; i < 4; ++i) f.list.Add(i);
    f.view.width = 200;
    f.list.Relayout();
    EXPECT_EQ(f.list.Columns(), 2);
    EXPECT_EQ(f.view.panels[2], QPoint(2, 75));
    f.view.scroll = {0, 30};
    EXPECT_EQ(f.list.VisiblePosition(2), QPoint(2, 45));
    // A panel added while scrolled still lands in its logical place.
    f.list.Add(4);
    EXPECT_EQ(f.view.panels[4], QPoint(2, 140));
}

// A repeated Add and the indices -1, 1024, 1025 and 5000 change nothing: `created` stays 2 and
// Item(1024) is null, while 1023 is accepted in the placement test.
TEST(PhonePanelListTest, AddIgnoresListedAndOutOfRangeIndices) {
    Fixture f;
    f.list.Add(5);
    f.list.Add(6);
    f.list.Add(5);
    for (int bad : {-1, 1024, 1025, 5000}) f.list.Add(bad);
    EXPECT_EQ(f.list.Order(), QList<int>({5, 6}));
    EXPECT_EQ(f.view.created, 2);
    EXPECT_EQ(f.view.panels[5], QPoint(2, 10));
    EXPECT_EQ(f.list.Item(1024), nullptr);
    ExpectChainSound(f.list);
}

// The source goes before the target when the target comes earlier in reading order (a row above,
// or the same row to the left) and after it otherwise. For example, 1 dropped on 4 (the row below)
// gives 0 2 3 4 1 5.
TEST(PhonePanelListTest, MoveFollowsWhereTheTargetSits) {
    struct Case {
        const char* what;
        int source;
        int target;
        QList<int> expected;
    };
    // Three columns: row 1 = 0 1 2, row 2 = 3 4 5.
    const Case cases[] = {
        {"onto the panel below: after it", 1, 4, {0, 2, 3, 4, 1, 5}},
        {"onto the panel to its left: before it", 2, 0, {2, 0, 1, 3, 4, 5}},
        {"onto the panel to its right: after it", 3, 5, {0, 1, 2, 4, 5, 3}},
        {"onto a panel above: before it", 5, 1, {0, 5, 1, 2, 3, 4}},
        {"onto itself: nothing", 4, 4, {0, 1, 2, 3, 4, 5}},
        {"onto an unlisted port: nothing", 4, 9, {0, 1, 2, 3, 4, 5}},
        {"onto a sentinel: nothing", 4, TPhonePanelList::kTail, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.view.width = 300;
        for (int i = 0; i < 6; ++i) f.list.Add(i);
        f.list.Move(c.source, c.target);
        EXPECT_EQ(f.list.Order(), c.expected);
        ExpectChainSound(f.list);
        // Places follow the new order.
        const QList<int> order = f.list.Order();
        for (int k = 0; k < order.size(); ++k)
            EXPECT_EQ(f.view.panels[order[k]], QPoint(2 + 100 * (k % 3), 10 + 65 * (k / 3)));
    }
}

// Removing frees only that panel; the others keep their places until Relayout, so panel 1 stays at
// (102, 10) and then moves to (2, 10).
TEST(PhonePanelListTest, RemoveLeavesOthersInPlaceUntilRelayout) {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.list.Add(i);
    f.list.Remove(0);
    f.list.Remove(0);   // not listed any more
    f.list.Remove(-3);  // not a port
    // The second Remove(0) and Remove(-3) free nothing, so only one free is counted.
    EXPECT_EQ(f.view.freed, 1);
    EXPECT_EQ(f.view.panels[1], QPoint(102, 10));
    f.list.Relayout();
    EXPECT_EQ(f.view.panels[1], QPoint(2, 10));
    // A removed entry can come back, with a new panel, at the end.
    f.list.Add(0);
    EXPECT_EQ(f.list.Order(), QList<int>({1, 2, 0}));
    ExpectChainSound(f.list);
}

// Prune keeps the listed ports found in the set, in their existing order, and frees the rest; 99
// is not listed and is not added. The kept panels are laid out again, so 5 moves to the second
// place.
TEST(PhonePanelListTest, PruneKeepsOnlyReportedPortsAndClearEmpties) {
    Fixture f;
    for (int i : {3, 0, 7, 5}) f.list.Add(i);
    f.list.Prune({0, 5, 99});
    EXPECT_EQ(f.list.Order(), QList<int>({0, 5}));
    EXPECT_EQ(f.view.panels.keys(), QList<int>({0, 5}));
    EXPECT_EQ(f.view.panels[5], QPoint(102, 10));  // relaid out
    f.list.Prune({});
    EXPECT_TRUE(f.list.Order().isEmpty());
    for (int i : {1, 2}) f.list.Add(i);
    // Clear frees every panel, so the fake's map ends empty.
    f.list.Clear();
    EXPECT_TRUE(f.list.Order().isEmpty());
    EXPECT_TRUE(f.view.panels.isEmpty());
    ExpectChainSound(f.list);
}

// A std::list with the same operations serves as the expected order. The fixed seed makes every
// run take the same 2000 steps over ports 0 to 15.
TEST(PhonePanelListTest, RandomOperationsKeepTheChainLikeAPlainList) {
    Fixture f;
    std::list<int> oracle;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> port(0, 15);
    std::uniform_int_distribution<int> op(0, 9);
    for (int step = 0; step < 2000; ++step) {
        const int a = port(rng);
        const int b = port(rng);
        const bool aIn = std::find(oracle.begin(), oracle.end(), a) != oracle.end();
        const bool bIn = std::find(oracle.begin(), oracle.end(), b) != oracle.end();
        // Out of ten draws, four add, two remove, three move and one may prune.
        switch (op(rng)) {
            case 0:
            case 1:
            case 2:
            case 3:
                f.list.Add(a);
                if (!aIn) oracle.push_back(a);
                break;
            case 4:
            case 5:
                f.list.Remove(a);
                oracle.remove(a);
                break;
            case 6:
            case 7:
            case 8: {
                // Ports 0 to 15 are in range, so both items exist even when unlisted. `before` is
                // taken from their places before the move, applying the same rule as the list.
                const TPhonePanelItem* s = f.list.Item(a);
                const TPhonePanelItem* t = f.list.Item(b);
                const bool before = t->Y < s->Y || (t->Y == s->Y && t->X < s->X);
                f.list.Move(a, b);
                // The expected order changes only when the list is meant to move something:
                // distinct ports, both listed.
                if (a != b && aIn && bIn) {
                    oracle.remove(a);
                    auto at = std::find(oracle.begin(), oracle.end(), b);
                    oracle.insert(before ? at : std::next(at), a);
                }
                break;
            }
            default:
                // A prune happens only on a draw of 9 at a step where step % 50 is 9, so it is
                // rare; the expected order drops every port outside 1 to 8.
                if (step % 50 == 9) {
                    f.list.Prune({1, 2, 3, 4, 5, 6, 7, 8});
                    oracle.remove_if([](int i) { return i < 1 || i > 8; });
                }
        }
        // The order is compared after every step, and the step number is printed to locate the
        // first divergence.
        ASSERT_EQ(f.list.Order(), QList<int>(oracle.begin(), oracle.end())) << "step " << step;
    }
    ExpectChainSound(f.list);
    // One live panel per listed port shows that no panel was leaked or freed twice over the whole
    // run.
    EXPECT_EQ(f.view.panels.keys().size(), qsizetype(oracle.size()));
}

}  // namespace
