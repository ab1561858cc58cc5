#pragma once
// The main window's action row: a left group that runs from the left edge and a right group
// that ends at the right edge, on one line while both fit, and below that width the left group
// on a first line and the right group, still at the right edge, on a second. Every button
// always gets its full size hint, so a narrow window never clips a label.

#include <QLayout>
#include <QList>

namespace brm::ui {

class ActionRowLayout final : public QLayout {
public:
    // Buttons of a group stand `spacing` px apart; the groups at least `gap` px apart on one
    // line and `line_gap` px apart on two.
    explicit ActionRowLayout(QWidget* parent, int spacing = 8, int gap = 16, int line_gap = 8);
    ~ActionRowLayout() override;

    void add_left(QWidget* widget);
    void add_right(QWidget* widget);

    // Whether the row wraps into two lines at this width (margins included).
    bool two_lines_at(int width) const;
    // The narrowest width at which the row still fits on one line (margins included).
    int one_line_width() const;

    // Added items go to the left group.
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    // Hint: one line; minimum: the wider group, on one line (heightForWidth adds the second).
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        bool right;
    };
    int group_width(bool right) const;
    int line_height() const;

    QList<Entry> entries_;
    int gap_;
    int line_gap_;
};

}  // namespace brm::ui
