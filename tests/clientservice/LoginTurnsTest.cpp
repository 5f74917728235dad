// The order in which waiting logins reach the login thread: an address that has not failed goes
// ahead of those that keep failing, one address's queue never holds another's first login, and
// addresses of one standing take turns.
#include <gtest/gtest.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

#include "clientservice/LoginTurns.h"

using namespace clientservice;

namespace {

// Logins of one address, all due at once, pushed after the address's earlier failures.
struct TLoginsFrom {
    const char* address;
    int failed;
    int logins;
    bool succeed = false;  // each of them succeeds, which takes it off the count
};

struct TTurnsCase {
    const char* name;
    std::vector<TLoginsFrom> pushed;  // in this order
    const char* order;                // the addresses of the logins as they are popped
};

TEST(LoginTurnsTest, AddressesTakeTurnsByTheirStanding) {
    const TTurnsCase cases[] = {
        {"a fresh address goes ahead of those that failed, the fewer failures first",
         {{"f1", 2, 1}, {"f2", 2, 1}, {"f3", 1, 1}, {"new", 0, 1}},
         "new f3 f1 f2"},
        {"one address's queue does not hold another's first login",
         {{"a", 0, 4}, {"b", 0, 1}},
         "a b a a a"},
        {"addresses of one standing take turns", {{"a", 0, 3}, {"b", 0, 3}}, "a b a b a b"},
        {"equal failures take turns in the order they came", {{"a", 1, 3}, {"b", 1, 1}}, "a b a a"},
        {"a queue from a failing address stays behind a fresh one",
         {{"a", 5, 3}, {"b", 0, 2}},
         "b b a a a"},
        {"an address whose logins succeed lines up behind the others after each turn",
         {{"a", 0, 3, true}, {"b", 0, 2}},
         "a b a a b"},
    };
    for (const TTurnsCase& c : cases) {
        TLoginTurns turns;
        // The pace's count: every attempt made, failed or waiting (failures stay counted).
        QHash<QString, int> counted;
        std::vector<QString> addressOf;
        QHash<QString, bool> succeeds;
        for (const TLoginsFrom& from : c.pushed) {
            succeeds[from.address] = from.succeed;
            counted[from.address] += from.failed;
            for (int i = 0; i < from.logins; ++i) {
                ++counted[from.address];
                turns.Push(addressOf.size(), from.address, true);
                addressOf.emplace_back(from.address);
            }
        }
        QStringList popped;
        while (const std::optional<quint64> client =
                   turns.Pop([&](const QString& a) { return counted.value(a); })) {
            popped.push_back(addressOf[*client]);
            if (succeeds.value(popped.back())) --counted[popped.back()];
        }
        EXPECT_EQ(popped.join(' ').toStdString(), c.order) << c.name;
        EXPECT_EQ(turns.Waiting(), 0) << c.name;
    }
}

// A login its pace holds waits, without taking an address's place, until it is due; a client
// that goes takes its login out.
TEST(LoginTurnsTest, OnlyDueLoginsRunAndGoneClientsAreDropped) {
    TLoginTurns turns;
    auto counted = [](const QString&) { return 1; };
    turns.Push(1, "a", false);
    turns.Push(2, "b", true);
    turns.Push(3, "c", true);
    EXPECT_EQ(turns.Waiting(), 3);
    EXPECT_TRUE(turns.Forget(2));
    EXPECT_FALSE(turns.Forget(2));
    EXPECT_EQ(turns.Pop(counted), 3u);
    EXPECT_EQ(turns.Pop(counted), std::nullopt);
    turns.SetDue(1, true);
    turns.SetDue(1, false);  // held again, by a pace counted afresh
    EXPECT_EQ(turns.Pop(counted), std::nullopt);
    turns.SetDue(1, true);
    EXPECT_EQ(turns.Pop(counted), 1u);
    EXPECT_EQ(turns.Waiting(), 0);
}

}  // namespace
