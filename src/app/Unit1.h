#pragma once

#include "app/Dialogs.h"
#include "runner/HttpLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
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

namespace runner {
class HttpClient;
}

// The one main window: owns every control and all of the program's state.
// Handlers stay thin; the work lives in runner/ and console/.
class TMForm : public QMainWindow {
    Q_OBJECT

public:
    // dialogs: the seam for dialogs and boxes; null means Qt's real ones.
    explicit TMForm(std::unique_ptr<DialogSeam> dialogs = nullptr, QWidget* parent = nullptr);
    ~TMForm() override;

    // Controls, named as designed. Public so tests can drive them.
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
    FileDialogState OpenDialog;
    FileDialogState SaveDialog;

    // State, in the order the program has always kept it.
    bool FirstActivate = true;
    QByteArray DumpData;
    qint32 DumpSize = 0;
    bool DoTracing = true;
    QByteArray RequestURL;
    QList<QByteArray> RequestHeaders;
    QByteArray RequestBody;
    QByteArray ResponseHeader;

    // The log: one entry plus CR LF at the end, view to the end, focus to the log.
    void AddLog(QByteArrayView entry);
    void ClearLog();

    void EnableButtons();
    void DisableButtons();

    // Setting-file readers: false when the file cannot be opened (field kept);
    // a read error raises FileError after the field took what was read.
    bool LoadURLFile();
    bool LoadHeaderFile();
    bool LoadBodyFile();

    // The program's folder with a trailing separator, whatever the working folder.
    static QString ProgramDirectory();

    // Runs one command. A file failure ends it at that step; its message goes
    // to the application's error box and nothing after that step runs.
    void RunCommand(const std::function<void()>& command);

    // The post run ("Try to POST") and its two helpers.
    void BtnSendQuerryClick();
    void ApplyRequestHeaders(runner::HttpClient& client, const QList<QByteArray>& lines);
    void FillRequestBody(QByteArray& buffer, const QByteArray& body);
    // How long the run's client waits and how much it takes in; tests shorten them.
    runner::HttpTimeouts ClientTimeouts;
    runner::HttpLimits ClientLimits;
    // True while a post run is in progress.
    bool RunActive() const { return ActiveClient != nullptr; }

public slots:
    void FormActivate();
    void BtnOpenURLClick();
    void BtnOpenHEADERClick();
    void BtnOpenBODYClick();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void CreateControls();
    void PlaceLabels();
    void ChooseSettingFile(const QString& title, QLineEdit* pathBox);
    QList<QPushButton*> EightButtons() const;

    // Runs one blocking network step off the GUI thread while the window keeps
    // painting; input waits until the step is over.
    bool RunBlocking(const std::function<bool()>& step);
    // The run from setting up the client to holding the answer.
    void PostAndHold(runner::HttpClient& client);

    std::unique_ptr<DialogSeam> Dialogs;
    bool Centred = false;
    runner::HttpClient* ActiveClient = nullptr; // the client of the run in progress
    bool ClosePending = false;                  // the window was closed during a run

    // --- Saved files, log files, the held response's exports, function keys ---
public:
    // The short-date pattern of timestamped names: the system's, read at start
    // and again whenever the locale changes.
    QString ShortDatePattern;
    // The clock timestamped names read; tests pin it.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    void ReadShortDatePattern();
    // The name of a file written without asking: prefix, date, time,
    // extension; no folder part, so it lands in the working folder.
    QString TimeStampedFileName(const QString& prefix, const QString& extension) const;
    // Asks for a name in the save dialog. Returns it with the extension rule
    // applied, or an empty string when the user cancels or confirms no name.
    QString RunSaveAs(const QString& title, const QString& filter, const QString& extension);
    // The box that follows a written file.
    void ShowSavedBox(const QString& openingWords, const QString& name);

    void PrintDumpResponse();
    void DumpHeaderResponse();
    void ToggleTracing();

public slots:
    void BtnDumpResponseClick();
    void BtnDumpResponseASClick();
    void BtnSaveToLogClick();
    void BtnSaveToLogASClick();
    // Only the key counts; the modifiers are ignored. The key goes on to the
    // log and the system afterwards (Alt+F4 still closes the window).
    void mLoggKeyDown(int key, Qt::KeyboardModifiers shift);

private:
    void SetUpExports();
};
