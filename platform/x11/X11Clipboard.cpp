#include "platform/x11/X11Clipboard.h"

#include "platform/desktop/PasteboardTypes.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <algorithm>

namespace orvanta {
namespace {

constexpr const char* textType = "public.utf8-plain-text";

// Type identifiers whose bytes a reading fetches. Any other format is listed without its bytes:
// an image program may offer a dozen conversions of one picture, each made on request.
bool fetched(const std::string& type) {
    return type.starts_with("public.");
}

Bytes bytesOf(const QByteArray& data) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                 reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size());
}

QByteArray arrayOf(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

} // namespace

std::shared_ptr<X11Clipboard> X11Clipboard::make() {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return nullptr;
    return std::shared_ptr<X11Clipboard>(new X11Clipboard());
}

X11Clipboard::X11Clipboard() {
    // Another client taking the selection is seen through XFixes, the host's own writes at once.
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this,
            [this](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard)
                    ++changeCount_;
            });
}

Pasteboard::Snapshot X11Clipboard::snapshot() const {
    Snapshot snapshot;
    snapshot.changeCount = changeCount_;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr)
        return snapshot;
    std::vector<Representation> representations;
    const auto offered = [&representations](const std::string& type) {
        return std::any_of(representations.begin(), representations.end(),
                           [&type](const Representation& r) { return r.first == type; });
    };
    // Qt decodes whatever encoding the owner offers text in.
    if (data->hasText())
        representations.emplace_back(textType, bytesOf(data->text().toUtf8()));
    for (const auto& format : data->formats()) {
        const std::string type = PasteboardTypes::typeForMime(format.toStdString());
        if (offered(type))
            continue;
        representations.emplace_back(type, fetched(type) ? bytesOf(data->data(format)) : Bytes{});
    }
    snapshot.representations = std::move(representations);
    return snapshot;
}

std::int64_t X11Clipboard::write(std::vector<Representation> item) {
    auto* data = new QMimeData();
    for (const auto& [type, bytes] : item) {
        if (type == textType)
            // Offered under every text target X clients ask for (UTF8_STRING, STRING, ...).
            data->setText(QString::fromUtf8(arrayOf(bytes)));
        else
            data->setData(QString::fromStdString(PasteboardTypes::mimeForType(type)),
                          arrayOf(bytes));
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    // The write is a change even where the platform tells of it later (or not at all).
    ++changeCount_;
    return changeCount_;
}

} // namespace orvanta
