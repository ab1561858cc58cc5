#include "ui/action_row.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace brm::ui {

ActionRowLayout::ActionRowLayout(QWidget* parent, int spacing, int gap, int line_gap)
    : QLayout(parent), gap_(gap), line_gap_(line_gap) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

ActionRowLayout::~ActionRowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void ActionRowLayout::add_left(QWidget* widget) {
    addChildWidget(widget);
    entries_.append({new QWidgetItem(widget), false});
    invalidate();
}

void ActionRowLayout::add_right(QWidget* widget) {
    addChildWidget(widget);
    entries_.append({new QWidgetItem(widget), true});
    invalidate();
}

void ActionRowLayout::addItem(QLayoutItem* item) {
    entries_.append({item, false});
    invalidate();
}

QLayoutItem* ActionRowLayout::itemAt(int index) const {
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* ActionRowLayout::takeAt(int index) {
    if (index < 0 || index >= entries_.size())
        return nullptr;
    QLayoutItem* item = entries_.takeAt(index).item;
    invalidate();
    return item;
}

int ActionRowLayout::count() const {
    return static_cast<int>(entries_.size());
}

// Hidden buttons take no room.
int ActionRowLayout::group_width(bool right) const {
    int width = 0;
    int shown = 0;
    for (const auto& e : entries_) {
        if (e.right != right || e.item->isEmpty())
            continue;
        width += e.item->sizeHint().width();
        ++shown;
    }
    return width + std::max(0, shown - 1) * spacing();
}

int ActionRowLayout::line_height() const {
    int height = 0;
    for (const auto& e : entries_)
        if (!e.item->isEmpty())
            height = std::max(height, e.item->sizeHint().height());
    return height;
}

int ActionRowLayout::one_line_width() const {
    const QMargins m = contentsMargins();
    const int left = group_width(false);
    const int right = group_width(true);
    return m.left() + left + (left > 0 && right > 0 ? gap_ : 0) + right + m.right();
}

bool ActionRowLayout::two_lines_at(int width) const {
    return group_width(false) > 0 && group_width(true) > 0 && width < one_line_width();
}

QSize ActionRowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    return {one_line_width(), m.top() + line_height() + m.bottom()};
}

QSize ActionRowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return {m.left() + std::max(group_width(false), group_width(true)) + m.right(),
            m.top() + line_height() + m.bottom()};
}

Qt::Orientations ActionRowLayout::expandingDirections() const {
    return Qt::Horizontal;
}

int ActionRowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int lines = two_lines_at(width) ? 2 : 1;
    return m.top() + lines * line_height() + (lines - 1) * line_gap_ + m.bottom();
}

void ActionRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool two = two_lines_at(rect.width());
    const int line = line_height();
    // Left group from the left edge on the first line; right group back from the right edge,
    // on the first line or the second. Each button vertically centred in its line.
    int x = area.left();
    for (const auto& e : entries_) {
        if (e.right || e.item->isEmpty())
            continue;
        const QSize s = e.item->sizeHint();
        e.item->setGeometry(QRect(QPoint(x, area.top() + (line - s.height()) / 2), s));
        x += s.width() + spacing();
    }
    const int top = two ? area.top() + line + line_gap_ : area.top();
    x = area.right() + 1 - group_width(true);
    for (const auto& e : entries_) {
        if (!e.right || e.item->isEmpty())
            continue;
        const QSize s = e.item->sizeHint();
        e.item->setGeometry(QRect(QPoint(x, top + (line - s.height()) / 2), s));
        x += s.width() + spacing();
    }
}

}  // namespace brm::ui
