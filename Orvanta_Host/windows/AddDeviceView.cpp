/*
 * Draws the Add a Device window. Each rebuild drops the old content and makes one screen, chosen
 * by the type of the model's progress report, together with the Return and Escape actions that go
 * with it. Buttons and keys run callbacks given at construction, so the view changes no pairing
 * state itself. It holds the model by reference, so the model must outlive it. A close event ends
 * in `onClose`, which tells the owner.
 */
#include "Orvanta_Host/windows/AddDeviceView.h"

#include "Orvanta_Host/pairing/PairingCodePanel.h"
#include "Orvanta_Host/windows/DevicesModel.h"
#include "Orvanta_Host/windows/KeyActions.h"
#include "Orvanta_Host/windows/SymbolIcon.h"
#include "Orvanta_Host/windows/WindowPlacement.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

namespace {

QLabel* plain(const std::string& text, QWidget* parent, const char* name, double scale = 1.0,
              bool bold = false) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // Names come from devices: "<b>x" must show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(QString::fromUtf8(name));
    QFont font = label->font();
    // The scale multiplies the inherited size: 1.2 on a 10-point font gives 12 points.
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A row of buttons at the trailing edge. Return and Escape are bound by shortcuts of their own,
// so no button is a default one.
QPushButton* button(QHBoxLayout& row, const QString& text, const char* name,
                    const std::function<void()>& action) {
    // Made without a parent. It gets one when its row is added to the column's layout, so a row
    // that holds buttons has to be added there.
    auto* pressed = new QPushButton(text);
    pressed->setObjectName(QString::fromUtf8(name));
    pressed->setAutoDefault(false);
    pressed->setDefault(false);
    // The connection keeps its own copy of the action, which must not be empty: calling an empty
    // one throws.
    QObject::connect(pressed, &QPushButton::clicked, pressed, [action] { action(); });
    row.addWidget(pressed);
    return pressed;
}

// The marks' colours.
const QColor green(52, 199, 89);
const QColor orange(255, 149, 0);
// The side of the status marks and of the device's kind, in points: a large title's size.
constexpr int markSide = 48;

// A picture alone on its row, left out for screen readers: the sentence beside it says it all.
QLabel* picture(std::string_view symbol, const QColor& colour, QWidget* parent, const char* name) {
    auto* shown = new QLabel(parent);
    shown->setTextFormat(Qt::PlainText);
    shown->setObjectName(QString::fromUtf8(name));
    // The pixmap can't tell which symbol it came from, so the name is kept as a property. The
    // length is passed because a string view need not end in a null.
    shown->setProperty("symbol", QString::fromUtf8(symbol.data(), qsizetype(symbol.size())));
    shown->setPixmap(SymbolIcon::icon(symbol, colour).pixmap(markSide, markSide));
    shown->setAlignment(Qt::AlignCenter);
    shown->setAccessibleName(QString());
    return shown;
}

// A status header: the mark over the sentence.
void statusHeader(QVBoxLayout& column, std::string_view symbol, const QColor& colour,
                  const std::string& text, QWidget* parent) {
    column.addWidget(picture(symbol, colour, parent, "mark"));
    column.addWidget(plain(text, parent, "status", 1.2));
}

// Read from the widget's palette rather than fixed like the marks' colours, so it goes with the
// text around it.
QColor secondary(const QWidget& widget) {
    return widget.palette().color(QPalette::PlaceholderText);
}

QWidget* wordsGrid(const SafetyWords::Words& words, QWidget* parent) {
    auto* grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("safetyWords"));
    auto* layout = new QGridLayout(grid);
    layout->setHorizontalSpacing(24);
    layout->setVerticalSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);
    std::vector<std::string> present;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Empty words are kept here because the label numbers words by position. Leaving them out
        // would make the spoken numbers differ from the shown ones.
        present.push_back(words[i]);
        if (words[i].empty())
            continue;
        auto* cell = plain(std::to_string(i + 1) + "  " + words[i], grid, "word", 1.3, true);
        cell->setMinimumWidth(120);
        cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Two words to a row: index 2, the third word, lands in row 1, column 0. A skipped word
        // leaves its cell empty and the others stay in place.
        layout->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    grid->setAccessibleName(QString::fromStdString(AddDeviceTexts::safetyWordsLabel(present)));
    return grid;
}

} // namespace

AddDeviceView::AddDeviceView(AddDeviceModel& model, Actions actions, std::shared_ptr<Clock> clock,
                             std::shared_ptr<Scheduler> scheduler,
                             std::function<std::string()> readyMessage)
    : model_(model), actions_(std::move(actions)), clock_(std::move(clock)),
      scheduler_(std::move(scheduler)), readyMessage_(std::move(readyMessage)) {
    setWindowTitle(title);
    WindowPlacement::titledAndClosable(*this);
    setFixedWidth(width);
    // Must exist before the first rebuild, which adds the content to it. Its margins are zero
    // because the content brings its own.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void AddDeviceView::rebuild() {
    // A button of the old content may be the one whose press led here: it goes once the press is
    // over.
    if (content_) {
        // Deletion waits for the event loop, so the old content is hidden and taken out of the
        // layout now. Otherwise it would still show and count towards the window's size beside the
        // new content.
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(16);
    column->setContentsMargins(24, 24, 24, 24);
    // Cleared before a screen is chosen, so a screen that sets only one of the two doesn't inherit
    // the other from the screen before it.
    returnAction_ = nullptr;
    escapeAction_ = nullptr;
    auto* row = new QHBoxLayout;
    row->addStretch();
    const auto& progress = model_.progress();
    const auto close = actions_.close;

    // No report at all means that no code could be made, which is a different screen from a report
    // that says pairing stopped or expired.
    if (!progress) {
        statusHeader(*column, "exclamationmark.triangle.fill", orange, AddDeviceTexts::noKey(),
                     content_);
        button(*row, QStringLiteral("Done"), "done", close);
        returnAction_ = close;
    } else if (const auto* waiting = progress->as<PairingProgress::Waiting>()) {
        // The panel brings its own Cancel, on Escape.
        if (model_.offer())
            column->addWidget(new PairingCodePanel(*model_.offer(), waiting->expires, clock_,
                                                   scheduler_, close, content_));
        escapeAction_ = close;
    } else if (const auto* confirming = progress->as<PairingProgress::Confirming>()) {
        column->addWidget(picture(deviceKindSymbol(confirming->kind),
                                  palette().color(QPalette::Highlight), content_, "kind"));
        column->addWidget(plain(AddDeviceTexts::wantsToPair(confirming->name), content_,
                                "wantsToPair", 1.4, true));
        column->addWidget(
            plain(AddDeviceTexts::route(confirming->throughInternet), content_, "route"));
        column->addWidget(plain("Check it shows these words", content_, "check"));
        column->addWidget(wordsGrid(confirming->words, content_));
        button(*row, QStringLiteral("Don't Allow"), "deny", actions_.deny);
        button(*row, QStringLiteral("Allow"), "allow", actions_.allow);
        // Set to deny on both keys, so a stray key press can't let a device in.
        returnAction_ = actions_.deny;
        escapeAction_ = actions_.deny;
    } else if (const auto* allowed = progress->as<PairingProgress::Allowed>()) {
        auto* busy = new QProgressBar(content_);
        // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage, as
        // there is no measure of when the device's owner will tap.
        busy->setRange(0, 0);
        column->addWidget(busy);
        column->addWidget(plain(AddDeviceTexts::tapPair(allowed->name), content_, "status", 1.2));
        button(*row, QStringLiteral("Cancel"), "cancel", close);
        // Return is left without an action while the tap on the device is awaited.
        escapeAction_ = close;
    } else if (const auto* paired = progress->as<PairingProgress::Paired>()) {
        statusHeader(*column, "checkmark.circle.fill", green,
                     AddDeviceTexts::canNowSee(paired->name), content_);
        // Shown only when this pairing ends setup and a message source was given. The sentence is
        // asked for at each rebuild, so it is current.
        if (model_.finishingSetup() && readyMessage_) {
            auto* ready = plain(readyMessage_(), content_, "ready");
            QPalette palette = ready->palette();
            // Only this label's copy of the palette changes, which gives the sentence a quieter
            // colour than the status above it.
            palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
            ready->setPalette(palette);
            column->addWidget(ready);
        }
        button(*row, QStringLiteral("Done"), "done", close);
        returnAction_ = close;
    } else if (progress->is<PairingProgress::Full>()) {
        statusHeader(*column, "exclamationmark.triangle.fill", orange, AddDeviceTexts::full(),
                     content_);
        button(*row, QStringLiteral("Done"), "done", close);
        button(*row, QStringLiteral("Devices with Access…"), "devices", actions_.showDevices);
        escapeAction_ = close;
        // Return leads to the device list, where room can be made, while Escape only closes.
        returnAction_ = actions_.showDevices;
    } else {
        // Only Expired is told apart here. Whatever report is left, Stopped among them, reads as
        // nothing added.
        const bool expired = progress->is<PairingProgress::Expired>();
        statusHeader(*column, "xmark.circle", secondary(*this),
                     expired ? "This code expired." : "Nothing was added.", content_);
        button(*row, QStringLiteral("Done"), "done", close);
        button(*row, QStringLiteral("Show New Code"), "newCode", actions_.newCode);
        escapeAction_ = close;
        returnAction_ = actions_.newCode;
    }
    // The stretch counts as one item, so more than one means the row has a button. A row without
    // any, as on the code screen, was never given a parent and has to be deleted here.
    if (row->count() > 1) {
        row->setContentsMargins(0, 8, 0, 0);
        column->addLayout(row);
    } else {
        delete row;
    }
    // At once, not at the loop's next turn: the window takes the size of what it shows now.
    content_->show();
    WindowPlacement::fitContent(*this);
}

void AddDeviceView::keyPressEvent(QKeyEvent* event) {
    // The last argument gives a key back to the plain widget handling, so keys that aren't bound
    // here can still take their normal course.
    runKeyAction(event, returnAction_, escapeAction_,
                 [this](QKeyEvent* other) { QWidget::keyPressEvent(other); });
}

void AddDeviceView::closeEvent(QCloseEvent* event) {
    // Accepted unconditionally, so nothing here holds the window open; the owner hears of it
    // afterwards.
    event->accept();
    if (onClose)
        onClose();
}

} // namespace orvanta
