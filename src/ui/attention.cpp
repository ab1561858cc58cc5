#include "ui/attention.h"

#include <QWidget>

namespace brm::ui {
namespace {

std::function<void(QWidget*)>& attention_hook() {
    static std::function<void(QWidget*)> hook;
    return hook;
}

}  // namespace

bool needs_attention(const QWidget* window) {
    return window && (window->isMinimized() || !window->isVisible() || !window->isActiveWindow());
}

void set_attention_hook(std::function<void(QWidget* window)> hook) {
    attention_hook() = std::move(hook);
}

void request_attention(QWidget* parent, bool away) {
    if (parent && away && attention_hook())
        attention_hook()(parent->window());
}

}  // namespace brm::ui
