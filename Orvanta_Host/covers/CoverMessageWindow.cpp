#include "Orvanta_Host/covers/CoverMessageWindow.h"

#include "Orvanta_Host/covers/CoverMessageForm.h"
#include "Orvanta_Host/windows/Labels.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace orvanta {
namespace {

// The form's width in points; its height fits its content.
constexpr int formWidth = 460;

QLabel* footnote(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A grouped section: a heading over a framed box of rows.
QFrame* section(QVBoxLayout* into, const QString& heading, QWidget* parent) {
    if (!heading.isEmpty())
        into->addWidget(footnote(heading, parent));
    auto* box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    into->addWidget(box);
    return box;
}

// The form, over its model. Main thread; owned by the Qt parent chain of the window.
class CoverMessageView final : public QWidget {
public:
    explicit CoverMessageView(std::shared_ptr<CoverSettings> settings)
        : form_(std::move(settings)) {
        setWindowTitle(CoverMessageWindow::title);
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);

        auto* column = new QVBoxLayout(this);

        auto* messageBox = section(column, QStringLiteral("Your message"), this);
        auto* rows = new QVBoxLayout(messageBox);
        auto* fieldRow = new QFormLayout;
        field_ = new QLineEdit(form_.message(), messageBox);
        field_->setPlaceholderText(QStringLiteral("Working remotely today"));
        fieldRow->addRow(plainLabel(QStringLiteral("Message"), messageBox), field_);
        rows->addLayout(fieldRow);
        auto* footer = new QHBoxLayout;
        auto* note = footnote(QStringLiteral("Shown on this computer's screens while a device uses "
                                             "it — anyone here can read it."),
                              this);
        note->setWordWrap(true);
        footer->addWidget(note, 1);
        counter_ = footnote(form_.counter(), this);
        counter_->setObjectName(QStringLiteral("counter"));
        footer->addWidget(counter_);
        column->addLayout(footer);

        auto* highlightsBox = section(column, QString(), this);
        auto* toggleRow = new QVBoxLayout(highlightsBox);
        auto* toggle = new QCheckBox(QStringLiteral("Show Orvanta highlights"), highlightsBox);
        toggle->setChecked(form_.highlights());
        toggleRow->addWidget(toggle);

        // Only the owner's edits: the field being set back to the cut text is not one.
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
            const QString& kept = form_.edit(text);
            if (kept != text) {
                const int cursor = std::min(field_->cursorPosition(), int(kept.size()));
                field_->setText(kept);
                field_->setCursorPosition(cursor);
            }
            counter_->setText(form_.counter());
        });
        connect(toggle, &QCheckBox::toggled, this, [this](bool on) { form_.setHighlights(on); });

        // Not resizable: the width is the form's, the height what its content needs there.
        setFixedWidth(formWidth);
        setFixedHeight(column->hasHeightForWidth() ? column->heightForWidth(formWidth)
                                                   : column->sizeHint().height());
    }

protected:
    // Titled and closable, nothing more. Window managers that give every window a minimise
    // button whatever its hints say (openbox among them) find the window back at once.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !isMinimized())
            return;
        QMetaObject::invokeMethod(
            this, [this] { showNormal(); }, Qt::QueuedConnection);
    }

private:
    CoverMessageForm form_;
    QLineEdit* field_ = nullptr;
    QLabel* counter_ = nullptr;
};

} // namespace

CoverMessageWindow::CoverMessageWindow(std::shared_ptr<CoverSettings> settings)
    : settings_(std::move(settings)) {}

CoverMessageWindow::~CoverMessageWindow() {
    delete window_.data();
}

void CoverMessageWindow::show() {
    if (!window_) {
        window_ = new CoverMessageView(settings_);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace orvanta
