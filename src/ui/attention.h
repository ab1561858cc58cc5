#pragma once
// The taskbar entry asks for attention when a question opens while the player looks elsewhere.

#include <functional>

class QWidget;

namespace brm::ui {

// Whether `window` (a top-level one) is minimised, hidden or not the active window: then a
// question that opens over it should ask the taskbar for attention.
bool needs_attention(const QWidget* window);

// What a waiting question calls to ask for attention; empty (the default) asks nothing. The
// main window sets it while it lives. UI thread only.
void set_attention_hook(std::function<void(QWidget* window)> hook);

// Calls the hook with the window of `parent` when one is set and `away` (needs_attention,
// taken before the question was shown) held.
void request_attention(QWidget* parent, bool away);

}  // namespace brm::ui
