// What an operator can read in a window: every text of its shown controls (labels, buttons, group
// and window titles, tabs, menus, tooltips, the status bar, list and table headers, the cells of
// fixed lists, read-only text areas), and the words in them that are not Chinese. Tests walk a
// window with ForeignTexts() to keep English and other platforms' names off the screen.
// Header only; the test binary links Qt Widgets through the libraries it tests.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ScreenText.h"
#include "platform/ScriptedPrompter.h"
#include "platform/ui/MessageBoxPrompter.h"

namespace testsupport {

// One text as the operator sees it, and where: "objectName (class)".
struct ShownText {
    QString where;
    QString text;
};

namespace shown_detail {

inline QString Where(const QObject* o) {
    const QString name = o->objectName();
    return QStringLiteral("%1 (%2)").arg(name.isEmpty() ? QStringLiteral("?") : name,
                                         QString::fromLatin1(o->metaObject()->className()));
}

inline QString Plain(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

inline void Add(std::vector<ShownText>& out, const QObject* o, const QString& text) {
    // "&" marks a keyboard shortcut; it is not shown.
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
    if (!t.trimmed().isEmpty()) out.push_back(ShownText{Where(o), t});
}

inline void AddMenu(std::vector<ShownText>& out, const QMenu* menu) {
    for (const QAction* a : menu->actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        Add(out, a, a->text());
        if (a->menu() && a->menu() != menu) AddMenu(out, a->menu());
    }
}

inline void AddView(std::vector<ShownText>& out, const QAbstractItemView* view,
                    const QStringList& dataWidgets) {
    const QAbstractItemModel* m = view->model();
    if (!m) return;
    if (const auto* table = qobject_cast<const QTableView*>(view)) {
        const QHeaderView* h = table->horizontalHeader();
        if (!h->isHidden())
            for (int c = 0; c < m->columnCount(); ++c)
                if (!h->isSectionHidden(c))
                    Add(out, view, m->headerData(c, Qt::Horizontal).toString());
    }
    if (const auto* tree = qobject_cast<const QTreeView*>(view)) {
        if (!tree->isHeaderHidden())
            for (int c = 0; c < m->columnCount(); ++c)
                if (!tree->isColumnHidden(c))
                    Add(out, view, m->headerData(c, Qt::Horizontal).toString());
    }
    // Lists built of items hold the program's own texts, unless named as holding data; a view on
    // a model of its own (the database's rows) holds data.
    if (dataWidgets.contains(view->objectName())) return;
    if (qobject_cast<const QTableWidget*>(view) || qobject_cast<const QListWidget*>(view) ||
        qobject_cast<const QTreeWidget*>(view))
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c) {
                const QModelIndex i = m->index(r, c);
                Add(out, view, m->data(i, Qt::DisplayRole).toString());
                Add(out, view, m->data(i, Qt::ToolTipRole).toString());
            }
}

inline void AddWidget(std::vector<ShownText>& out, const QWidget* w,
                      const QStringList& dataWidgets) {
    Add(out, w, Plain(w->toolTip()));
    // A control that shows the operator's data (a host name) has no text of the program's; a list
    // of data still has the program's headers.
    if (dataWidgets.contains(w->objectName()) && !qobject_cast<const QAbstractItemView*>(w)) return;
    if (const auto* l = qobject_cast<const QLabel*>(w))
        Add(out, w, Plain(l->text(), l->textFormat()));
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) Add(out, w, b->text());
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) Add(out, w, g->title());
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) Add(out, w, e->placeholderText());
    if (const auto* p = qobject_cast<const QPlainTextEdit*>(w)) {
        if (p->isReadOnly()) Add(out, w, p->toPlainText());
        Add(out, w, p->placeholderText());
    }
    if (const auto* t = qobject_cast<const QTextEdit*>(w)) {
        if (t->isReadOnly()) Add(out, w, t->toPlainText());
        Add(out, w, t->placeholderText());
    }
    if (const auto* c = qobject_cast<const QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i) Add(out, w, c->itemText(i));
    if (const auto* d = qobject_cast<const QDateTimeEdit*>(w)) Add(out, w, d->text());
    if (const auto* s = qobject_cast<const QAbstractSpinBox*>(w))
        Add(out, w, s->specialValueText());
    if (const auto* bar = qobject_cast<const QStatusBar*>(w)) Add(out, w, bar->currentMessage());
    if (const auto* menus = qobject_cast<const QMenuBar*>(w))
        for (const QAction* a : menus->actions()) {
            if (!a->isVisible()) continue;
            Add(out, a, a->text());
            if (a->menu()) AddMenu(out, a->menu());
        }
    if (const auto* tabs = qobject_cast<const QTabBar*>(w))
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabVisible(i)) Add(out, w, tabs->tabText(i));
    if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
        AddView(out, view, dataWidgets);
}

inline void Walk(std::vector<ShownText>& out, QWidget* w, const QStringList& dataWidgets) {
    AddWidget(out, w, dataWidgets);
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow() && !child->isHidden()) Walk(out, child, dataWidgets);
    }
}

}  // namespace shown_detail

// Every text shown in `window` and its visible controls: the window's title, and each page of each
// tab control whose tab is visible (the pages are switched to in turn and the current one set back,
// as an operator would look at them). Menus of the menu bar, of tool buttons and pop-up menus that
// belong to the window count with their visible items. Separate windows are not included: walk
// each of them. `dataWidgets` names (objectName) the controls that show the operator's data, such
// as a list of account names or a label with the host name: their data is not the program's text
// (a list's headers and any tooltip still count); the cells of other item lists count. `window`
// should be shown (offscreen is fine). Main thread.
inline std::vector<ShownText> ShownTexts(QWidget* window, const QStringList& dataWidgets = {}) {
    std::vector<ShownText> out;
    shown_detail::Add(out, window, window->windowTitle());
    QList<QTabWidget*> tabWidgets = window->findChildren<QTabWidget*>();
    std::vector<int> current;
    for (QTabWidget* t : tabWidgets) current.push_back(t->currentIndex());
    // The current page of each tab control is walked with the window, the other visible pages
    // one by one.
    shown_detail::Walk(out, window, dataWidgets);
    for (QTabWidget* t : tabWidgets) {
        if (!t->isVisibleTo(window) && t != window) continue;
        for (int i = 0; i < t->count(); ++i) {
            if (!t->isTabVisible(i) || i == t->currentIndex()) continue;
            const int before = t->currentIndex();
            t->setCurrentIndex(i);
            shown_detail::Walk(out, t->widget(i), dataWidgets);
            t->setCurrentIndex(before);
        }
    }
    for (std::size_t i = 0; i < current.size(); ++i)
        tabWidgets[int(i)]->setCurrentIndex(current[i]);
    // Pop-up menus: context menus and tray menus owned by the window, and tool buttons' menus.
    for (QMenu* m : window->findChildren<QMenu*>())
        if (!qobject_cast<QMenuBar*>(m->parent())) shown_detail::AddMenu(out, m);
    return out;
}

// "where: text" of each shown text of `window` that holds a word that is no Chinese, one a line;
// empty when there is none. `dataWidgets` as for ShownTexts.
inline QString ForeignTexts(QWidget* window, const QStringList& dataWidgets = {}) {
    QStringList lines;
    for (const ShownText& s : ShownTexts(window, dataWidgets)) {
        const QStringList words = platform::ForeignWords(s.text);
        if (!words.isEmpty())
            lines
                << QStringLiteral("%1 [%2]: %3").arg(s.where, words.join(QLatin1Char(',')), s.text);
    }
    return lines.join(QLatin1Char('\n'));
}

// The same for the boxes a scripted prompter recorded, each built as the program's prompter shows
// it (title, text and buttons; Qt's button texts in the language of the installed translations).
inline QString ForeignTextsOfBoxes(const platform::ScriptedPrompter& prompter) {
    QStringList lines;
    for (const platform::ScriptedPrompter::Box& b : prompter.Boxes()) {
        const std::unique_ptr<QMessageBox> box =
            platform::MakeMessageBox(b.title, b.text, b.icon, b.buttons, b.answer);
        box->show();
        const QString foreign = ForeignTexts(box.get());
        if (!foreign.isEmpty()) lines << foreign;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace testsupport
