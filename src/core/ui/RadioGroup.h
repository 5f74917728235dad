// A titled group of radio buttons addressed by item index, as the windows' option groups are.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace core {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TRadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

    // Index of the checked item, -1 when none is.
    int ItemIndex() const { return group_->checkedId(); }
    // Checks item `index`; an index outside the items clears the choice.
    void SetItemIndex(int index);

  signals:
    void ItemIndexChanged(int index);

  private:
    QButtonGroup* group_;
};

}  // namespace core
