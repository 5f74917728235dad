// A prompter for widget tests: records every box and answers from a queue.
#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "platform/Prompter.h"

class ScriptedPrompter final : public IPrompter {
public:
    struct Box {
        QString text;
        BoxIcon icon;
        BoxButtons buttons;
    };
    BoxAnswer Ask(const QString&, const QString& text, BoxIcon icon, BoxButtons buttons,
                  BoxAnswer defaultAnswer) override {
        boxes.push_back({text, icon, buttons});
        if (answers.empty()) return defaultAnswer;
        BoxAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<BoxAnswer> answers;
    std::vector<Box> boxes;
};

// Keeps every line, as the log would with Debug on.
#include "platform/LogSink.h"
#include <QStringList>
class RecordingLogSink final : public ILogSink {
public:
    void DebugLog(const QString& line) override { lines << line; }
    QStringList lines;
};
