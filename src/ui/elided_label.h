#pragma once
// A one-line label that never widens its window: a text longer than the room it has is shown
// shortened with "…" and whole in its tooltip.

#include <QLabel>
#include <QString>

namespace brm::ui {

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    // The whole text; what is drawn depends on the width.
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void update_shown();

    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace brm::ui
