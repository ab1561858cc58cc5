#include "modal_script.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace brm::test {
namespace {

constexpr int POLL_MS = 10;
constexpr int PATIENCE_MS = 8000;

QString plain(QString text) {
    return text.remove(QChar(0x200B));
}

// A button's label as the player reads it ("&&" is how a literal "&" is written).
QString label_of(const QPushButton* b) {
    return b->text().replace(QLatin1String("&&"), QLatin1String("&"));
}

}  // namespace

DialogView view_of(QWidget* dialog) {
    DialogView v;
    v.title = dialog->windowTitle();
    auto labels = dialog->findChildren<QLabel*>();
    std::stable_sort(labels.begin(), labels.end(), [&](QLabel* a, QLabel* b) {
        return a->mapTo(dialog, QPoint()).y() < b->mapTo(dialog, QPoint()).y();
    });
    for (auto* l : labels)
        if (l->isVisibleTo(dialog))
            v.labels << plain(l->text());
    auto buttons = dialog->findChildren<QPushButton*>();
    std::stable_sort(buttons.begin(), buttons.end(), [&](QPushButton* a, QPushButton* b) {
        return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
    });
    for (auto* b : buttons) {
        if (!b->isVisibleTo(dialog))
            continue;
        v.buttons << label_of(b);
        // The widget that holds the focus whenever the dialog is the active window.
        if (dialog->focusWidget() == b)
            v.focused = label_of(b);
        if (b->property("styleRole").toString() == QLatin1String("Accent.TButton"))
            v.accents << label_of(b);
    }
    v.focus_on_window = dialog->focusWidget() == dialog;
    return v;
}

QPushButton* button_labelled(QWidget* dialog, const QString& label) {
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (label_of(b) == label)
            return b;
    return nullptr;
}

ModalScript::ModalScript() {
    timer_.setInterval(POLL_MS);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalScript::~ModalScript() {
    for (const auto& s : steps_)
        ADD_FAILURE() << "no llegó el diálogo esperado: " << s.title.toStdString();
}

ModalScript& ModalScript::then(const QString& title, const QString& action,
                               std::function<void(QWidget*)> look) {
    return then(title, QStringList{action}, std::move(look));
}

ModalScript& ModalScript::then(const QString& title, const QStringList& actions,
                               std::function<void(QWidget*)> look, int* still_open) {
    steps_.push_back({title, actions, std::move(look), still_open});
    return *this;
}

ModalScript& ModalScript::then_do(const QString& title, std::function<void(QWidget*)> act) {
    Step step;
    step.title = title;
    step.run = std::move(act);
    steps_.push_back(std::move(step));
    return *this;
}

void ModalScript::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == current_.data() || modal->property("brm_test_seen").toBool()) {
        if (modal && modal == current_.data() && (waited_ms_ += POLL_MS) > PATIENCE_MS) {
            ADD_FAILURE() << "un diálogo quedó abierto: " << modal->windowTitle().toStdString();
            modal->close();
        }
        return;
    }
    modal->setProperty("brm_test_seen", true);
    current_ = modal;
    waited_ms_ = 0;
    seen_.push_back(view_of(modal));
    if (steps_.empty()) {
        ADD_FAILURE() << "diálogo inesperado: " << modal->windowTitle().toStdString();
        modal->close();
        return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (modal->windowTitle() != step.title) {
        ADD_FAILURE() << "se esperaba el diálogo «" << step.title.toStdString() << "» y llegó «"
                      << modal->windowTitle().toStdString() << "»";
        modal->close();
        return;
    }
    if (step.look)
        step.look(modal);
    if (step.run) {
        QTimer::singleShot(0, modal, [modal, run = step.run] { run(modal); });
        return;
    }
    for (int i = 0; i < step.actions.size(); ++i) {
        QTimer::singleShot(50 * i, modal, [=] {
            if (i > 0 && step.still_open)
                ++*step.still_open;
            act(modal, step.title, step.actions[i]);
        });
    }
}

void ModalScript::act(QWidget* modal, const QString& title, const QString& action) {
    if (action == NOTHING)
        return;
    if (action == RETURN || action == ESCAPE) {
        QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
        QTest::keyClick(target, action == RETURN ? Qt::Key_Return : Qt::Key_Escape);
    } else if (action == CLOSE) {
        modal->close();
    } else if (auto* b = button_labelled(modal, action)) {
        b->click();
    } else {
        ADD_FAILURE() << "el diálogo «" << title.toStdString() << "» no tiene el botón «"
                      << action.toStdString() << "»";
        modal->close();
    }
}

bool spin_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

}  // namespace brm::test
