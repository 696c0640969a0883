/*
 * Checks that a dictionary tells its observer of a change before making it, and stays silent when
 * nothing would change. Each test builds a small record, attaches a recorder, edits the record and
 * then looks at the notices kept. The recorder reads the dictionary inside the callback, so old
 * contents in a notice prove the order. Copies are edited as well, to show that they do not carry
 * the observer along.
 */
#include "Array.h"
#include "Dictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tunelo;

namespace {

// Notes each notice with what the dictionary held when it came, so that a test can tell the
// notice came before the change.
class Recorder final : public DictionaryObserver {
public:
    struct Notice {
        QString key; // "*" for any key
        qsizetype sizeThen = 0;
        QString nameThen;
    };
    void dictionaryWillChange(const Dictionary &dictionary, const QString *key) override
    {
        // The key pointer is null when the change is not tied to one key, as with clear or
        // assignment, so it is tested before it is read.
        notices.push_back({key ? *key : QStringLiteral("*"), dictionary.size(), dictionary.string(QStringLiteral("Name"))});
    }
    std::vector<Notice> notices;
};

// Holds two entries and the name "Old"; the notice checks below rely on both.
DictionaryPtr record()
{
    return Dictionary::create({{QStringLiteral("ID"), "A"}, {QStringLiteral("Name"), "Old"}});
}

} // namespace

TEST(DictionaryObserver, EveryChangeIsToldBeforeItHappensWithTheKeyItTouches)
{
    struct Case {
        const char *what;
        std::function<void(Dictionary &)> change;
        const char *key; // nullptr: no notice at all
    };
    // "Name" is held and "Year" is not, so removing the one is a change and removing the other is
    // none. In the "moved from" cases the watched dictionary is the source, which is told because
    // it loses its content.
    const std::vector<Case> cases = {
        {"set of a new key", [](Dictionary &d) { d.set(QStringLiteral("Year"), 1999); }, "Year"},
        {"set of a key it holds", [](Dictionary &d) { d.set(QStringLiteral("Name"), "New"); }, "Name"},
        {"set of a null value", [](Dictionary &d) { d.set(QStringLiteral("Name"), Value()); }, "Name"},
        {"remove", [](Dictionary &d) { d.remove(QStringLiteral("Name")); }, "Name"},
        {"remove of a key it lacks", [](Dictionary &d) { d.remove(QStringLiteral("Year")); }, nullptr},
        {"set of a null value it lacks", [](Dictionary &d) { d.set(QStringLiteral("Year"), Value()); }, nullptr},
        {"clear", [](Dictionary &d) { d.clear(); }, "*"},
        {"insertMany", [](Dictionary &d) { d.insertMany({{QStringLiteral("Year"), 1}}); }, "Year"},
        {"insertMany of nothing", [](Dictionary &d) { d.insertMany({}); }, nullptr},
        {"assignment", [](Dictionary &d) { const Dictionary empty; d = empty; }, "*"},
        {"move assignment", [](Dictionary &d) { d = std::move(*record()); }, "*"},
        {"moved from by assignment", [](Dictionary &d) { Dictionary other; other = std::move(d); }, "*"},
        {"moved from by construction", [](Dictionary &d) { Dictionary other(std::move(d)); }, "*"},
        {"a read", [](Dictionary &d) { (void)d.value(QStringLiteral("Name")); (void)d.keys(); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        // Declared after the recorder and so released before it: a case that expects no notice
        // leaves the loop body with the observer still set.
        const DictionaryPtr watched = record();
        watched->setObserver(&recorder);
        c.change(*watched);
        if (!c.key) {
            EXPECT_TRUE(recorder.notices.empty());
            continue;
        }
        // Stops the test here on a wrong count, since the checks below index the first notice.
        ASSERT_EQ(recorder.notices.size(), 1u);
        EXPECT_EQ(recorder.notices[0].key, QString::fromLatin1(c.key));
        // A notice sent too late would show 3 entries after the new "Year", or 0 after clear.
        EXPECT_EQ(recorder.notices[0].sizeThen, 2);
        EXPECT_EQ(recorder.notices[0].nameThen, QStringLiteral("Old"));
        watched->setObserver(nullptr);
    }
}

TEST(DictionaryObserver, ACopyIsNotWatchedAndChangesInsideAValueAreTheValuesOwn)
{
    Recorder recorder;
    const DictionaryPtr watched = record();
    const ArrayPtr tags = Array::create({"a"});
    // Set before the observer is attached, so this change leaves no notice.
    watched->set(QStringLiteral("Tags"), tags);
    watched->setObserver(&recorder);

    DictionaryPtr shallow = watched->shallowCopy();
    DictionaryPtr deep = watched->deepCopy();
    Dictionary copied(*watched);
    shallow->set(QStringLiteral("Name"), "Other");
    deep->set(QStringLiteral("Name"), "Other");
    copied.set(QStringLiteral("Name"), "Other");
    // The array is held by reference, so its content changes while the entry in the watched
    // dictionary stays the same.
    tags->append("b");
    EXPECT_TRUE(recorder.notices.empty());
    EXPECT_EQ(shallow->observer(), nullptr);
    EXPECT_EQ(copied.observer(), nullptr);
    watched->setObserver(nullptr);
}
