#pragma once
// The left dock's project-file list. Stand-in until the settings and project-files docks are
// built: only the list of file paths and the select-all command the window's actions use.
#include <QStringList>
#include <QWidget>

namespace murvane::ui {

class ProjectFilesDock : public QWidget {
public:
    explicit ProjectFilesDock(QWidget* parent = nullptr) : QWidget(parent) {}

    QStringList files;

    void select_all_files() {}
};

}  // namespace murvane::ui
