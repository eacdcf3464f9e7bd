#pragma once
// Model import and task cancel. Stand-in until import control is built: the cancel of the
// running task and an empty open-file command.
namespace murvane::main {

class MainWindow;

class ImportController {
public:
    explicit ImportController(MainWindow& window) : w(window) {}
    MainWindow& w;

    void open_dxf() {}
    // When a task runs: sets the cancel flag, asks the worker bridge to stop its child and
    // reports the request; otherwise nothing.
    void cancel_current_task();
};

}  // namespace murvane::main
