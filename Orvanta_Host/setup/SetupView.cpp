/*
 * Draws the setup window and its restart sheet from a SetupModel, and turns presses and keys into
 * the model's actions or the functions in Context. rebuild() drops the old content and lays out a
 * new one; on the way, row() and rebuild() settle what Return and Escape do, so the keys follow
 * the buttons on screen. An action that changes the model leads back into rebuild() through the
 * controller, so the view keeps no step state of its own. The sheet is a child of the view, not of
 * its content, and therefore outlives a rebuild.
 */
#include "Orvanta_Host/setup/SetupView.h"

#include "Orvanta_Host/windows/AppIdentity.h"
#include "Orvanta_Host/windows/KeyActions.h"
#include "Orvanta_Host/windows/WindowPlacement.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// The scale multiplies the point size the label starts with: 1.5 turns 10 points into 15.
QLabel* label(const std::string& text, QWidget* parent, const char* name, double scale = 1.0,
              bool bold = false) {
    auto* shown = new QLabel(QString::fromStdString(text), parent);
    // Names of machines and paths come from outside: never markup.
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setObjectName(QString::fromUtf8(name));
    QFont font = shown->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    shown->setFont(font);
    return shown;
}

// Borrows the palette's placeholder colour instead of a fixed grey, so the text suits a light or a
// dark theme.
void secondary(QLabel& shown) {
    QPalette palette = shown.palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    shown.setPalette(palette);
}

void coloured(QLabel& shown, const QColor& colour) {
    QPalette palette = shown.palette();
    palette.setColor(QPalette::WindowText, colour);
    shown.setPalette(palette);
}

const QColor green(52, 199, 89);
const QColor orange(201, 110, 0);
// The application's icon at the top, in points.
constexpr int headingIconSide = 96;

// Made without a parent. The layout it is added to hands it to that layout's widget, which then
// owns it; a button that is never added is never deleted.
QPushButton* button(const std::string& text, const char* name,
                    const std::function<void()>& action) {
    auto* pressed = new QPushButton(QString::fromStdString(text));
    pressed->setObjectName(QString::fromUtf8(name));
    // Return and Escape are the view's own: no button takes them by focus.
    pressed->setAutoDefault(false);
    // The action is copied into the connection, so the caller's function may go out of scope. With
    // the button as context, the connection ends with the button.
    QObject::connect(pressed, &QPushButton::clicked, pressed, [action] { action(); });
    return pressed;
}

// A choice: its heading, what it means, the steps to take by hand when there are any, and its
// button when it has one.
QGroupBox* choiceBox(const std::string& heading, const std::string& text, QPushButton* pressed,
                     const std::string& steps = {}) {
    auto* box = new QGroupBox;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(8);
    column->setContentsMargins(4, 4, 4, 4);
    column->addWidget(label(heading, box, "heading", 1.0, true));
    column->addWidget(label(text, box, "text"));
    if (!steps.empty()) {
        auto* written = label(steps, box, "steps");
        written->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(written);
    }
    if (!pressed)
        return box;
    auto* row = new QHBoxLayout;
    row->addWidget(pressed);
    row->addStretch();
    column->addLayout(row);
    return box;
}

} // namespace

RestartChoices::RestartChoices(SetupModel& model,
                               std::function<void(SettingsPage page)> openSettings, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(RestartTexts::title));
    // The frame first: changing it must not undo the modality.
    WindowPlacement::titledAndClosable(*this);
    setWindowModality(Qt::WindowModal);
    // Closing deletes the sheet, which empties the view's QPointer; chooseRestart() then makes a
    // new sheet instead of raising this one.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(label(RestartTexts::title, this, "title", 1.3, true));
    column->addWidget(label(RestartTexts::explanation, this, "explanation"));

    // Records first, then closes. Recording can rebuild the view while this press is still
    // running; the sheet is not part of the rebuilt content, so it is still there for close(). The
    // model is held by reference and must outlive the sheet.
    auto decide = [this, &model] {
        model.actions.skipRestart();
        close();
    };
    column->addWidget(choiceBox(RestartTexts::keepTitle, RestartTexts::keepText,
                                button(RestartTexts::keepButton, "keep", decide)));
    const bool encrypted = model.fileVaultOn();
    const bool opens = model.opensSettings(RestartTexts::autoLoginPage);
    // Stays null where nothing opens the login settings; choiceBox() then leaves out the button
    // row and the written steps carry the instruction. An encrypted disk whose login settings do
    // open gets both, steps and button.
    QPushButton* settings = nullptr;
    if (opens)
        settings = button(RestartTexts::autoLoginButton, "openSettings",
                          [openSettings = std::move(openSettings)] {
                              openSettings(RestartTexts::autoLoginPage);
                          });
    column->addWidget(choiceBox(RestartTexts::autoLoginTitle(encrypted),
                                RestartTexts::autoLoginText(model.canLock(), model.unlockOffered()),
                                settings, RestartTexts::autoLoginSteps(encrypted, opens)));

    auto* row = new QHBoxLayout;
    row->addWidget(button("Not Now", "notNow", decide));
    row->addStretch();
    // Records nothing, unlike Not Now, which stores the same decision as the keep button.
    auto* done = button("Done", "done", [this] { close(); });
    done->setDefault(true);
    row->addWidget(done);
    column->addLayout(row);
    WindowPlacement::fitContent(*this);
}

SetupView::SetupView(SetupModel& model, Context context)
    : model_(model), context_(std::move(context)) {
    setWindowTitle(QString::fromUtf8(SetupTexts::windowTitle));
    WindowPlacement::titledAndClosable(*this);
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Comes last because it reads model_ and context_ and adds the content to the layout made
    // above.
    rebuild();
}

// Returns a copy taken while the row is built, so the model's actions must be installed before the
// view is made; one replaced later counts only from the next rebuild(). firstDevice leaves the
// switch and takes the final return.
std::function<void()> SetupView::stepAction(SetupModel::Step step) {
    using Step = SetupModel::Step;
    const auto& actions = model_.actions;
    switch (step) {
    case Step::applications:
        return context_.reveal;
    case Step::screenRecording:
        return actions.allowScreenRecording;
    case Step::accessibility:
        return actions.allowAccessibility;
    case Step::localNetwork:
        return actions.allowLocalNetwork;
    case Step::startAtLogin:
        return actions.turnOnLogin;
    case Step::restart:
        return [this] { chooseRestart(); };
    case Step::firstDevice:
        break;
    }
    return actions.showCode;
}

// Builds one step's line and, for the current step with an enabled button, also sets
// returnAction_. It must therefore run after rebuild() has cleared that action.
QWidget* SetupView::row(SetupModel::Step step, QWidget* parent) {
    auto* shown = new QWidget(parent);
    shown->setObjectName(QStringLiteral("step"));
    auto* line = new QHBoxLayout(shown);
    line->setSpacing(14);
    line->setContentsMargins(0, 10, 0, 10);

    const std::string symbol = SetupTexts::symbol(step, model_);
    const bool current = model_.current() == step;
    if (symbol == "progress") {
        auto* busy = new QProgressBar(shown);
        // An empty range makes the bar a busy indicator, as the check has no measurable progress.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setObjectName(QStringLiteral("icon"));
        busy->setProperty("symbol", QString::fromStdString(symbol));
        busy->setFixedWidth(28);
        line->addWidget(busy);
    } else {
        // Any name but the two tested here draws ✔. Only checkmark.circle.fill turns green below,
        // so a restart that was decided but is not ready (minus.circle) keeps the secondary colour
        // once it is no longer the current step.
        const char* glyph = symbol == "circle" ? "○" : symbol == "minus.circle" ? "⊖" : "✔";
        auto* icon = label(glyph, shown, "icon", 1.5);
        icon->setProperty("symbol", QString::fromStdString(symbol));
        icon->setFixedWidth(28);
        icon->setAlignment(Qt::AlignCenter);
        if (symbol == "checkmark.circle.fill")
            coloured(*icon, green);
        else if (current)
            coloured(*icon, icon->palette().color(QPalette::Highlight));
        else
            secondary(*icon);
        line->addWidget(icon);
    }

    const std::string title = SetupTexts::title(step);
    const std::string status = SetupTexts::stepStatus(step, model_, context_.bundlePath);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(title, shown, "title", 1.0, true));
    auto* second = label(status, shown, "status");
    secondary(*second);
    texts->addWidget(second);
    line->addLayout(texts, 1);
    // Gives a screen reader the title and state as one phrase, since the icon tells the state only
    // by shape and colour.
    shown->setAccessibleName(QString::fromStdString(title + ", " + status));

    if (!current)
        return shown;
    const auto text = SetupTexts::buttonLabel(step, model_, context_.bundlePath);
    if (!text)
        return shown;
    auto action = stepAction(step);
    auto* pressed = button(*text, "stepButton", action);
    const bool checking = model_.localNetwork() == SetupModel::LocalNetwork::checking;
    // While a check runs the button is shown but disabled, and returnAction_ stays empty, so
    // neither a click nor Return starts a second check over the first.
    pressed->setEnabled(!(step == SetupModel::Step::localNetwork && checking));
    line->addWidget(pressed);
    if (pressed->isEnabled())
        returnAction_ = action;
    return shown;
}

void SetupView::rebuild() {
    // The button whose press led here may belong to the old content: it goes once the press is
    // over.
    if (content_) {
        // Until deleteLater() takes effect both contents exist; hiding the old one and taking it
        // out of the layout keeps it from showing or taking up room beside the new one.
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    // Cleared before the rows are made: row() sets returnAction_ only for an enabled button, and a
    // leftover would let Return repeat a step that is already done.
    returnAction_ = nullptr;
    escapeAction_ = nullptr;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(20);
    column->setContentsMargins(24, 24, 24, 24);

    auto* icon = new QLabel(content_);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(
        AppIdentity::icon().pixmap(QSize(headingIconSide, headingIconSide), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = label(SetupTexts::heading, content_, "heading", 1.5, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(0);
    for (const auto step : model_.steps()) {
        steps->addWidget(row(step, content_));
        if (step == SetupModel::Step::firstDevice)
            continue;
        auto* divider = new QFrame(content_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        steps->addWidget(divider);
    }
    column->addLayout(steps);

    if (!model_.canLock()) {
        auto* nothingLocks = label(SetupTexts::nothingLocks, content_, "nothingLocks");
        coloured(*nothingLocks, orange);
        column->addWidget(nothingLocks);
    }
    const bool complete = model_.complete();
    if (complete) {
        auto* ready = label("✔ " + context_.readyMessage(), content_, "ready");
        coloured(*ready, green);
        column->addWidget(ready);
    }
    auto* closing = new QHBoxLayout;
    const auto close = model_.actions.close;
    // When complete, Done belongs to Return and Escape has no action; the assignment comes after
    // the rows, so it wins over whatever a row set. Otherwise Later belongs to Escape, and Return
    // stays with the current step's button, if it has one.
    if (complete) {
        closing->addStretch();
        closing->addWidget(button("Done", "done", close));
        returnAction_ = close;
    } else {
        closing->addWidget(button("Later", "later", close));
        closing->addStretch();
        escapeAction_ = close;
    }
    column->addLayout(closing);
    // At once, not at the loop's next turn, where a layout would show it.
    content_->show();
    WindowPlacement::fitContent(*this);
}

void SetupView::chooseRestart() {
    if (restartChoices_) {
        restartChoices_->raise();
        return;
    }
    restartChoices_ = new RestartChoices(model_, context_.openSettings, this);
    // Returns at once, unlike exec(); the choice comes back through the sheet's own buttons.
    restartChoices_->open();
}

void SetupView::keyPressEvent(QKeyEvent* event) {
    runKeyAction(event, returnAction_, escapeAction_,
                 [this](QKeyEvent* other) { QWidget::keyPressEvent(other); });
}

// Never refuses to close. The sheet goes first, so that it doesn't stay up without its window, and
// the controller hears of it last.
void SetupView::closeEvent(QCloseEvent* event) {
    event->accept();
    if (restartChoices_)
        restartChoices_->close();
    if (onClose)
        onClose();
}

void SetupView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // ActivationChange comes on losing activation as well as on gaining it; isActiveWindow() lets
    // only the gain through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && onBecameKey)
        onBecameKey();
}

} // namespace orvanta
