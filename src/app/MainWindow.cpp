#include "app/MainWindow.h"

#include "app/ButtonKeys.h"
#include "app/SavedFiles.h"
#include "app/SettingFolder.h"
#include "app/SettingMenuBox.h"
#include "console/FunctionKeys.h"
#include "console/LogView.h"
#include "runner/FileError.h"

#include <QApplication>
#include <QCloseEvent>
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
    : QMainWindow(parent), dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()) {
    createControls();
    placeLabels();
    setUpExports();
}

MainWindow::~MainWindow() = default;

void MainWindow::createControls() {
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

    settingMenu_ = new SettingMenuBox(QStringLiteral("[ Setting Menu ]"), central);
    settingMenu_->setFixedHeight(GroupBoxHeight);
    sendButton_ = makeButton(settingMenu_, "Try to POST", 411, 74, 150, 25);
    saveLogButton_ = makeButton(settingMenu_, "Save to log(text)", 411, 43, 150, 25);
    dumpButton_ = makeButton(settingMenu_, "Dump Response", 411, 12, 150, 25);
    urlPathBox_ = makePathBox(settingMenu_, "URL file :", 43, 22, &urlPathLabel_);
    headerPathBox_ = makePathBox(settingMenu_, "HEADER file :", 64, 49, &headerPathLabel_);
    bodyPathBox_ = makePathBox(settingMenu_, "BODY file :", 51, 76, &bodyPathLabel_);
    openUrlButton_ = makeButton(settingMenu_, "...", 359, 20, 34, 23);
    openHeaderButton_ = makeButton(settingMenu_, "...", 359, 49, 34, 21);
    openBodyButton_ = makeButton(settingMenu_, "...", 359, 76, 34, 21);
    dumpAsButton_ = makeButton(settingMenu_, ">", 567, 12, 17, 25);
    saveLogAsButton_ = makeButton(settingMenu_, ">", 567, 43, 17, 25);
    sendButton_->setEnabled(false); // no POST before the default paths are in place

    logView_ = new LogView(central);
    layout->addWidget(settingMenu_);
    layout->addWidget(logView_, 1);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setFixedHeight(StatusBarHeight);
    setStatusBar(bar);
    postRunner_ = std::make_unique<PostRunner>(bar, this);
    // Each entry is a command of its own: one too large for memory ends with
    // the error box and is dropped, and the next entry goes on.
    connect(postRunner_.get(), &PostRunner::logEntry, this,
            [this](const QByteArray& entry) { runCommand([&] { addLog(entry); }); });
    connect(postRunner_.get(), &PostRunner::finished, this, &MainWindow::onRunFinished);

    const QList<QWidget*> tabOrder = {sendButton_,    saveLogButton_,    dumpButton_,
                                      urlPathBox_,    headerPathBox_,    bodyPathBox_,
                                      openUrlButton_, openHeaderButton_, openBodyButton_,
                                      dumpAsButton_,  saveLogAsButton_,  logView_};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(openUrlButton_, &QPushButton::clicked, this, &MainWindow::chooseUrlFile);
    connect(openHeaderButton_, &QPushButton::clicked, this, &MainWindow::chooseHeaderFile);
    connect(openBodyButton_, &QPushButton::clicked, this, &MainWindow::chooseBodyFile);
    connect(sendButton_, &QPushButton::clicked, this, &MainWindow::onSendClicked);
    ButtonKeys::installOn(eightButtons(), this);

    // The width is fixed; only the height is the user's, and only the log grows.
    setFixedWidth(ClientWidth);
    resize(ClientWidth, ClientHeight);
}

void MainWindow::placeLabels() {
    placeLabel(urlPathLabel_, urlPathBox_);
    placeLabel(headerPathLabel_, headerPathBox_);
    placeLabel(bodyPathLabel_, bodyPathBox_);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        startUp();
    if (event->type() == QEvent::LocaleChange && exports_)
        exports_->readShortDatePattern();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_)
        return;
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // The window is shown to be the active one. An X server hands over the
    // focus only after the window's first frame is on the screen, so waiting
    // for it would show an empty log first and the banner a frame later; the
    // start-up work runs now and the first frame shows the banner.
    startUp();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    // Queued, so it comes after this frame is handed to the X server.
    if (!firstFramePainted_) {
        firstFramePainted_ = true;
        QMetaObject::invokeMethod(this, &MainWindow::firstFrameShown, Qt::QueuedConnection);
    }
}

void MainWindow::startUp() {
    if (!startUpPending_)
        return;
    startUpPending_ = false;
    statusBar()->showMessage(QString::fromLatin1(MakerNotice));
    clearLog();
    for (const char* entry : StartBanner)
        addLog(entry);

    // The program's folder, or the user's own when that one is not theirs.
    const SettingFolder::Settled settled = settingFolder_.settle();
    urlPathBox_->setText(settled.settingDir + QStringLiteral("set_url.txt"));
    headerPathBox_->setText(settled.settingDir + QStringLiteral("set_headers.txt"));
    bodyPathBox_->setText(settled.settingDir + QStringLiteral("set_body.txt"));
    if (openDialog_.initialDir.isEmpty())
        openDialog_.initialDir = settled.openDir;
    if (saveDialog_.initialDir.isEmpty())
        saveDialog_.initialDir = settled.saveDir;
    sendButton_->setEnabled(true);
    if (!settled.problem.isEmpty())
        dialogs_->showError(this, errorBoxText(settled.problem));
}

void MainWindow::addLog(QByteArrayView entry) {
    logView_->addEntry(entry);
    logView_->setFocus();
}

void MainWindow::addLog(const QByteArray& entry) {
    logView_->addEntry(entry);
    logView_->setFocus();
}

void MainWindow::clearLog() {
    logView_->clear();
}

QList<QPushButton*> MainWindow::eightButtons() const {
    return {openUrlButton_, openHeaderButton_, openBodyButton_,  sendButton_,
            saveLogButton_, dumpButton_,       saveLogAsButton_, dumpAsButton_};
}

void MainWindow::enableButtons() {
    for (QPushButton* button : eightButtons())
        button->setEnabled(true);
}

void MainWindow::disableButtons() {
    for (QPushButton* button : eightButtons())
        button->setEnabled(false);
}

void MainWindow::chooseSettingFile(const QString& title, QLineEdit* pathBox) {
    openDialog_.title = title;
    openDialog_.filter = QStringLiteral("*.txt");
    dialogs_->runOpenDialog(this, openDialog_, [this, pathBox](bool confirmed) {
        if (confirmed && !openDialog_.fileName.isEmpty()) {
            pathBox->setText(openDialog_.fileName);
            followFolderOf(openDialog_.fileName);
        }
        logView_->setFocus();
    });
}

void MainWindow::chooseUrlFile() {
    chooseSettingFile(QStringLiteral("Select URL text file"), urlPathBox_);
}

void MainWindow::chooseHeaderFile() {
    chooseSettingFile(QStringLiteral("Select HEADER text file"), headerPathBox_);
}

void MainWindow::chooseBodyFile() {
    chooseSettingFile(QStringLiteral("Select BODY text file"), bodyPathBox_);
}

void MainWindow::runCommand(const std::function<void()>& command) {
    // The one guard of every command: whatever it throws ends the command at
    // that step with the error box, and the program goes on.
    try {
        command();
    } catch (const runner::FileError& error) {
        dialogs_->showError(this, errorBoxText(error.message()));
    } catch (const std::bad_alloc&) {
        showOutOfMemoryBox();
    } catch (const std::exception& error) {
        dialogs_->showError(this, errorBoxText(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        dialogs_->showError(this, errorBoxText(QStringLiteral("Unexpected error")));
    }
}

void MainWindow::showOutOfMemoryBox() {
    dialogs_->showError(this, errorBoxText(QStringLiteral("Out of memory")));
}

// --- "Try to POST" ---

void MainWindow::onSendClicked() {
    if (runActive())
        return;
    disableButtons();
    // The run's first entry would give the log the focus anyway, but only
    // once it has crossed over from the run's thread; a function key pressed
    // before that must not land on whatever widget the locked button passed
    // its focus to.
    logView_->setFocus();
    runCommand([this] {
        postRunner_->start(urlPathBox_->text(), headerPathBox_->text(), bodyPathBox_->text(),
                           tracing_);
    });
    // A run that could not even be set up leaves nothing to wait for.
    if (!runActive())
        enableButtons();
}

void MainWindow::onRunFinished(const PostRunner::Ending& ending) {
    runCommand([this, &ending] {
        // Every end brings all eight buttons back, "URL is null." and a
        // setting file that cannot be read included: the choosers are how
        // the user mends the files.
        enableButtons();
        if (ending.end == runner::RunResult::End::FileUnreadable)
            dialogs_->showError(this, errorBoxText(ending.fileError));
        if (ending.outOfMemory)
            showOutOfMemoryBox();

        if (ending.closeRequested) {
            emit postRunFinished();
            close();
            return;
        }
        // Keys pressed on the log while the run worked, in the order pressed.
        for (const int key : ending.waitingKeys)
            handleFunctionKey(key);
        emit postRunFinished();
    });
}

void MainWindow::setClientLimits(const runner::HttpTimeouts& timeouts,
                                 const runner::HttpLimits& limits) {
    postRunner_->setClientLimits(timeouts, limits);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (runActive()) {
        // Stop the exchange at once; the window closes as soon as the run has
        // logged its end.
        postRunner_->requestClose();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// --- The exports and the function keys ---

void MainWindow::setUpExports() {
    Exports::Log log{[this] { return logView_->bytes(); },
                     [this](const QByteArray& entry) { addLog(entry); },
                     [this] { logView_->setFocus(); }};
    exports_ = std::make_unique<Exports>(
        postRunner_->held(), std::move(log), *dialogs_, saveDialog_, this,
        [this](const std::function<void()>& command) { runCommand(command); });
    connect(dumpButton_, &QPushButton::clicked, this, &MainWindow::dumpResponse);
    connect(dumpAsButton_, &QPushButton::clicked, this, &MainWindow::dumpResponseAs);
    connect(saveLogButton_, &QPushButton::clicked, this, &MainWindow::saveLog);
    connect(saveLogAsButton_, &QPushButton::clicked, this, &MainWindow::saveLogAs);
    connect(logView_, &LogView::keyDown, this, &MainWindow::onLogKeyPressed);
    // The log ran out of memory between commands: taking an entry in, or
    // copying a selection.
    connect(logView_, &LogView::outOfMemory, this, &MainWindow::showOutOfMemoryBox);
}

void MainWindow::dumpResponse() {
    exports_->dumpResponse();
}

void MainWindow::dumpResponseAs() {
    exports_->dumpResponseAs();
}

void MainWindow::saveLog() {
    exports_->saveLog();
}

void MainWindow::saveLogAs() {
    exports_->saveLogAs();
}

void MainWindow::toggleTracing() {
    tracing_ = !tracing_;
    addLog(console::tracingText(tracing_));
}

void MainWindow::onLogKeyPressed(int key, Qt::KeyboardModifiers) {
    if (console::functionKeyFor(key) == console::FunctionKey::None)
        return;
    // A function key pressed while a run works waits for its end, so that
    // what it prints lands after the run's entries and F3 applies to the
    // next run.
    if (runActive()) {
        runCommand([this, key] { postRunner_->keepKeyForEnd(key); });
        return;
    }
    handleFunctionKey(key);
}

void MainWindow::handleFunctionKey(int key) {
    using console::FunctionKey;
    runCommand([this, key] {
        switch (console::functionKeyFor(key)) {
        case FunctionKey::Help:
            for (const QByteArray& entry : console::helpText())
                addLog(entry);
            break;
        case FunctionKey::Version:
            for (const QByteArray& entry : console::versionText())
                addLog(entry);
            break;
        case FunctionKey::ToggleTracing:
            toggleTracing();
            break;
        case FunctionKey::ClearLog:
            clearLog();
            for (const QByteArray& entry : console::clearedText())
                addLog(entry);
            break;
        case FunctionKey::PrintBody:
            exports_->printBody();
            break;
        case FunctionKey::DumpHeader:
            exports_->dumpHeader();
            break;
        case FunctionKey::None:
            break;
        }
    });
}
