#pragma once

#include "app/Dialogs.h"
#include "app/Exports.h"
#include "runner/HeldResponse.h"
#include "runner/HttpLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class LogView;
class RunStatus;

namespace runner {
class PostRunJob;
}

// The one main window: owns every control and all of the program's state.
// Handlers stay thin; the work lives in Exports, runner/ and console/.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // dialogs: the seam for dialogs and boxes; null means Qt's real ones.
    explicit MainWindow(std::unique_ptr<DialogSeam> dialogs = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The controls, for tests and the benchmark to drive as a user would.
    QGroupBox* settingMenu() const { return GroupBox1; }
    QPushButton* sendButton() const { return BtnSendQuerry; }
    QPushButton* saveLogButton() const { return BtnSaveToLog; }
    QPushButton* saveLogAsButton() const { return BtnSaveToLogAS; }
    QPushButton* dumpButton() const { return BtnDumpResponse; }
    QPushButton* dumpAsButton() const { return BtnDumpResponseAS; }
    QPushButton* openUrlButton() const { return BtnOpenURL; }
    QPushButton* openHeaderButton() const { return BtnOpenHEADER; }
    QPushButton* openBodyButton() const { return BtnOpenBODY; }
    QLineEdit* urlPathBox() const { return EditURLpath; }
    QLineEdit* headerPathBox() const { return EditHeaderPath; }
    QLineEdit* bodyPathBox() const { return EditBodyPath; }
    QLabel* urlPathLabel() const { return LabelURLpath; }
    QLabel* headerPathLabel() const { return LabelHeaderPath; }
    QLabel* bodyPathLabel() const { return LabelBodyPath; }
    LogView* logView() const { return mLogg; }
    // The status bar: QMainWindow::statusBar().

    // The log: one entry plus CR LF at the end, view to the end, focus to the log.
    void AddLog(QByteArrayView entry);
    // The same for a block the log may share rather than copy: a large body
    // then costs no second copy at once.
    void AddLog(const QByteArray& entry);
    void AddLog(const char* entry) { AddLog(QByteArrayView(entry)); }
    void ClearLog();

    void EnableButtons();
    void DisableButtons();

    // The program's folder with a trailing separator, whatever the working folder.
    static QString ProgramDirectory();

    // Runs one command. A file failure ends it at that step; its message goes
    // to the application's error box and nothing after that step runs; no
    // exception of any other kind leaves it either.
    void RunCommand(const std::function<void()>& command);

    // "Try to POST": locks the buttons and starts the run as a job; the log
    // gets each of its entries as it arrives, and the window holds the result
    // and unlocks when it ends (postRunFinished).
    void BtnSendQuerryClick();
    // True while a post run is in progress.
    bool RunActive() const { return Job != nullptr; }

    // Read-only views of the state.
    bool IsTracing() const { return DoTracing; }
    bool IsFirstActivatePending() const { return FirstActivate; }
    // The held response (header text plus an optional body); DumpData and
    // DumpSize are its body as the exports name it.
    const QByteArray& ResponseHeader() const { return Held.header(); }
    const QByteArray& DumpData() const { return Held.body(); }
    qint32 DumpSize() const { return Held.bodySize(); }

    // How long a run's client waits and how much it takes in; tests shorten them.
    void SetClientLimits(const runner::HttpTimeouts& timeouts, const runner::HttpLimits& limits);

signals:
    // A post run has ended and its result is held; the buttons are back.
    void postRunFinished();
    // The window's first frame has gone to the X server; work the user need
    // not wait for before seeing the window can follow.
    void firstFrameShown();

public slots:
    void FormActivate();
    void BtnOpenURLClick();
    void BtnOpenHEADERClick();
    void BtnOpenBODYClick();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Controls, named after the commands users know them by (BtnSendQuerry is
    // "Try to POST"), so a handler's name says which control it serves.
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* BtnSendQuerry = nullptr;
    QPushButton* BtnSaveToLog = nullptr;
    QPushButton* BtnDumpResponse = nullptr;
    QLineEdit* EditURLpath = nullptr;
    QLineEdit* EditHeaderPath = nullptr;
    QLineEdit* EditBodyPath = nullptr;
    QLabel* LabelURLpath = nullptr;
    QLabel* LabelHeaderPath = nullptr;
    QLabel* LabelBodyPath = nullptr;
    QPushButton* BtnOpenURL = nullptr;
    QPushButton* BtnOpenHEADER = nullptr;
    QPushButton* BtnOpenBODY = nullptr;
    QPushButton* BtnDumpResponseAS = nullptr;
    QPushButton* BtnSaveToLogAS = nullptr;
    LogView* mLogg = nullptr;
    QStatusBar* StatusBar = nullptr;

    void FormCreate();
    void FormDestroy();
    void CreateControls();
    void PlaceLabels();
    void ChooseSettingFile(const QString& title, QLineEdit* pathBox);
    QList<QPushButton*> EightButtons() const;

    // Sets up the run's job and starts it; the buttons are already locked.
    void StartPostRun();
    // The end of a post run: hold what it brought, unlock, then handle what
    // waited for it (keys pressed on the log, a close request).
    void PostRunDone();
    // The error box for memory that ran out, wherever it ran out.
    void ShowOutOfMemoryBox();
    void HandleFunctionKey(int key);

    // State: what the last run read and holds, and the tracing switch.
    bool FirstActivate = true;
    runner::HeldResponse Held;
    bool DoTracing = true;
    QByteArray RequestURL;
    QList<QByteArray> RequestHeaders;
    QByteArray RequestBody;

    std::unique_ptr<DialogSeam> Dialogs;
    FileDialogState OpenDialog; // what each dialog offers again next time
    FileDialogState SaveDialog;
    bool Centred = false;
    bool FirstFrameShown = false;
    runner::HttpTimeouts ClientTimeouts;
    runner::HttpLimits ClientLimits;
    std::unique_ptr<runner::PostRunJob> Job; // the run in progress
    RunStatus* RunWatch = nullptr;           // the status bar and Escape during a run
    QList<int> PendingKeys;                  // function keys pressed during the run
    bool ClosePending = false;               // the window was closed during a run

    // --- The exports and the function keys ---
public:
    // The held response's exports and the log files, with their file names.
    Exports& exports() { return *Export; }
    void ToggleTracing();

public slots:
    void BtnDumpResponseClick();
    void BtnDumpResponseASClick();
    void BtnSaveToLogClick();
    void BtnSaveToLogASClick();
    // Only the key counts; the modifiers are ignored. The key goes on to the
    // log and the system afterwards (Alt+F4 still closes the window). During a
    // post run the key waits and is handled once the run has ended.
    void mLoggKeyDown(int key, Qt::KeyboardModifiers shift);

private:
    void SetUpExports();

    std::unique_ptr<Exports> Export;
};
