#pragma once
// The read-only list of what replacing a world would change ("Ver cambios…"): the files added,
// removed and changed with their sizes before and after, and both sides' times. It computes
// the preview on a thread of its own while it shows, so a question under it keeps waiting.

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/api.h"
#include "store/backups.h"
#include "sync/preview.h"

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace brm::ui {

class MainWindow;

// The text of each kind of change in the list.
std::string change_label(const std::string& kind);

class ChangesView final : public QDialog {
    Q_OBJECT

public:
    // Builds the view of world `name` over `parent` and starts `compute` on a detached thread;
    // `compute` must own everything it uses (it may outlive the view).
    ChangesView(QWidget* parent, const std::string& name, std::function<flows::Preview()> compute);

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

// Opens the view over `parent` for `version` of `world`, downloading with a server client of
// its own made from the window's settings; returns once it is closed.
void show_version_changes(MainWindow& app, QWidget* parent, const api::Record& world,
                          const api::Record& version, const std::string& purpose = "sync");

// Opens the view over `parent` for the backup `saved` of world `name`; returns once closed.
void show_backup_changes(MainWindow& app, QWidget* parent, const std::string& name,
                         const local::Backup& saved);

// The "Ver cambios…" button for a question of `app` over whatever modal dialog shows it.
flows::SideView version_changes_button(MainWindow& app, const api::Record& world,
                                       const api::Record& version,
                                       const std::string& purpose = "sync");
flows::SideView backup_changes_button(MainWindow& app, const std::string& name,
                                      const local::Backup& saved);

}  // namespace brm::ui
