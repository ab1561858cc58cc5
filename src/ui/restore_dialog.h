#pragma once
// The restore window of one world: its local backups and its server versions in two tabs. The
// player picks one and confirms; the current copy goes into a backup first. Not modal: the main
// window stays usable, and the loading and the restore run on the main window's Runner.

#include <QWidget>

#include <map>
#include <string>

#include "server/api.h"
#include "store/backups.h"
#include "sync/ctx.h"
#include "sync/status.h"

class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTreeView;

namespace brm::ui {

class MainWindow;

class RestoreDialog final : public QWidget {
    Q_OBJECT


public:
    // Lists the world's backups, shows the window (it deletes itself when closed) and starts
    // loading the server's versions. Returns at once.
    RestoreDialog(MainWindow& app, const flows::WorldStatus& status);

    // What tests read and press.
    QTabWidget* tabs() const { return nb_; }
    QTreeView* local_tree() const { return local_tree_; }
    QTreeView* server_tree() const { return server_tree_; }
    QPushButton* pin_button() const { return pin_; }
    void _restore();
    // "Conservar siempre" / "Ya no conservar": pins or unpins the selected backup.
    void _toggle_pin();

private:
    QTreeView* _tree(const QStringList& headings, const std::vector<int>& widths,
                     QStandardItemModel** model);
    void _versions_loaded(std::optional<std::vector<api::Version>> versions,
                          std::exception_ptr error);
    void _done(std::exception_ptr error);
    void fill_local();
    std::optional<local::Backup> selected_backup() const;
    void update_pin();

    MainWindow& app_;
    api::World world_;
    std::string name_;
    std::map<std::string, local::Backup> backups_;
    std::map<std::string, api::Version> versions_;
    QTabWidget* nb_ = nullptr;
    QTreeView* local_tree_ = nullptr;
    QTreeView* server_tree_ = nullptr;
    QPushButton* pin_ = nullptr;
    QStandardItemModel* local_model_ = nullptr;
    QStandardItemModel* server_model_ = nullptr;
};

}  // namespace brm::ui
