#pragma once
// The read-only list of what replacing a world would change ("Ver cambios…"): the files added,
// removed and changed with their sizes before and after, and both sides' times. It computes
// the preview on a thread of its own while it shows, so a question under it keeps waiting.

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config.h"
#include "server/api.h"
#include "store/backups.h"
#include "sync/preview.h"

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace brm::ui {

// The text of each kind of change in the list.
std::string change_label(const std::string& kind);

class ChangesView final : public QDialog {
    Q_OBJECT

public:
    // What computes a preview: it reports what it fetches and stops (brm::Cancelled) through
    // the hooks it is given.
    using Compute = std::function<flows::Preview(const http::TransferHooks& hooks)>;

    // Builds the view of world `name` over `parent` and starts `compute` on a detached thread;
    // `compute` must own everything it uses (it may outlive the view). Closing the view
    // cancels what it still fetches.
    ChangesView(QWidget* parent, const std::string& name, Compute compute);
    ~ChangesView() override;

    // What tests read.
    QTreeView* tree() const { return tree_; }
    bool ready() const { return done_; }
    QString sides_text() const;
    QString summary_text() const;

    // Fills the list from a finished preview, or shows why there is none.
    void show_preview(const flows::Preview& p);
    void show_failure(const std::string& message);

private:
    struct Outcome {
        std::mutex mutex;
        bool done = false;
        std::optional<flows::Preview> preview;
        std::exception_ptr error;
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> fetched{0}, total{0};
    };
    void poll();

    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
    QTimer timer_;
    bool done_ = false;
    QLabel* sides_ = nullptr;
    QLabel* summary_ = nullptr;
    QTreeView* tree_ = nullptr;
    QStandardItemModel* model_ = nullptr;
};

// Makes the server client a view downloads with: never the window's own, which a flow may use.
using MakeApi = std::function<std::unique_ptr<api::Api>(const config::Config& cfg)>;

// Opens the view over `parent` for `version` of `world`, downloading with a client from
// `make_api` for `cfg` (copied); returns once it is closed.
void show_version_changes(const config::Config& cfg, MakeApi make_api, QWidget* parent,
                          const api::World& world, const api::Version& version,
                          const std::string& purpose = "sync");

// Opens the view over `parent` for the backup `saved` of world `name`; returns once closed.
void show_backup_changes(const config::Config& cfg, QWidget* parent, const std::string& name,
                         const local::Backup& saved);

// The "Ver cambios…" buttons of a question: each opens its view over the modal dialog that
// shows it. They hold copies of what they need, so they outlive any window.
flows::SideView version_changes_button(const config::Config& cfg, MakeApi make_api,
                                       const api::World& world, const api::Version& version,
                                       const std::string& purpose = "sync");
flows::SideView backup_changes_button(const config::Config& cfg, const std::string& name,
                                      const local::Backup& saved);

}  // namespace brm::ui
