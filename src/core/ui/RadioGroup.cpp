// A titled group of radio buttons addressed by item index.
#include "core/ui/RadioGroup.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace core {

// Each button's id in the group is its position in `items`, so the group's checked id is the item
// index; the group is exclusive by default.
TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        layout->addWidget(b);
    }
    // idToggled fires for the button turned off and for the one turned on, and only the latter
    // emits, so a change from item 0 to item 2 emits ItemIndexChanged(2) once.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) emit ItemIndexChanged(id);
    });
}

void TRadioGroup::SetItemIndex(int index) {
    if (auto* b = group_->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked, so exclusivity is lifted while every button is
    // cleared and then restored; nothing is emitted.
    group_->setExclusive(false);
    for (auto* b : group_->buttons()) b->setChecked(false);
    group_->setExclusive(true);
}

}  // namespace core
