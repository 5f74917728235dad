// Test doubles of the prompter and notifier: scripted answers, and a record of every box and
// balloon, so tests can check what the operator would have seen.
#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "platform/Prompter.h"

namespace platform {

// Answers boxes from a queue; with the queue empty a box takes its default answer.
class ScriptedPrompter final : public IPrompter {
  public:
    struct Box {
        QString title;
        QString text;
        BoxIcon icon;
        BoxButtons buttons;
        BoxAnswer answer;  // what the box returned
    };

    // Queues the answer of the next box.
    void Answer(BoxAnswer a) { answers_.push_back(a); }

    BoxAnswer Ask(const QString& title, const QString& text, BoxIcon icon, BoxButtons buttons,
                  BoxAnswer defaultAnswer) override {
        BoxAnswer a = defaultAnswer;
        if (!answers_.empty()) {
            a = answers_.front();
            answers_.pop_front();
        }
        boxes_.push_back(Box{title, text, icon, buttons, a});
        return a;
    }

    const std::vector<Box>& Boxes() const { return boxes_; }
    // Texts of every box shown so far, in order.
    std::vector<QString> Texts() const {
        std::vector<QString> t;
        for (const Box& b : boxes_) t.push_back(b.text);
        return t;
    }
    void Clear() { boxes_.clear(); }

  private:
    std::deque<BoxAnswer> answers_;
    std::vector<Box> boxes_;
};

// Records every balloon.
class RecordingNotifier final : public INotifier {
  public:
    struct Shown {
        QString title;
        QString text;
        BoxIcon icon;
    };
    void Balloon(const QString& title, const QString& text, BoxIcon icon) override {
        balloons_.push_back(Shown{title, text, icon});
    }
    const std::vector<Shown>& Balloons() const { return balloons_; }
    void Clear() { balloons_.clear(); }

  private:
    std::vector<Shown> balloons_;
};

}  // namespace platform
