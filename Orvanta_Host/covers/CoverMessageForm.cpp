/*
 * Cuts the typed message to length, counts it and passes each change on to the settings; cutting
 * and counting both step by grapheme clusters, so an accented letter made of two code points is
 * one character and is not split.
 */
#include "Orvanta_Host/covers/CoverMessageForm.h"

#include "OrvantaKit/covers/CoverMessage.h"

#include <QTextBoundaryFinder>

namespace orvanta {
namespace {

constexpr qsizetype longest = qsizetype(CoverMessage::longest);

} // namespace

CoverMessageForm::CoverMessageForm(std::shared_ptr<CoverSettings> settings)
    : settings_(std::move(settings)), message_(QString::fromStdString(settings_->message())),
      highlights_(settings_->highlights()) {}

const QString& CoverMessageForm::edit(const QString& text) {
    message_ = firstCharacters(text, longest);
    settings_->setMessage(message_.toStdString());
    return message_;
}

void CoverMessageForm::setHighlights(bool on) {
    highlights_ = on;
    settings_->setHighlights(on);
}

QString CoverMessageForm::counter() const {
    return QStringLiteral("%1/%2").arg(characters(message_)).arg(longest);
}

qsizetype CoverMessageForm::characters(const QString& text) {
    QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0, so each move passes one character: "abc" stops at 1, 2 and 3, then
    // gives -1, and the count is 3.
    while (bounds.toNextBoundary() != -1)
        ++count;
    return count;
}

QString CoverMessageForm::firstCharacters(const QString& text, qsizetype count) {
    QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype seen = 0; seen < count; ++seen) {
        if (bounds.toNextBoundary() == -1)
            return text;
    }
    return text.left(bounds.position());
}

} // namespace orvanta
