// The application as the program makes it: Qt's own texts in Spanish.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>

namespace brm::ui {
namespace {

TEST(AppShell, QtsOwnTextsAreSpanishWhereTheTranslationsAreInstalled) {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_es.qm"))
        GTEST_SKIP() << "sin las traducciones de Qt (qt6-translations-l10n)";
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    EXPECT_TRUE(box.button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("Cancelar")))
        << box.button(QDialogButtonBox::Cancel)->text().toStdString();
}

}  // namespace
}  // namespace brm::ui
