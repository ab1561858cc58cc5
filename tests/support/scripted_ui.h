#pragma once
// A dialog interface for tests: it answers from a table keyed by the dialog's title and records
// every call. Header-only so that the tests of any layer can use it.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "sync/dialogs.h"

namespace brm::flows {

class ScriptedUi : public Dialogs {
public:
    // One dialog as it was shown. confirm, info and error are recorded in the shape of choose:
    // confirm as the options ("ok", ok) and ("cancel", cancel) with default "cancel" and accent
    // "ok"; info as ("ok", "Aceptar"); error as ("close", "Cerrar").
    struct Call {
        std::string kind;  // "choose", "confirm", "info" or "error"
        std::string title;
        std::string message;
        Options options;
        std::optional<std::string> default_value;
        std::optional<std::string> accent;
        std::thread::id thread;  // where the dialog ran: flows must ask from the driver's thread
        std::optional<std::string> side = {};  // the label of a side button, when it had one
    };

    // Queues the answer of the next choose titled `title` (nullopt: the dialog is closed).
    // The last queued answer of a title is reused for every later dialog of that title.
    ScriptedUi& answer(const std::string& title, std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        answers_[title].values.push_back(std::move(value));
        return *this;
    }
    // Queues the answer of the next confirm titled `title`: true presses the ok button.
    ScriptedUi& answer(const std::string& title, bool ok) {
        return answer(title, ok ? std::optional<std::string>("ok") : std::optional<std::string>());
    }

    std::optional<std::string> choose(const std::string& title, const std::string& message,
                                      const Options& options,
                                      const std::optional<std::string>& default_value = {},
                                      const std::optional<std::string>& accent = {}) override {
        record({"choose", title, message, options, default_value, accent, {}});
        return next(title);
    }

    bool confirm(const std::string& title, const std::string& message,
                 const std::string& ok = "Aceptar",
                 const std::string& cancel = "Cancelar") override {
        record({"confirm", title, message, {{"ok", ok}, {"cancel", cancel}}, "cancel", "ok", {}});
        return next(title) == std::optional<std::string>("ok");
    }

    // With a side button: recorded with its label; when `open_side` is set the side view is
    // opened (as a player would press it) before the question is answered.
    std::optional<std::string> choose_with(const SideView& side, const std::string& title,
                                           const std::string& message, const Options& options,
                                           const std::optional<std::string>& default_value = {},
                                           const std::optional<std::string>& accent = {}) override {
        record({"choose", title, message, options, default_value, accent, {}, side.label});
        if (open_side && side.open)
            side.open();
        return next(title);
    }

    bool confirm_with(const SideView& side, const std::string& title, const std::string& message,
                      const std::string& ok = "Aceptar",
                      const std::string& cancel = "Cancelar") override {
        record({"confirm", title, message, {{"ok", ok}, {"cancel", cancel}}, "cancel", "ok", {},
                side.label});
        if (open_side && side.open)
            side.open();
        return next(title) == std::optional<std::string>("ok");
    }

    // Whether choose_with and confirm_with press their side button before answering.
    bool open_side = false;

    void info(const std::string& title, const std::string& message) override {
        record({"info", title, message, {{"ok", "Aceptar"}}, "ok", std::nullopt, {}});
    }

    void error(const std::string& title, const std::string& message) override {
        record({"error", title, message, {{"close", "Cerrar"}}, "close", std::nullopt, {}});
    }

    // Every dialog shown so far, oldest first.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The titles of the dialogs shown so far, oldest first.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            out.push_back(c.title);
        return out;
    }

private:
    void record(Call call) {
        call.thread = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // A question nobody scripted is a fault of the test: it fails loudly inside the flow.
    std::optional<std::string> next(const std::string& title) {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(title);
        if (it == answers_.end() || it->second.values.empty())
            throw ProgrammingError("pregunta sin respuesta en el guion: " + title);
        auto& script = it->second;
        // A used answer gives way to the next one queued; the last one stays for later calls.
        if (script.front_used && script.values.size() > 1)
            script.values.pop_front();
        script.front_used = true;
        return script.values.front();
    }

    mutable std::mutex mutex_;
    struct Script {
        std::deque<std::optional<std::string>> values;
        bool front_used = false;
    };
    std::map<std::string, Script> answers_;
    std::vector<Call> calls_;
};

}  // namespace brm::flows
