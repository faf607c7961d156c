// A small X client for tests: one titled window holding a text field that has the keyboard focus,
// placed where asked. Prints "text-client: shown <window id>" once the window is on screen, and
// runs until it is ended. With --echo it prints the field's whole text whenever it changed (once
// per burst of changes), as the hex of its UTF-8: "text-client: text <hex>".
//
// usage: orvanta-text-client [--title TEXT] [--geometry WIDTHxHEIGHT+X+Y] [--text TEXT] [--echo]

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString title = QStringLiteral("Text client");
    QString text;
    QRect geometry(100, 100, 400, 120);
    bool echo = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--echo") == 0) {
            echo = true;
        } else if (std::strcmp(argv[i], "--title") == 0 && value) {
            title = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--text") == 0 && value) {
            text = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--geometry") == 0 && value) {
            static const QRegularExpression form(
                QStringLiteral("^(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)$"));
            const auto match = form.match(QString::fromLocal8Bit(argv[++i]));
            if (!match.hasMatch()) {
                std::fprintf(stderr, "orvanta-text-client: a geometry is WIDTHxHEIGHT+X+Y\n");
                return 64;
            }
            geometry = QRect(match.captured(3).toInt(), match.captured(4).toInt(),
                             match.captured(1).toInt(), match.captured(2).toInt());
        } else {
            std::fprintf(stderr,
                         "usage: %s [--title TEXT] [--geometry WIDTHxHEIGHT+X+Y] [--text TEXT] "
                         "[--echo]\n",
                         argv[0]);
            return 64;
        }
    }
    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(text, &window);
    field->setAccessibleName(QStringLiteral("field"));
    layout->addWidget(field);
    // A long text changes the field once a character: it is told once the burst is read.
    QTimer echoDue;
    echoDue.setSingleShot(true);
    echoDue.setInterval(50);
    QObject::connect(&echoDue, &QTimer::timeout, field, [field] {
        std::printf("text-client: text %s\n", field->text().toUtf8().toHex().constData());
        std::fflush(stdout);
    });
    if (echo)
        QObject::connect(field, &QLineEdit::textChanged, &echoDue, [&echoDue] {
            if (!echoDue.isActive())
                echoDue.start();
        });
    window.setGeometry(geometry);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer::singleShot(0, &window, [&window] {
        std::printf("text-client: shown %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
