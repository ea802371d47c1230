// The smallest Qt dialog program, built like quenzel: the yardstick of the
// start-up benchmark (tests/bench/startup.sh). One line of text and one
// button, so that it loads a font and a style as any real dialog does.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Minimal dialog"));
    dialog.setFixedSize(564, 258);
    QLabel label(QStringLiteral("A minimal dialog."), &dialog);
    label.move(20, 20);
    QPushButton button(QStringLiteral("OK"), &dialog);
    button.move(20, 60);
    QObject::connect(&button, &QPushButton::clicked, &dialog, &QDialog::accept);
    return dialog.exec();
}
