// Dark title bars on Windows 10 (build 19041 and later) and 11, through DWM.
// Built by the MinGW build of the project (tests/windows), with Qt from scripts/windows-deps.
#include <windows.h>
#include <dwmapi.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include "ui/title_bar.h"

namespace brm::ui::os {
namespace {

constexpr DWORD IMMERSIVE_DARK_MODE = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr const char* RESULT_PROPERTY = "brm_dark_title_bar_result";

class DarkTitleBars final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow() && widget->internalWinId()) {
                BOOL dark = TRUE;
                const HRESULT result =
                    DwmSetWindowAttribute(reinterpret_cast<HWND>(widget->internalWinId()),
                                          IMMERSIVE_DARK_MODE, &dark, sizeof dark);
                widget->setProperty(RESULT_PROPERTY, QVariant::fromValue<qlonglong>(result));
            }
        }
        return false;
    }
};

}  // namespace

void use_dark_title_bars(QApplication& app) { app.installEventFilter(new DarkTitleBars(&app)); }

std::optional<long> dark_title_bar_result(const QWidget* window) {
    const QVariant result = window ? window->property(RESULT_PROPERTY) : QVariant();
    if (!result.isValid())
        return std::nullopt;
    return static_cast<long>(result.toLongLong());
}

}  // namespace brm::ui::os
