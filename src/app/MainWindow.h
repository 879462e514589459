#pragma once

#include "app/Dialogs.h"
#include "app/Exports.h"
#include "app/PostRunner.h"
#include "app/SettingFolder.h"
#include "runner/HttpLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class LogView;

// The one main window: its controls, the log, the tracing switch and the
// start-up. Its handlers stay thin: a press of "Try to POST" goes to
// PostRunner, the exports to Exports, the log to console/.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // dialogs: the seam for dialogs and boxes; null means Qt's real ones.
    explicit MainWindow(std::unique_ptr<DialogSeam> dialogs = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The controls, for tests and the benchmark to drive as a user would.
    QGroupBox* settingMenu() const { return settingMenu_; }
    QPushButton* sendButton() const { return sendButton_; }
    QPushButton* saveLogButton() const { return saveLogButton_; }
    QPushButton* saveLogAsButton() const { return saveLogAsButton_; }
    QPushButton* dumpButton() const { return dumpButton_; }
    QPushButton* dumpAsButton() const { return dumpAsButton_; }
    QPushButton* openUrlButton() const { return openUrlButton_; }
    QPushButton* openHeaderButton() const { return openHeaderButton_; }
    QPushButton* openBodyButton() const { return openBodyButton_; }
    QLineEdit* urlPathBox() const { return urlPathBox_; }
    QLineEdit* headerPathBox() const { return headerPathBox_; }
    QLineEdit* bodyPathBox() const { return bodyPathBox_; }
    QLabel* urlPathLabel() const { return urlPathLabel_; }
    QLabel* headerPathLabel() const { return headerPathLabel_; }
    QLabel* bodyPathLabel() const { return bodyPathLabel_; }
    LogView* logView() const { return logView_; }
    // The status bar: QMainWindow::statusBar().

    // The log: one entry plus CR LF at the end, view to the end, focus to the log.
    void addLog(QByteArrayView entry);
    // The same for a block the log may share rather than copy: a large body
    // then costs no second copy at once.
    void addLog(const QByteArray& entry);
    void addLog(const char* entry) { addLog(QByteArrayView(entry)); }
    void clearLog();

    // All eight buttons at once.
    void enableButtons();
    void disableButtons();

    // The start-up, on the first show or activation: the maker's notice, the
    // banner, the setting folder, the default paths and the dialogs' first
    // folders, then the error box when the user's setting folder could not be
    // made, written or seeded. Later calls do nothing.
    void startUp();
    // A key pressed on the log. Only the key counts; the modifiers are
    // ignored. The key goes on to the log and the system afterwards (Alt+F4
    // still closes the window). During a post run the key waits and is
    // handled once the run has ended.
    void onLogKeyPressed(int key, Qt::KeyboardModifiers modifiers);

    // Read-only views of the state.
    // True while a post run is in progress.
    bool runActive() const { return postRunner_->active(); }
    bool isTracing() const { return tracing_; }
    bool isStartUpPending() const { return startUpPending_; }
    // The held response (header text plus an optional body); dumpData and
    // dumpSize are its body as the exports name it.
    const QByteArray& responseHeader() const { return postRunner_->held().header(); }
    const QByteArray& dumpData() const { return postRunner_->held().body(); }
    qint32 dumpSize() const { return postRunner_->held().bodySize(); }
    // The held response's exports and the log files, with their file names.
    Exports& exports() { return *exports_; }

    // How long a run's client waits and how much it takes in; tests shorten them.
    void setClientLimits(const runner::HttpTimeouts& timeouts, const runner::HttpLimits& limits);
    // The setting folder start-up settles: the program's own folder, or the
    // user's own; tests give folders of their own, before startUp.
    void setSettingFolder(SettingFolder folder) { settingFolder_ = std::move(folder); }

signals:
    // A post run has ended and its result is held; the buttons are back.
    void postRunFinished();
    // The window's first frame has gone to the X server; work the user need
    // not wait for before seeing the window can follow.
    void firstFrameShown();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The buttons' handlers.
    // "Try to POST": locks the buttons and starts the run; the log gets each
    // of its entries as it arrives, and onRunFinished unlocks.
    void onSendClicked();
    void chooseUrlFile();
    void chooseHeaderFile();
    void chooseBodyFile();
    void dumpResponse();
    void dumpResponseAs();
    void saveLog();
    void saveLogAs();

    // The end of a post run, its result already held: unlock, then handle
    // what waited for it (keys pressed on the log, a close request).
    void onRunFinished(const PostRunner::Ending& ending);

    void createControls();
    void placeLabels();
    void setUpExports();
    void chooseSettingFile(const QString& title, QLineEdit* pathBox);
    QList<QPushButton*> eightButtons() const;
    // Runs one command. A file failure ends it at that step; its message goes
    // to the application's error box and nothing after that step runs; no
    // exception of any other kind leaves it either.
    void runCommand(const std::function<void()>& command);
    // The error box for memory that ran out, wherever it ran out.
    void showOutOfMemoryBox();
    void handleFunctionKey(int key);
    void toggleTracing();

    // The controls, named after what they are.
    QGroupBox* settingMenu_ = nullptr;
    QPushButton* sendButton_ = nullptr; // "Try to POST"
    QPushButton* saveLogButton_ = nullptr;
    QPushButton* dumpButton_ = nullptr;
    QLineEdit* urlPathBox_ = nullptr;
    QLineEdit* headerPathBox_ = nullptr;
    QLineEdit* bodyPathBox_ = nullptr;
    QLabel* urlPathLabel_ = nullptr;
    QLabel* headerPathLabel_ = nullptr;
    QLabel* bodyPathLabel_ = nullptr;
    QPushButton* openUrlButton_ = nullptr;
    QPushButton* openHeaderButton_ = nullptr;
    QPushButton* openBodyButton_ = nullptr;
    QPushButton* dumpAsButton_ = nullptr;
    QPushButton* saveLogAsButton_ = nullptr;
    LogView* logView_ = nullptr;

    bool startUpPending_ = true;
    bool tracing_ = true;
    bool centred_ = false;
    bool firstFramePainted_ = false;
    std::unique_ptr<DialogSeam> dialogs_;
    SettingFolder settingFolder_{SettingFolder::programFolder(), SettingFolder::userFolder()};
    FileDialogState openDialog_; // what each dialog offers again next time
    FileDialogState saveDialog_;
    // Before the exports, which read what it holds, so it outlives them.
    std::unique_ptr<PostRunner> postRunner_;
    std::unique_ptr<Exports> exports_;
};
