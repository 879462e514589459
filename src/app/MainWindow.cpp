#include "app/MainWindow.h"

#include "app/ButtonKeys.h"
#include "app/RunStatus.h"
#include "app/SavedFiles.h"
#include "app/SettingFolder.h"
#include "app/SettingMenuBox.h"
#include "console/FunctionKeys.h"
#include "console/LogView.h"
#include "runner/FileError.h"
#include "runner/HeldResponse.h"
#include "runner/PostRunJob.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Sizes in device-independent pixels (Qt scales them on high-density
// screens): the window keeps the layout its users know, and the log takes
// every pixel the group box and the status bar leave.
constexpr int ClientWidth = 592;
constexpr int ClientHeight = 477;
constexpr int GroupBoxHeight = 105;
constexpr int StatusBarHeight = 19;
constexpr qreal DesignedFontPoints = 8;

const char MakerNotice[] = "Quorvane - made by the Quorvane developers";
const char BannerMakerNotice[] = "(c) the Quorvane developers. Free to use.";

const char* const StartBanner[] = {
    "Quorvane",
    BannerMakerNotice,
    "DATE : 2009-07-17",
    "Version 1.4.1",
    "",
    "*notice*",
    " function keys are like this :",
    "    F1 = on screen HELP.",
    "    F2 = version check.",
    "    F3 = server tracing on/off.",
    "    F4 = clear log screen.",
    "    F5 = print dump response.",
    "    F6 = print header response.",
    "",
};

QPushButton* makeButton(QWidget* parent, const char* text, int left, int top, int width,
                        int height) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setGeometry(left, top, width, height);
    button->setAutoDefault(false);
    return button;
}

// A read-only path box with its label on the left, ending 3 pixels before it
// and centred on it vertically.
QLineEdit* makePathBox(QWidget* parent, const char* label, int designedLabelWidth, int top,
                       QLabel** labelOut) {
    constexpr int Left = 80, Width = 273, Height = 21;
    auto* box = new QLineEdit(parent);
    box->setGeometry(Left, top, Width, Height);
    box->setReadOnly(true);

    auto* caption = new QLabel(QString::fromLatin1(label), parent);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setBuddy(box);
    caption->setMinimumWidth(designedLabelWidth);
    *labelOut = caption;
    return box;
}

// Puts a label 3 pixels left of its box, centred on it; a font wider than the
// designed one widens the label to the left, keeping its right edge.
void placeLabel(QLabel* label, const QLineEdit* box) {
    constexpr int Gap = 3, DesignedHeight = 13;
    const QFontMetrics metrics = label->fontMetrics();
    const int width = qMax(label->minimumWidth(), metrics.horizontalAdvance(label->text()));
    const int height = qMax(DesignedHeight, metrics.height());
    label->setGeometry(box->x() - Gap - width, box->y() + (box->height() - height) / 2, width,
                       height);
}

} // namespace

MainWindow::MainWindow(std::unique_ptr<DialogSeam> dialogs, QWidget* parent)
    : QMainWindow(parent), Dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()) {
    CreateControls();
    FormCreate();
    SetUpExports();
}

MainWindow::~MainWindow() {
    FormDestroy();
}

void MainWindow::CreateControls() {
    setWindowTitle(QStringLiteral("Quorvane"));
    // The window and every control that inherits its font take the menu font;
    // the log keeps its own. The controls sit at fixed pixel positions made for
    // an 8 pt font, so a larger menu font is brought down to 8 pt: the labels
    // left of the path boxes would not fit otherwise. Set before the controls
    // exist, so each is made with it rather than changed to it.
    QFont font = QApplication::font("QMenu");
    if (font.pointSizeF() > DesignedFontPoints)
        font.setPointSizeF(DesignedFontPoints);
    setFont(font);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    GroupBox1 = new SettingMenuBox(QStringLiteral("[ Setting Menu ]"), central);
    GroupBox1->setFixedHeight(GroupBoxHeight);
    BtnSendQuerry = makeButton(GroupBox1, "Try to POST", 411, 74, 150, 25);
    BtnSaveToLog = makeButton(GroupBox1, "Save to log(text)", 411, 43, 150, 25);
    BtnDumpResponse = makeButton(GroupBox1, "Dump Response", 411, 12, 150, 25);
    EditURLpath = makePathBox(GroupBox1, "URL file :", 43, 22, &LabelURLpath);
    EditHeaderPath = makePathBox(GroupBox1, "HEADER file :", 64, 49, &LabelHeaderPath);
    EditBodyPath = makePathBox(GroupBox1, "BODY file :", 51, 76, &LabelBodyPath);
    BtnOpenURL = makeButton(GroupBox1, "...", 359, 20, 34, 23);
    BtnOpenHEADER = makeButton(GroupBox1, "...", 359, 49, 34, 21);
    BtnOpenBODY = makeButton(GroupBox1, "...", 359, 76, 34, 21);
    BtnDumpResponseAS = makeButton(GroupBox1, ">", 567, 12, 17, 25);
    BtnSaveToLogAS = makeButton(GroupBox1, ">", 567, 43, 17, 25);
    BtnSendQuerry->setEnabled(false); // no POST before the default paths are in place

    mLogg = new LogView(central);
    layout->addWidget(GroupBox1);
    layout->addWidget(mLogg, 1);
    setCentralWidget(central);

    StatusBar = new QStatusBar(this);
    StatusBar->setFixedHeight(StatusBarHeight);
    setStatusBar(StatusBar);
    RunWatch = new RunStatus(StatusBar, this);
    // Escape ends a run the way a close does, but the window stays.
    connect(RunWatch, &RunStatus::cancelRequested, this, [this] {
        if (Job)
            Job->cancel();
    });

    const QList<QWidget*> tabOrder = {BtnSendQuerry,     BtnSaveToLog,   BtnDumpResponse,
                                      EditURLpath,       EditHeaderPath, EditBodyPath,
                                      BtnOpenURL,        BtnOpenHEADER,  BtnOpenBODY,
                                      BtnDumpResponseAS, BtnSaveToLogAS, mLogg};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(BtnOpenURL, &QPushButton::clicked, this, &MainWindow::BtnOpenURLClick);
    connect(BtnOpenHEADER, &QPushButton::clicked, this, &MainWindow::BtnOpenHEADERClick);
    connect(BtnOpenBODY, &QPushButton::clicked, this, &MainWindow::BtnOpenBODYClick);
    connect(BtnSendQuerry, &QPushButton::clicked, this, &MainWindow::BtnSendQuerryClick);
    ButtonKeys::installOn(EightButtons(), this);

    // The width is fixed; only the height is the user's, and only the log grows.
    setFixedWidth(ClientWidth);
    resize(ClientWidth, ClientHeight);
}

void MainWindow::FormCreate() {
    FirstActivate = true;
    DoTracing = true;
    PlaceLabels();
    RequestURL.clear();
    RequestHeaders.clear();
    RequestBody.clear();
}

void MainWindow::PlaceLabels() {
    placeLabel(LabelURLpath, EditURLpath);
    placeLabel(LabelHeaderPath, EditHeaderPath);
    placeLabel(LabelBodyPath, EditBodyPath);
}

void MainWindow::FormDestroy() {
    // A run still at work is cancelled and waited for before the state it
    // would report to goes away.
    Job.reset();
    Held.clear();
    RequestHeaders.clear();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    if (event->type() == QEvent::LocaleChange && Export)
        Export->readShortDatePattern();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (Centred)
        return;
    Centred = true;
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // The window is shown to be the active one. An X server hands over the
    // focus only after the window's first frame is on the screen, so waiting
    // for it would show an empty log first and the banner a frame later; the
    // start-up work runs now and the first frame shows the banner.
    FormActivate();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    // Queued, so it comes after this frame is handed to the X server.
    if (!FirstFrameShown) {
        FirstFrameShown = true;
        QMetaObject::invokeMethod(this, &MainWindow::firstFrameShown, Qt::QueuedConnection);
    }
}

QString MainWindow::ProgramDirectory() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

void MainWindow::FormActivate() {
    if (!FirstActivate)
        return;
    FirstActivate = false;
    StatusBar->showMessage(QString::fromLatin1(MakerNotice));
    ClearLog();
    for (const char* entry : StartBanner)
        AddLog(entry);

    // The program's folder, or the user's own when that one is not theirs.
    const QString settingDir =
        SettingFolder(ProgramDirectory(), SettingFolder::userFolder()).settle();
    EditURLpath->setText(settingDir + QStringLiteral("set_url.txt"));
    EditHeaderPath->setText(settingDir + QStringLiteral("set_headers.txt"));
    EditBodyPath->setText(settingDir + QStringLiteral("set_body.txt"));
    if (OpenDialog.initialDir.isEmpty())
        OpenDialog.initialDir = settingDir;
    if (SaveDialog.initialDir.isEmpty())
        SaveDialog.initialDir = settingDir;
    BtnSendQuerry->setEnabled(true);
}

void MainWindow::AddLog(QByteArrayView entry) {
    mLogg->addEntry(entry);
    mLogg->setFocus();
}

void MainWindow::AddLog(const QByteArray& entry) {
    mLogg->addEntry(entry);
    mLogg->setFocus();
}

void MainWindow::ClearLog() {
    mLogg->clear();
}

QList<QPushButton*> MainWindow::EightButtons() const {
    return {BtnOpenURL,   BtnOpenHEADER,   BtnOpenBODY,    BtnSendQuerry,
            BtnSaveToLog, BtnDumpResponse, BtnSaveToLogAS, BtnDumpResponseAS};
}

void MainWindow::EnableButtons() {
    for (QPushButton* button : EightButtons())
        button->setEnabled(true);
}

void MainWindow::DisableButtons() {
    for (QPushButton* button : EightButtons())
        button->setEnabled(false);
}

void MainWindow::ChooseSettingFile(const QString& title, QLineEdit* pathBox) {
    OpenDialog.title = title;
    OpenDialog.filter = QStringLiteral("*.txt");
    Dialogs->runOpenDialog(this, OpenDialog, [this, pathBox](bool confirmed) {
        if (confirmed && !OpenDialog.fileName.isEmpty()) {
            pathBox->setText(OpenDialog.fileName);
            followFolderOf(OpenDialog.fileName);
        }
        mLogg->setFocus();
    });
}

void MainWindow::BtnOpenURLClick() {
    ChooseSettingFile(QStringLiteral("Select URL text file"), EditURLpath);
}

void MainWindow::BtnOpenHEADERClick() {
    ChooseSettingFile(QStringLiteral("Select HEADER text file"), EditHeaderPath);
}

void MainWindow::BtnOpenBODYClick() {
    ChooseSettingFile(QStringLiteral("Select BODY text file"), EditBodyPath);
}

void MainWindow::RunCommand(const std::function<void()>& command) {
    // The one guard of every command: whatever it throws ends the command at
    // that step with the error box, and the program goes on.
    try {
        command();
    } catch (const runner::FileError& error) {
        Dialogs->showError(this, errorBoxText(error.message()));
    } catch (const std::bad_alloc&) {
        ShowOutOfMemoryBox();
    } catch (const std::exception& error) {
        Dialogs->showError(this, errorBoxText(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        Dialogs->showError(this, errorBoxText(QStringLiteral("Unexpected error")));
    }
}

void MainWindow::ShowOutOfMemoryBox() {
    Dialogs->showError(this, errorBoxText(QStringLiteral("Out of memory")));
}

// --- The exports and the function keys ---

void MainWindow::SetUpExports() {
    Exports::Log log{[this] { return mLogg->bytes(); },
                     [this](const QByteArray& entry) { AddLog(entry); },
                     [this] { mLogg->setFocus(); }};
    Export = std::make_unique<Exports>(
        Held, std::move(log), *Dialogs, SaveDialog, this,
        [this](const std::function<void()>& command) { RunCommand(command); });
    connect(BtnDumpResponse, &QPushButton::clicked, this, &MainWindow::BtnDumpResponseClick);
    connect(BtnDumpResponseAS, &QPushButton::clicked, this, &MainWindow::BtnDumpResponseASClick);
    connect(BtnSaveToLog, &QPushButton::clicked, this, &MainWindow::BtnSaveToLogClick);
    connect(BtnSaveToLogAS, &QPushButton::clicked, this, &MainWindow::BtnSaveToLogASClick);
    connect(mLogg, &LogView::keyDown, this, &MainWindow::mLoggKeyDown);
    // The log ran out of memory while it took an entry in, between commands.
    connect(mLogg, &LogView::outOfMemory, this, &MainWindow::ShowOutOfMemoryBox);
}

void MainWindow::BtnDumpResponseClick() {
    Export->dumpResponse();
}

void MainWindow::BtnDumpResponseASClick() {
    Export->dumpResponseAs();
}

void MainWindow::BtnSaveToLogClick() {
    Export->saveLog();
}

void MainWindow::BtnSaveToLogASClick() {
    Export->saveLogAs();
}

void MainWindow::ToggleTracing() {
    DoTracing = !DoTracing;
    AddLog(console::tracingText(DoTracing));
}

void MainWindow::mLoggKeyDown(int key, Qt::KeyboardModifiers) {
    if (console::functionKeyFor(key) == console::FunctionKey::None)
        return;
    // A function key pressed while a run works waits for its end, so that
    // what it prints lands after the run's entries and F3 applies to the
    // next run.
    if (RunActive()) {
        RunCommand([this, key] { PendingKeys.append(key); });
        return;
    }
    HandleFunctionKey(key);
}

void MainWindow::HandleFunctionKey(int key) {
    using console::FunctionKey;
    RunCommand([this, key] {
        switch (console::functionKeyFor(key)) {
        case FunctionKey::Help:
            for (const QByteArray& entry : console::helpText())
                AddLog(entry);
            break;
        case FunctionKey::Version:
            for (const QByteArray& entry : console::versionText())
                AddLog(entry);
            break;
        case FunctionKey::ToggleTracing:
            ToggleTracing();
            break;
        case FunctionKey::ClearLog:
            ClearLog();
            for (const QByteArray& entry : console::clearedText())
                AddLog(entry);
            break;
        case FunctionKey::PrintBody:
            Export->printBody();
            break;
        case FunctionKey::DumpHeader:
            Export->dumpHeader();
            break;
        case FunctionKey::None:
            break;
        }
    });
}
